#!/usr/bin/env bash
# Installs what is missing, builds Meterscope and the simulator, starts the simulator's
# demo bus on a pseudo-terminal and then Meterscope. Closing Meterscope stops the bus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${METERSCOPE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target Meterscope meterscope-sim

demo_dir=${METERSCOPE_DEMO_DIR:-/tmp/meterscope-demo}
mkdir -p "$demo_dir"
port="$demo_dir/ttyMBUS"
"$build/bin/meterscope-sim" --bus "$build/bin/demo/demo-bus.txt" --pty-link "$port" \
    --log "$demo_dir/sim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done

cat <<MSG

The demo bus is running. In Meterscope:
  1. File > New Project, give it a name (e.g. Demo) and press OK.
  2. Connection > Connect..., pick (or type)  $port  in "COM Port:", tick the baud rates to scan
     (the demo meters answer at 2400 bps EVEN, some at 300 bps NONE and 9600 bps EVEN),
     choose "Standard (EN 13757-2)" as "Answer window" and press "Connect".
  3. Functions > Scan by Secondary Address (about a minute) or Scan by Primary Address
     (about 7 minutes for three rates; 25 with the "Long (2 s)" window).
  4. Right-click a meter for reads and commands. Tick "Send SND_NKE" and raise "Cut after"
     in Connect... to read every telegram of a multi-telegram meter.
The simulator logs every byte to $demo_dir/sim.log.

MSG
# The port list of "Connect..." also offers the links in this folder.
export METERSCOPE_PORT_DIR="$demo_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Meterscope under xvfb-run (nothing will be visible)."
  xvfb-run -a "$build/bin/Meterscope"
else
  "$build/bin/Meterscope"
fi
