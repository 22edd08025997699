#!/usr/bin/env bash
# Wake-ups, CPU and memory of a viewer's process, idle and playing.
#
#   bench/idle_usage.sh [build-dir] [seconds]
#
# Runs zeptra-player headless with the stand-in media player (so what is
# measured is the control, its kernel and the transport, not a video
# decoder) twice for the given time (60 s by default): first with no channel
# (the kernel loaded, playing nothing), then playing the demo channel of
# `zepplay --serve`. For each it prints the wake-ups per second (context
# switches of all the process's threads, per thread name), the CPU share of
# one core and the resident memory; for the play also the window's bytes
# (packages x packet size) and the resident memory above the idle process.
set -euo pipefail
bin=${1:-build}/bin
seconds=${2:-60}
out=$(mktemp -d)
server=
player=
cleanup() {
  [ -n "$player" ] && kill -TERM "$player" 2>/dev/null && wait "$player" 2>/dev/null
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT
export ZEP_UI_HEADLESS=1 ZEP_MEDIA_PLAYER=standin ZEP_LIVE_UPDATE=off

# Context switches of every thread of $player, one line per thread:
# "<name> <count>".
switches() {
  for task in /proc/"$player"/task/*; do
    name=$(tr ' ' '_' < "$task/comm" 2>/dev/null) || continue
    awk -v n="$name" '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print n, s}' "$task/status" 2>/dev/null
  done | awk '{c[$1] += $2} END {for (n in c) print n, c[n]}' | sort
}
ticks() { awk '{print $14 + $15}' "/proc/$player/stat"; }
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$player/status"; }

# measure <label>: wake-ups and CPU of $player over $seconds.
measure() {
  local hz t0 t1 c0 c1
  hz=$(getconf CLK_TCK)
  switches > "$out/s0"
  t0=$(date +%s.%N); c0=$(ticks)
  sleep "$seconds"
  t1=$(date +%s.%N); c1=$(ticks)
  switches > "$out/s1"
  local span; span=$(echo "$t1 - $t0" | bc)
  echo "$1 over $seconds s: CPU $(echo "scale=2; 100 * ($c1 - $c0) / $hz / $span" | bc) % of one core," \
       "VmRSS $(status VmRSS) kB, $(status Threads) threads"
  join -a 2 "$out/s0" "$out/s1" | awk -v t="$span" '
    NF == 3 {w = ($3 - $2) / t} NF == 2 {w = $2 / t}
    {all += w; if (w >= 0.05) printf "  %-16s %8.1f wake-ups/s\n", $1, w}
    END {printf "  %-16s %8.1f wake-ups/s\n", "(all threads)", all}'
}

# 1. The kernel loaded, no channel.
"$bin/zeptra-player" --print-state > "$out/idle" 2>&1 &
player=$!
sleep 2
measure "idle viewer (no channel)"
idle_rss=$(status VmRSS)
kill -TERM "$player"; wait "$player" || true
player=

# 2. Playing the demo channel.
"$bin/zepplay" --serve > "$out/serve" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^zepplay: serving ' "$out/serve" && break; sleep 0.1; done
address=$(sed -n 's/^zepplay: serving //p' "$out/serve")
"$bin/zeptra-player" --print-state "$address" > "$out/player" 2>&1 &
player=$!
for _ in $(seq 300); do grep -q '^state: playing' "$out/player" && break; sleep 0.1; done
grep -q '^state: playing' "$out/player" || { echo "the viewer did not play"; exit 1; }
sleep 10  # the window fills to its size
measure "viewer playing the demo channel"
size=$(sed -n 's/.* packets of \([0-9]*\) bytes.*/\1/p' "$out/serve")
count=$(sed -n 's/.*, \([0-9]*\) at once.*/\1/p' "$out/serve")
echo "  window: $count packages of $size bytes = $(( count * size / 1024 )) KiB;" \
     "resident above the idle viewer: $(( $(status VmRSS) - idle_rss )) KiB"
