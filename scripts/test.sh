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
# way beside the sanitizer build's tests, followed by the check that every
# source compiles on its own. Each background job's output goes to a log in
# build/, shown if it fails.
#
# Each background job runs in a process group of its own, and the script ends
# every group it started whenever it ends (a failed test, Ctrl+C, a signal):
# the group is sent SIGTERM (ninja passes it on to the compilers it runs) and
# waited for. Should the script be killed outright, a watcher inside the group
# ends the group within a second or two.
background_groups=()
stop_background() {  # ends every background group still running, and waits for it
  local group tries
  for group in "${background_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${background_groups[@]}"; do
    tries=0
    while kill -0 -- "-$group" 2>/dev/null && ((tries < 100)); do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
}
trap stop_background EXIT
background_job() {  # background_job <command...>: run in the group the caller made
  set +m
  renice -n 19 -p "$BASHPID" >/dev/null
  local script=$$
  (
    while kill -0 "$script" 2>/dev/null; do sleep 1; done
    kill -TERM 0
  ) &
  local watcher=$!
  local status=0
  "$@" || status=$?
  kill "$watcher" 2>/dev/null || true
  return "$status"
}
background() {  # background <log> <command...>: starts it; its process group's id in $background_pid
  local log=$1
  shift
  set -m
  background_job "$@" >"$log" 2>&1 &
  background_pid=$!
  set +m
  background_groups+=("$background_pid")
}
declare -A background_status=()
background_ended() {  # background_ended <pid>: true once it has ended, its status then in background_status
  [[ -n "${background_status[$1]:-}" ]] && return 0
  kill -0 "$1" 2>/dev/null && return 1
  local status=0
  wait "$1" || status=$?
  background_status[$1]=$status
}
finish_background() {  # finish_background <pid> <log> <what>: waits for it; shows the log if it failed
  echo "== $3"
  if [[ -z "${background_status[$1]:-}" ]]; then
    local status=0
    wait "$1" || status=$?
    background_status[$1]=$status
  fi
  if ((background_status[$1] != 0)); then
    cat "$2"
    exit 1
  fi
  tail -n 1 "$2"
}
failed_background() {  # failed_background <pid> <log> <what>: a job that has failed already ends the run now
  if background_ended "$1" && ((background_status[$1] != 0)); then
    finish_background "$@"
  fi
}
# The fuzz build compiles every source alone (no batches, and clang reads the
# headers as text), and the sources it does not compile are then checked the
# same way, syntax only: a source that uses a name whose header it does not
# include, which a batch or a precompiled header hides from the other builds,
# fails here.
fuzz_build_and_compile_alone() {
  build build-fuzz -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DZEP_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZEP_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
  cmake -DBUILD_DIR=build-fuzz -DCOMPILED_TARGET=all_fuzzers -P cmake/compile_alone.cmake
  ninja -C build-fuzz -f compile_alone.ninja -j "$jobs"
}
background build/asan-build.log build build-asan -DZEP_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DZEP_TEST_SHARDS="$shards"
asan_build=$background_pid

run_tests build
failed_background "$asan_build" build/asan-build.log "sanitizer build"
run_screen_tests build

finish_background "$asan_build" build/asan-build.log "sanitizer build"
TARGETS=(all_fuzzers)
background build/fuzz-build.log fuzz_build_and_compile_alone
fuzz_build=$background_pid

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

finish_background "$fuzz_build" build/fuzz-build.log "fuzz build (clang, libFuzzer), every source compiled alone"
echo "== fuzz replays in build-fuzz"
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure --timeout 600 -L fuzz
