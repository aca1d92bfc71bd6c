#!/bin/sh
# Runs the project loader's fuzz target for a bounded time, seeded with the project
# folders of the repository: each folder's project file, and the project file, a NUL
# byte and the scan table. Corpus and findings stay in the working directory.
# usage: run_project_fuzz.sh FUZZER PROJECTS_DIR WORK_DIR SECONDS
set -eu
fuzzer=$1 projects=$2 work=$3 seconds=$4
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
for d in "$projects"/*/; do
  name=$(basename "$d")
  cp "$d/ProjMeterscope.xml" "$work/seeds/$name.project"
  { cat "$d/ProjMeterscope.xml"; printf '\000'; cat "$d/listabaudpar.xml"; } > "$work/seeds/$name.both"
done
cd "$work/findings"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
  -max_len=65536 -print_final_stats=1 "$work/corpus" "$work/seeds"
