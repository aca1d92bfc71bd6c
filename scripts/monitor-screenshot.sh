#!/usr/bin/env bash
# Makes docs/monitor.png: the simulator runs the demo bus with the Kamstrup meter's energy
# counting up and its flow temperature and power swinging, the monitor watches three
# meters for a while under Xvfb, and the picture of its window is saved.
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
# The demo bus with telegram paths made absolute and three values that change: the
# Kamstrup's energy (record 1, +1 kWh a second), flow temperature (record 4, 5 C over a
# minute) and power (record 7, 5 kW over a minute and a half).
sed -e "s#^telegram = telegrams/#telegram = $demo/telegrams/#" \
    -e '/^name = Kamstrup Multical 601/a vary = counter 1 1\nvary = sine 4 500 60\nvary = sine 7 50 90' \
    "$demo/demo-bus.txt" > "$work/monitor-bus.txt"
"$build/bin/meterscope-sim" --bus "$work/monitor-bus.txt" --pty-link "$work/ttyMBUS" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyMBUS" ] && break; sleep 0.1; done
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/bin/monitor-screenshot" "$work/ttyMBUS" "$work/monitor-bus.txt" "$out" "${MONITOR_SECONDS:-90}"
