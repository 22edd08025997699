#!/usr/bin/env bash
# CPU and memory of zeptra-player (the player control, its kernel and the
# embedded player in one process) playing the demo channel for a while.
#
#   bench/player_usage.sh [build-dir] [seconds] [VAR=value ...]
#
# The build folder defaults to build, the time to 60 s. The player shows on
# $DISPLAY when it is set (start `Xvfb :9 &` and DISPLAY=:9 for a private
# one); VAR=value pairs go into the player's environment (for example
# ZEP_MEDIA_PLAYER=standin for the headless stand-in player).
set -euo pipefail
bin=${1:-build}/bin
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$bin/zepplay" --serve > "$out/serve" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^zepplay: serving ' "$out/serve" && break; sleep 0.1; done
address=$(sed -n 's/^zepplay: serving //p' "$out/serve")
env "$@" "$bin/zeptra-player" --print-state "$address" > "$out/player" 2>&1 &
player=$!
for _ in $(seq 300); do grep -q '^state: playing' "$out/player" && break; sleep 0.1; done

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$player/stat"; }
t0=$(date +%s.%N); c0=$(ticks)
sleep "$seconds"
t1=$(date +%s.%N); c1=$(ticks)
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$player/status"; }
echo "zeptra-player over $seconds s: CPU $(echo "scale=1; 100 * ($c1 - $c0) / $hz / ($t1 - $t0)" | bc) % of one core," \
     "VmRSS $(status VmRSS) kB, VmHWM $(status VmHWM) kB, $(status Threads) threads," \
     "states: $(grep -o 'state: [a-z]*' "$out/player" | cut -d' ' -f2 | tr '\n' ' ')"
kill -TERM "$player"; wait "$player" || true
kill -TERM "$server"; wait "$server" || true
