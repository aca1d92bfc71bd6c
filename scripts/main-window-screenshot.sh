#!/usr/bin/env bash
# Makes docs/main-window.png: the simulator runs the demo bus on a pseudo-terminal, the
# main window scans it by secondary address under Xvfb, and the picture of the window is
# saved.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${METERSCOPE_BUILD_DIR:-build}
cmake --build "$build" --target main-window-screenshot meterscope-sim
out=${1:-docs/main-window.png}
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/bin/meterscope-sim" --bus "$build/bin/demo/demo-bus.txt" --pty-link "$work/ttyMBUS" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyMBUS" ] && break; sleep 0.1; done
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/bin/main-window-screenshot" "$work/ttyMBUS" "$out"
