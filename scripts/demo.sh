#!/usr/bin/env bash
# Builds the system and shows what it can do so far: a short account on the
# terminal (the steps, the play's timeline, where to watch, OK); everything
# the programs print goes to a log file (build/demo.log unless --log names
# another), and with --verbose to the terminal as well.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/demo.sh [--verbose] [--log <file>]
  --verbose     prints everything the programs print (setup, build, module
                listing, the whole play, the channel server's log)
  --log <file>  keeps all of it in <file> (build/demo.log by default)
TEXT
}

verbose=0
log=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    -v | --verbose) verbose=1 ;;
    --log)
      [[ $# -ge 2 && -n "$2" ]] || { usage >&2; exit 2; }
      log="$2"
      shift
      ;;
    --log=*) log="${1#--log=}" ;;
    -h | --help) usage; exit 0 ;;
    *) echo "demo: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
mkdir -p build
[[ -n "$log" ]] || log="build/demo.log"
: >"$log"

say() { echo "demo: $*"; }

# A step's whole output to the log (and the terminal with --verbose).
run() {
  echo "\$ $*" >>"$log"
  if ((verbose)); then
    "$@" 2>&1 | tee -a "$log"
    return "${PIPESTATUS[0]}"
  fi
  "$@" >>"$log" 2>&1
}

# On a terminal (without --verbose) a step's progress shows on one line,
# rewritten in place: each line the step prints that matches <pattern> (for
# the build, ninja's "[step/steps] what it builds"), cut to the terminal's
# width, and cleared when the step ends. Piped into a file the account keeps
# to its own lines.
in_place=0
columns=80
if ((!verbose)) && [[ -t 1 ]]; then
  in_place=1
  { size=$(stty size <&3 2>/dev/null) || size=""; } 3>&1
  [[ $size =~ ^[0-9]+\ ([0-9]+)$ ]] && ((BASH_REMATCH[1] > 8)) && columns=${BASH_REMATCH[1]}
fi
show_in_place() {  # show_in_place <pattern>: reads a step's output
  local line
  while IFS= read -r line; do
    [[ $line =~ $1 ]] || continue
    printf '\r\033[K  %s' "${line:0:columns-3}"
  done
  printf '\r\033[K'
}
# run_in_place <pattern> <command...>: as run, with the step's progress in place
run_in_place() {
  local pattern=$1
  shift
  if ((!in_place)); then
    run "$@"
    return
  fi
  echo "\$ $*" >>"$log"
  "$@" 2>&1 | tee -a "$log" | show_in_place "$pattern"
  return "${PIPESTATUS[0]}"
}

failed() {
  say "$1 failed; the last lines of $log:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

say "setting up and building (output in $log)"
run_in_place . bash scripts/setup.sh || failed "the setup"
run_in_place . cmake -S . -B build -G Ninja || failed "configuring the build"
run_in_place '^\[[0-9]+/[0-9]+\] ' ninja -C build zepdemo zepplay zeptra-player request-tool || failed "the build"

# One request through the proxy/stub module to a stub in the same process.
run build/bin/request-tool selftest || failed "the proxy/stub self-test"
say "a request through the proxy/stub module to a stub in this process: answered"
# The component modules and what they make (listed in the log).
run build/bin/zepdemo || failed "loading the modules"
say "component modules: $(grep -o '[0-9]* module(s) loaded' "$log" | tail -n 1)"

# A viewer plays a channel address end to end on loopback (ends by itself):
# its timeline and what ffprobe found in the local stream.
say "a viewer plays the demo channel end to end on loopback (about 10 s)"
from=$(($(wc -l <"$log") + 1))
run build/bin/zepplay --timeout 60 || failed "the play"
if ((!verbose)); then
  tail -n "+$from" "$log" | grep -E '^(timeline:|player: ffprobe exit)' | sed 's/^/  /' || true
fi
tail -n "+$from" "$log" | grep -q '^zepplay: OK' || failed "the play"
say "OK"

# True when DISPLAY names a display that is there: a local one (":N",
# "unix:N") by its socket, any other form is taken at its word.
has_display() {
  [[ -n "${DISPLAY:-}" ]] || return 1
  local number
  if [[ "$DISPLAY" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
    number="${BASH_REMATCH[2]}"
    [[ -S "/tmp/.X11-unix/X$number" ]]
    return
  fi
  return 0
}

if ! has_display; then
  cat <<'TEXT'

No display here. To watch the demo channel:
  build/bin/zepplay --serve                 # prints the channel's address, runs until Ctrl+C
  build/bin/zeptra-player <address>         # in a window, on a desktop
or, without the player control:
  build/bin/zepplay --watch                 # prints the local stream's URL, runs until Ctrl+C
  mpv <url>                                 # or vlc <url>, ffplay <url>
TEXT
  exit 0
fi

# On a display: the demo channel in the player's window; closing the window
# ends the demo and the server. The server's log joins the demo's log at the
# end (and the terminal with --verbose).
serverlog="$(mktemp)"
build/bin/zepplay --serve >"$serverlog" 2>&1 &
server=$!
finish() {
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  { echo "\$ build/bin/zepplay --serve"; cat "$serverlog"; } >>"$log"
  ((verbose)) && cat "$serverlog"
  rm -f "$serverlog"
  say "the channel server's log is in $log"
}
trap finish EXIT
address=""
for _ in $(seq 1 120); do
  address="$(sed -n 's/^zepplay: serving //p' "$serverlog" | head -n 1)"
  [[ -n "$address" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$address" ]]; then
  say "the channel server did not start" >&2
  exit 1
fi
say "playing $address in the player's window (keys: zeptra-player --help); close the window to end the demo"
build/bin/zeptra-player --print-state "$address"
