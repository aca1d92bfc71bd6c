#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (headless); then
# builds the programs and tests again with AddressSanitizer and UndefinedBehaviorSanitizer
# in a second folder and runs the whole suite there. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${METERSCOPE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$(nproc)"

# The sanitizer run: -O1 keeps the build and the timed tests quick enough; benchmarks
# and fuzz targets stay out (the fuzzers run with their own sanitizers above).
sanitize=${METERSCOPE_SANITIZE_DIR:-build-sanitize}
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DMETERSCOPE_SANITIZE=ON -DMETERSCOPE_BUILD_BENCH=OFF -DMETERSCOPE_BUILD_FUZZ=OFF
cmake --build "$sanitize" --parallel "$(nproc)"
# Reports of every process (the tests and the programs they start) land in one folder:
# a process with a finding ends at once, and a single report file fails the script even
# when the test that started the process did not notice.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$sanitize" --output-on-failure --timeout 900 -j "$(nproc)" || status=$?
if compgen -G "$reports/*" > /dev/null; then
  echo "Sanitizer reports:" >&2
  for f in "$reports"/*; do echo "== $f" >&2; cat "$f" >&2; done
  status=1
fi
exit $status
