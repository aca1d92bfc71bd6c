#!/usr/bin/env bash
# Makes docs/monitor.png: the simulator runs the demo bus (the Kamstrup meter's energy
# counts up, its flow temperature and power swing) with that meter silent for a while,
# the monitor watches three meters under Xvfb, and the picture of its window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${METERSCOPE_BUILD_DIR:-build}
cmake --build "$build" --target monitor-screenshot meterscope-sim
out=${1:-docs/monitor.png}
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
demo=$(pwd)/sim/demo
# The demo bus as it is (its Kamstrup meter's energy, flow temperature and power
# change), with telegram paths made absolute and one change for the picture: the
# Kamstrup meter answers nothing from second 40 to 55, so that the charts show a gap
# and the failed reads their marks.
sed -e "s#^telegram = telegrams/#telegram = $demo/telegrams/#" \
    -e '/^name = Kamstrup Multical 601/a outage = 40 55' \
    "$demo/demo-bus.txt" > "$work/monitor-bus.txt"
"$build/bin/meterscope-sim" --bus "$work/monitor-bus.txt" --pty-link "$work/ttyMBUS" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyMBUS" ] && break; sleep 0.1; done
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/bin/monitor-screenshot" "$work/ttyMBUS" "$work/monitor-bus.txt" "$out" "${MONITOR_SECONDS:-90}"
