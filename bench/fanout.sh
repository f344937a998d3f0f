#!/usr/bin/env bash
# Fan-out benchmark, one command:
#   bench/fanout.sh             8 clients x 64 GETCONFIGURATION in flight: lines received per second
#                               per client from the service and from `ncat --broker` relaying lines
#                               of the same size, in the same run, and their ratio.
#   bench/fanout.sh --threads   100 clients x 64 GETTETHRIN in flight against the service with no
#                               adapter: its largest thread count and resident memory meanwhile.
# SECONDS_PER_RUN (default 3) sets each measurement's length; ROUNDS (default 3) how many times the
# pair is measured, alternating, since either figure swings from run to run on a shared machine;
# BUILD_DIR the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
secs=${SECONDS_PER_RUN:-3}
rounds=${ROUNDS:-3}
mode=${1:-fanout}

nice -n 10 cmake --build "$build" -j2 --target tethrin-bridge fanout >/dev/null
bridge=$build/src/app/tethrin-bridge
fanout=$build/bench/fanout

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

sport=$(free_port)
"$bridge" -port "$sport" -web_port 0 >/dev/null 2>&1 &
service_pid=$!
pids+=("$service_pid")

if [ "$mode" = "--threads" ]; then
  echo "service, 100 clients x 64 GETTETHRIN in flight (no adapter):"
  "$fanout" --port "$sport" --clients 100 --inflight 64 --seconds "$secs" \
    --line '{"command":"GETTETHRIN"}' --watch-pid "$service_pid"
  exit 0
fi

command -v ncat >/dev/null || { echo "ncat is missing: scripts/setup.sh installs it" >&2; exit 1; }
bport=$(free_port)
ncat --broker --listen 127.0.0.1 "$bport" >/dev/null 2>&1 &
pids+=("$!")

# The relay carries the service's own reply line, so both sides deliver the same bytes per line.
reply=$("$fanout" --port "$sport" --fetch-reply --line '{"command":"GETCONFIGURATION"}')

ratios=()
for round in $(seq 1 "$rounds"); do
  service=$("$fanout" --port "$sport" --clients 8 --inflight 64 --seconds "$secs")
  broker=$("$fanout" --port "$bport" --clients 8 --inflight 64 --seconds "$secs" --relay --line "$reply")
  s=$(awk '{print $2}' <<<"$service")
  b=$(awk '{print $2}' <<<"$broker")
  ratio=$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.3f", s / b }')
  ratios+=("$ratio")
  echo "round $round: service $s, broker $b lines/s per client: ratio $ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "ratio service/broker: median $median of $rounds rounds (lines of $(( ${#reply} + 1 )) bytes)"
