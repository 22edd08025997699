#!/usr/bin/env bash
# Builds the system and shows what it can do so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build zepdemo zepplay request-tool >/dev/null
# One request through the proxy/stub module to a stub in the same process.
build/bin/request-tool selftest
build/bin/zepdemo
# A viewer plays a channel address end to end on loopback (ends by itself).
exec build/bin/zepplay --timeout 60
