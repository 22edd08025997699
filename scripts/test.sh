#!/usr/bin/env bash
# Installs what the project needs, builds it twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer), runs every test in both,
# then builds the fuzz targets with clang/libFuzzer and replays their seed
# corpora. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

build() {  # build <dir> [cmake options...]
  local dir=$1
  shift
  # No debug information: these builds only run the tests, and it keeps the
  # compile time (most of CI's time) down.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  ninja -C "$dir" -j "$jobs" "${TARGETS[@]}"
}

run_tests() {  # run_tests <dir> [ctest options...]
  local dir=$1
  shift
  echo "== tests in $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@"
}

TARGETS=(all)
build build -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
run_tests build

build build-asan -DZEP_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG"
# The load suite's many-connections case keeps its 1000 connections under the
# sanitizers but sends 60 requests on each rather than 100 (still past the
# largest bodies, which go out as request 50 and 51).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ZEP_LOAD_REQUESTS=60 \
  run_tests build-asan

TARGETS=(all_fuzzers)
build build-fuzz -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DZEP_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
run_tests build-fuzz -L fuzz
