#!/usr/bin/env bash
# Builds the system and shows what it can do so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build zepdemo zepplay zeptra-player request-tool >/dev/null
# One request through the proxy/stub module to a stub in the same process.
build/bin/request-tool selftest
build/bin/zepdemo
# A viewer plays a channel address end to end on loopback (ends by itself).
build/bin/zepplay --timeout 60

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
# ends the demo and the server.
log="$(mktemp)"
build/bin/zepplay --serve >"$log" 2>&1 &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; cat "$log"; rm -f "$log"' EXIT
address=""
for _ in $(seq 1 120); do
  address="$(sed -n 's/^zepplay: serving //p' "$log" | head -n 1)"
  [[ -n "$address" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$address" ]]; then
  echo "demo: the channel server did not start" >&2
  exit 1
fi
echo "demo: playing $address in the player's window; close the window to end the demo"
build/bin/zeptra-player --print-state "$address"
