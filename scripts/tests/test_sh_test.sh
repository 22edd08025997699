#!/usr/bin/env bash
# scripts/test.sh with stand-ins for setup, cmake, ninja and ctest: however the
# run ends (Ctrl+C, a failed test, the script killed outright) no background
# build goes on after it, and a background build that has failed ends the run
# before the next phase starts.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
export STUB_DIR=$tmp
end_leftovers() {  # ends whatever a case left behind, by the ids the stand-ins wrote
  local list pid
  for list in "$tmp/pids" "$tmp/fgpids"; do
    if [[ -f $list ]]; then
      while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$list"
    fi
  done
}
cleanup() {
  end_leftovers
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/tree/scripts" "$tmp/tree/build" "$tmp/bin"
cp "$scripts/test.sh" "$tmp/tree/scripts/test.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/tree/scripts/setup.sh"
cat >"$tmp/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_DIR/calls"
STUB
# ninja: the sanitizer build (in build-asan) does as STUB_ASAN says; the
# others succeed at once.
cat >"$tmp/bin/ninja" <<'STUB'
#!/usr/bin/env bash
echo "ninja $*" >>"$STUB_DIR/calls"
mode=ok
[[ " $* " == *" build-asan "* ]] && mode=$STUB_ASAN
case $mode in
  ok) exit 0 ;;
  fail) echo "the sanitizer build broke"; touch "$STUB_DIR/asan-failed"; exit 1 ;;
  hang)
    echo $$ >>"$STUB_DIR/pids"
    ps -o pgid= $$ | tr -d ' ' >>"$STUB_DIR/groups"
    sleep 600 &
    echo $! >>"$STUB_DIR/pids"
    touch "$STUB_DIR/asan-started"
    wait
    ;;
esac
STUB
# ctest: the first phase's tests do as STUB_CTEST says; the others pass.
cat >"$tmp/bin/ctest" <<'STUB'
#!/usr/bin/env bash
echo "ctest $*" >>"$STUB_DIR/calls"
case $STUB_CTEST in
  ok) exit 0 ;;
  fail)
    for _ in $(seq 100); do [[ -e $STUB_DIR/asan-started ]] && break; sleep 0.1; done
    exit 1
    ;;
  slow)
    for _ in $(seq 100); do [[ -e $STUB_DIR/asan-failed ]] && break; sleep 0.1; done
    sleep 0.5
    exit 0
    ;;
  hang) echo $$ >>"$STUB_DIR/fgpids"; exec sleep 600 ;;
esac
STUB
chmod +x "$tmp/bin/"*

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# wait_for <seconds> <command...>: true once the command is true
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    ((tries-- > 0)) || return 1
    sleep 0.1
  done
}
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! alive "$1"; }
group_gone() { ! kill -0 -- "-$1" 2>/dev/null; }

# start <asan mode> <ctest mode>: runs test.sh as a terminal runs a job, in a
# process group of its own and with Ctrl+C's signal not ignored (as this
# shell's own background commands have it); its pid in $run
start() {
  end_leftovers
  rm -f "$tmp/calls" "$tmp/pids" "$tmp/fgpids" "$tmp/groups" "$tmp/asan-started" "$tmp/asan-failed" "$tmp/out"
  touch "$tmp/pids" "$tmp/fgpids" "$tmp/groups"
  STUB_ASAN=$1 STUB_CTEST=$2 PATH="$tmp/bin:$PATH" \
    setsid env --default-signal=INT,QUIT bash "$tmp/tree/scripts/test.sh" >"$tmp/out" 2>&1 &
  run=$!
}

# no_build_left <case>: every process and group the background build started has ended
no_build_left() {
  local pid group
  while read -r pid; do
    wait_for 10 gone "$pid" || fail "$1: process $pid of the background build still runs"
  done <"$tmp/pids"
  while read -r group; do
    wait_for 10 group_gone "$group" || fail "$1: process group $group still has processes"
  done <"$tmp/groups"
}

# Ctrl+C while the plain build's tests run beside the sanitizer build.
start hang hang
wait_for 20 test -e "$tmp/asan-started" || fail "interrupted: the sanitizer build did not start"
sleep 0.2
kill -INT -- "-$run"
wait_for 20 gone "$run" || fail "interrupted: test.sh did not end"
no_build_left interrupted
while read -r pid; do
  wait_for 10 gone "$pid" || fail "interrupted: the tests' process $pid still runs"
done <"$tmp/fgpids"

# A test fails while the sanitizer build runs.
start hang fail
wait_for 20 gone "$run" || fail "failed test: test.sh did not end"
status=0
wait "$run" || status=$?
((status != 0)) || fail "failed test: test.sh exited 0"
no_build_left "failed test"

# test.sh killed outright: the build's group ends by itself.
start hang hang
wait_for 20 test -e "$tmp/asan-started" || fail "killed: the sanitizer build did not start"
kill -KILL "$run"
{ wait "$run"; } 2>/dev/null || true
no_build_left killed
# (The foreground tests' stand-in is left an orphan: a shell killed outright
# cannot end it. The next case's start ends it.)

# The sanitizer build fails while the plain build's first tests run: the run
# ends with its log before the screen tests start.
start fail slow
wait_for 30 gone "$run" || fail "failed build: test.sh did not end"
status=0
wait "$run" || status=$?
((status != 0)) || fail "failed build: test.sh exited 0"
grep -q "the sanitizer build broke" "$tmp/out" || fail "failed build: its log was not shown"
if grep -q -- "-L screen" "$tmp/calls"; then fail "failed build: the screen tests ran before it was reported"; fi

if ((failures)); then
  echo "--- last run's output:"
  cat "$tmp/out"
  exit 1
fi
echo "test.sh: every case passed"
