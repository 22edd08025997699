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
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 -LE 'screen|load|swarm' "$@"
  # The load suites and the swarm spend most of their time waiting (request
  # time-outs, a live source's pace): run whole on eight processors they kept
  # 0.9 of a processor busy in the plain build and 1.5 under the sanitizers,
  # so three times as many run side by side as there are processors.
  echo "== load tests in $dir"
  ctest --test-dir "$dir" -j "$(( jobs * 3 ))" --output-on-failure --timeout 600 -L 'load|swarm' "$@"
}

# The screen tests (label "screen") each start their own Xvfb and play
# video through libmpv; they run after the others, two at a time, so the
# players keep their pace on a small machine. Without Xvfb they skip.
screen_jobs=2
if [ "$jobs" -lt "$screen_jobs" ]; then screen_jobs=$jobs; fi
run_screen_tests() {  # run_screen_tests <dir> [ctest options...]
  local dir=$1
  shift
  echo "== screen tests in $dir"
  ctest --test-dir "$dir" -j "$screen_jobs" --output-on-failure --timeout 600 -L screen "$@"
}

# Each unit test program runs as 4 CTest tests (its GoogleTest shards)
# rather than a process per test case: every program passes run whole, in any
# order, and a process per case cost more than the cases themselves under the
# sanitizers. ZEP_TEST_SHARDS=0 goes back to a process per case.
shards=${ZEP_TEST_SHARDS:-4}

TARGETS=(all)
build build -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DZEP_TEST_SHARDS="$shards"

# The sanitizer build runs from here on in the background at the lowest
# priority, beside the plain build's tests: the load, swarm and screen tests
# mostly wait and leave processors idle, which it takes, while anything at the
# normal priority comes first. The fuzz targets then build with clang the same
# way beside the sanitizer build's tests. Each background build's output goes
# to a log in build/, shown if it fails.
background_build() {  # background_build <log> <dir> [cmake options...]: builds TARGETS as build does
  local log=$1
  shift
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    build "$@"
  ) > "$log" 2>&1 &
}
finish_build() {  # finish_build <pid> <log> <what>
  echo "== $3"
  if ! wait "$1"; then
    cat "$2"
    exit 1
  fi
  tail -n 1 "$2"
}
fuzz_build=""
background_build build/asan-build.log build-asan -DZEP_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DZEP_TEST_SHARDS="$shards"
asan_build=$!
trap 'kill $asan_build $fuzz_build 2>/dev/null || true' EXIT

run_tests build
run_screen_tests build

finish_build "$asan_build" build/asan-build.log "sanitizer build"
TARGETS=(all_fuzzers)
background_build build/fuzz-build.log build-fuzz -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DZEP_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
fuzz_build=$!

# The load suite's many-connections case keeps its 1000 connections under the
# sanitizers but sends 60 requests on each rather than 100 (still past the
# largest bodies, which go out as request 50 and 51).
# In the screen tests LeakSanitizer passes over what the windowed player's
# third-party libraries keep until the process ends (scripts/lsan.supp names
# only those libraries; every other test runs without it, so a leak of this
# tree's own use of FFmpeg or fontconfig still shows). The screen tests run
# there without GL drivers: Mesa unloads its software driver with memory
# still held, which LeakSanitizer cannot tell from ours once the library is
# gone; libmpv then takes its plain X11 output (the plain build runs them
# with the output libmpv picks).
# intercept_tls_get_addr=0: the sanitizer runtime keeps its own record of
# each thread's dynamic TLS blocks, one entry per module id, filled in on a
# module's first TLS access and not renewed. The tests load and unload the
# modules many times and the module ids are reused, so the record can go
# stale; the leak check at exit then scans a bogus range and LeakSanitizer
# stops with "Tracer caught signal 11" (the load cases, now and then, with
# one test case per process on a busy machine). Without the record the
# dynamic TLS blocks are still scanned: glibc allocates them, and the thread's
# DTV that points to them, on the heap, reached from the thread's static TLS.
# No leak goes unreported for it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1
ZEP_LOAD_REQUESTS=60 run_tests build-asan
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" LIBGL_DRIVERS_PATH=/nonexistent \
  run_screen_tests build-asan
unset ASAN_OPTIONS UBSAN_OPTIONS

finish_build "$fuzz_build" build/fuzz-build.log "fuzz build (clang, libFuzzer)"
echo "== fuzz replays in build-fuzz"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure --timeout 600 -L fuzz
