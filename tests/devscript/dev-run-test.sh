#!/usr/bin/env bash
# ./dev.sh run under the test's X server, against the build being tested and
# with a demo folder and a home of its own. Once the program is up, it is
# asked to end as the desktop asks a program (SIGTERM to the program, not to
# the script): the script must return within five seconds with the
# program's status, and neither companion may be left running.
#   dev-run-test.sh <source folder> <build folder>
set -uo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
export VOREL_BUILD_DIR=$build_dir VOREL_DEMO_DIR=$work/demo HOME=$work/home TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
# No session bus, and no address that would have D-Bus start one (as in the
# end-to-end suite).
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A returning user: the disclaimer was answered in an earlier run.
data=$VOREL_DEMO_DIR/data/com.morv/kivVorel
mkdir -p "$data"
cat >"$data/vorelPrefs" <<'PREFS'
<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <setting namestring="DontShowDisclaimer" valuestring="True"/>
</settings>
PREFS

"$source_dir/dev.sh" run >"$work/output.txt" 2>&1 &
script=$!

# The script's children by name (each started by the script itself).
child() { pgrep -P "$script" -x "$1" | head -1; }
leftovers=()
fail() {
  echo "FAIL: $*"
  echo "--- ./dev.sh run said:"
  cat "$work/output.txt"
  for pid in "${leftovers[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  kill -KILL "$script" 2>/dev/null
  rm -rf "$work"
  exit 1
}

# Up: the program runs and has opened its library (the build check before
# it is a no-op on a built tree; the bound only guards a hung start).
app=""
for _ in $(seq 1200); do
  kill -0 "$script" 2>/dev/null || fail "the script ended before the program was up"
  app=$(child kivVorel)
  if [[ -n $app ]] && grep -qs "Database Version" "$data"/Logs/*.csv; then
    break
  fi
  sleep 0.1
done
[[ -n $app ]] || fail "the program did not start"
grep -qs "Database Version" "$data"/Logs/*.csv || fail "the program did not open its library"
sim=$(child vorel-sim)
fake=$(child quenta-fake)
leftovers=("$app" $sim $fake)
[[ -n $sim && -n $fake ]] || fail "the companions are not running beside the program"

if (($(id -u) == 0)); then
  head -1 "$work/output.txt" | grep -q "QTWEBENGINE_DISABLE_SANDBOX=1" ||
    fail "as root the first line does not say that the demo switches the sandbox off"
fi

kill -TERM "$app"
ended=0
for _ in $(seq 50); do
  if ! kill -0 "$script" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.1
done
((ended)) || fail "the script still runs five seconds after the program was asked to end"
status=0
wait "$script" || status=$?
((status == 0)) || fail "the script ended with status $status, the program with a clean close"
for pid in "$app" "$sim" "$fake"; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) is left running"
done
grep -qs "App Shutdown" "$data"/Logs/*.csv || fail "the program did not close cleanly"
rm -rf "$work"
echo "PASS: ./dev.sh run returned with the program and left nothing running"
