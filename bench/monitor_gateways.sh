#!/usr/bin/env bash
# One meterscope-bus monitor process reading GATEWAYS simulated raw TCP gateways on
# 127.0.0.1 with METERS meters each (the demo's Itron water meter, by primary address),
# a round every INTERVAL seconds, for SECONDS seconds. Reports per gateway the time of each
# round against the sum of its reads (from the reads' JSON times: a read ends when its
# line is written, so a round's reads sum to the time from the round's start to its last
# line), the processor time of the process between rounds and its peak memory.
#   bench/monitor_gateways.sh BUILD_DIR [GATEWAYS] [METERS] [INTERVAL] [SECONDS]
set -euo pipefail
build=${1:?build folder}
gateways=${2:-10}
meters=${3:-100}
interval=${4:-60}
seconds=${5:-200}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

links=()
for ((g = 0; g < gateways; ++g)); do
  # Gateway g's meters have the numbers 1g00mmmm (one meter name per process).
  bus=$work/bus$g.txt
  for ((m = 1; m <= meters; ++m)); do
    printf '[slave]\ntelegram = %s/sim/demo/telegrams/itron_cyble_m-bus_v1.4_water.hex\nid = %d\nbaud = 2400\nparity = even\n\n' \
      "$source_dir" $((10000000 + g * 100000 + m)) >> "$bus"
  done
  port=$((20000 + RANDOM % 20000))
  "$bin/meterscope-sim" --bus "$bus" --tcp "127.0.0.1:$port" > "$work/sim$g.log" 2>&1 &
  pids+=($!)
  links+=(--link "tcp:127.0.0.1:$port")
  for ((m = 1; m <= meters; ++m)); do links+=(--id $((10000000 + g * 100000 + m))); done
done
sleep 2

"$bin/meterscope-bus" monitor "${links[@]}" --interval "$interval" --json > "$work/out.jsonl" 2> "$work/err.log" &
monitor=$!
pids+=($monitor)
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$monitor/stat"; }
# Processor time while every gateway waits for its next round: sampled in the quiet
# stretch at the end of each interval (the last 5 s before the next round is due).
start=$(date +%s.%N)
idle_report=()
for ((round = 1; ; ++round)); do
  quiet_from=$(echo "$start + $round * $interval - 6" | bc)
  quiet_to=$(echo "$quiet_from + 5" | bc)
  now=$(date +%s.%N)
  [ "$(echo "$quiet_to - $start > $seconds" | bc)" -eq 1 ] && break
  sleep "$(echo "$quiet_from - $now" | bc)"
  c0=$(cpu)
  sleep 5
  c1=$(cpu)
  idle_report+=("round $round: $(echo "scale=2; ($c1 - $c0) * 100 / $ticks / 5" | bc) % of a core")
done
rest=$(echo "$start + $seconds - $(date +%s.%N)" | bc)
[ "$(echo "$rest > 0" | bc)" -eq 1 ] && sleep "$rest"
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$monitor/status")
kill -TERM "$monitor"
wait "$monitor" || true

echo "$gateways gateways x $meters meters, interval $interval s, $seconds s"
echo "peak memory (VmHWM): $peak"
printf '%s\n' "${idle_report[@]}" | sed 's/^/processor time between rounds, /'
# Rounds per gateway: a gateway's reads in order; a round starts at its first meter.
python3 - "$work/out.jsonl" "$interval" <<'EOF'
import json, sys, datetime
path, interval = sys.argv[1], float(sys.argv[2])
def t(s): return datetime.datetime.fromisoformat(s.replace("Z", "+00:00")).timestamp()
lines = [json.loads(l) for l in open(path) if l.strip()]
print(f"reads: {len(lines)}, failed: {sum(1 for l in lines if l.get('state') == 'failed')}")
# Per gateway (the number's digits 2-3) and round (a read of its first meter starts one):
# the time from the round's first read to its last, against the sum of the reads' floors:
# the selection, its E5, the request and the 92-byte answer at 2400 bps (11 bits a byte),
# the simulated meter's two reactions (meter m of a bus answers after 11 + 2 (m - 1) bit
# times + 2 ms, the simulator's staggered default) and the idle time of 11 bit times
# before the request and before the next selection.
bit = 1 / 2400
wire = (17 + 1 + 5 + 92) * 11 * bit
def floor(m): return wire + 2 * ((11 + 2 * ((m - 1) % 159)) * bit + 0.002) + 2 * 11 * bit
rounds = {}
for l in lines:
    n = int(l["meter"])
    g, m = (n // 100000) % 100, n % 100000
    if m == 1: rounds.setdefault(g, []).append([])
    if g in rounds: rounds[g][-1].append((t(l["time"]), m))
worst = 0
for g in sorted(rounds):
    for r, reads in enumerate(rounds[g]):
        if len(reads) < 2: continue
        # The first read's line ends it: its own floor stands before it.
        took = reads[-1][0] - reads[0][0] + floor(reads[0][1])
        need = sum(floor(m) for _, m in reads)
        worst = max(worst, took / need)
        print(f"gateway {g} round {r + 1}: {len(reads)} reads in {took:.1f} s, {took / need:.3f} x the sum of their floors "
              f"({need:.1f} s)")
print(f"worst round: {worst:.3f} x (target <= 1.1)")
EOF
