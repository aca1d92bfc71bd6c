#!/bin/sh
# Runs a fuzz target for a bounded time, seeded with the real telegrams (hex text turned
# into bytes). Corpus and findings stay in the working directory (the build tree).
# usage: run_fuzz.sh FUZZER TELEGRAMS_DIR WORK_DIR SECONDS
set -eu
fuzzer=$1 telegrams=$2 work=$3 seconds=$4
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
for f in "$telegrams"/*/*.hex; do
  perl -ne 'print pack("H*", join("", /([0-9A-Fa-f]{2})/g))' "$f" > "$work/seeds/$(basename "$f" .hex)"
done
cd "$work/findings"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
