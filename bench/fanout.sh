#!/usr/bin/env bash
# Fan-out benchmark, one command:
#   bench/fanout.sh             8 clients x 64 GETCONFIGURATION in flight: lines received per second
#                               per client from the service and from `ncat --broker` relaying lines
#                               of the same size, in the same run, and their ratio.
#   bench/fanout.sh --threads   100 clients x 64 GETTETHRIN in flight against the service with no
#                               adapter: its largest thread count and resident memory meanwhile.
#
# Like with like: the service and the relay run pinned to the same cores (SERVER_CPUS, default
# 0,1), the load generator on others (CLIENT_CPUS, default the next eight), and every client of the
# generator has an I/O thread of its own, as separate client programs would. A generator that
# serves all its clients from one thread is itself the limit against a relay, and lets the relay
# take whole bursts of lines per system call that independent clients never send it: the relay's
# figure then depends on how slow the generator is. That ncat delivers every line to every other
# client shows in the generator's figures: received_per_sent is clients - 1 for the relay (clients
# for the service), less what is in flight, and every client receives at the same rate.
#
# SECONDS_PER_RUN (default 3) sets each measurement's length; ROUNDS (default 5) how many times the
# set is measured, alternating, since every figure swings from run to run on a shared machine;
# BUILD_DIR the build folder. OLD_BRIDGE=path/to/tethrin-bridge adds a second service (an older
# build) to every round, so both builds are measured alternately against the same relay.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
secs=${SECONDS_PER_RUN:-3}
rounds=${ROUNDS:-5}
mode=${1:-fanout}
old_bridge=${OLD_BRIDGE:-}

nice -n 10 cmake --build "$build" -j2 --target tethrin-bridge fanout >/dev/null
bridge=$build/src/app/tethrin-bridge
fanout=$build/bench/fanout

cpus=$(nproc)
if [ "$cpus" -ge 6 ]; then
  server_cpus=${SERVER_CPUS:-0,1}
  client_cpus=${CLIENT_CPUS:-2-$(( cpus < 10 ? cpus - 1 : 9 ))}
  pin_server=(taskset -c "$server_cpus")
  pin_client=(taskset -c "$client_cpus")
else  # too few cores to keep the generator off the measured ones
  pin_server=()
  pin_client=()
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

start_service() {  # binary port
  "${pin_server[@]}" "$1" -port "$2" -web_port 0 >/dev/null 2>&1 &
  pids+=("$!")
  echo "$!"
}

sport=$(free_port)
service_pid=$(start_service "$bridge" "$sport")

if [ "$mode" = "--threads" ]; then
  echo "service, 100 clients x 64 GETTETHRIN in flight (no adapter):"
  "${pin_client[@]}" "$fanout" --port "$sport" --clients 100 --inflight 64 --seconds "$secs" \
    --line '{"command":"GETTETHRIN"}' --watch-pid "$service_pid"
  exit 0
fi

command -v ncat >/dev/null || { echo "ncat is missing: scripts/setup.sh installs it" >&2; exit 1; }
bport=$(free_port)
"${pin_server[@]}" ncat --broker --listen 127.0.0.1 "$bport" >/dev/null 2>&1 &
pids+=("$!")
if [ -n "$old_bridge" ]; then
  oport=$(free_port)
  start_service "$old_bridge" "$oport" >/dev/null
fi

# The relay carries the service's own reply line, so both sides deliver the same bytes per line.
reply=$("$fanout" --port "$sport" --fetch-reply --line '{"command":"GETCONFIGURATION"}')
load=(--clients 8 --inflight 64 --seconds "$secs")
rate() { awk '{print $2}' <<<"$1"; }

echo "service on cpus ${server_cpus:-any}, generator on ${client_cpus:-any}; lines of $(( ${#reply} + 1 )) bytes"
ratios=()
old_ratios=()
for round in $(seq 1 "$rounds"); do
  s=$(rate "$("${pin_client[@]}" "$fanout" --port "$sport" "${load[@]}")")
  b=$(rate "$("${pin_client[@]}" "$fanout" --port "$bport" "${load[@]}" --relay --line "$reply")")
  ratio=$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.3f", s / b }')
  ratios+=("$ratio")
  line="round $round: service $s, broker $b lines/s per client: ratio $ratio"
  if [ -n "$old_bridge" ]; then
    o=$(rate "$("${pin_client[@]}" "$fanout" --port "$oport" "${load[@]}")")
    old_ratio=$(awk -v s="$o" -v b="$b" 'BEGIN { printf "%.3f", s / b }')
    old_ratios+=("$old_ratio")
    line+="; old service $o: ratio $old_ratio"
  fi
  echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "ratio service/broker: median $(median "${ratios[@]}") of $rounds rounds"
if [ -n "$old_bridge" ]; then
  echo "ratio old service/broker: median $(median "${old_ratios[@]}") of $rounds rounds"
fi
