#!/usr/bin/env bash
# kivVorel developer entry point.
#   ./dev.sh run [--no-demo] [program arguments]
#                   install packages, build the program and its companions, start kivVorel beside the
#                   simulated Vorel and the fake web service (--no-demo: the program alone); the script
#                   ends when the program ends, with its exit status, and the companions end with it
#   ./dev.sh test   install packages, build everything (benchmarks too), run the whole test suite
# The build goes to build/ (VOREL_BUILD_DIR), the demo's data to build/demo/ (VOREL_DEMO_DIR).
set -euo pipefail
cd "$(dirname "$0")"
build=${VOREL_BUILD_DIR:-build}
jobs=$(nproc)

# Packages first; the build folder is configured once (the build re-runs cmake itself when a
# CMakeLists.txt changes).
configure() {
  scripts/setup.sh
  if [[ -f $build/CMakeCache.txt && ( -f $build/build.ninja || -f $build/Makefile ) ]]; then
    return 0
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_BUILD_BENCH=ON >/dev/null
}

# Waits up to ten seconds for a line starting with $2 in the file $1 and prints the rest of it.
read_announcement() {
  local file=$1 prefix=$2 line
  for _ in $(seq 100); do
    line=$(grep -m1 "^$prefix" "$file" 2>/dev/null || true)
    if [[ -n $line ]]; then
      echo "${line#"$prefix"}"
      return 0
    fi
    sleep 0.1
  done
  echo "dev.sh: no \"$prefix\" from $(basename "$file" .out); its output:" >&2
  cat "$file" >&2
  return 1
}

# The companions of the demo; ended when the script ends, however it ends.
companions=()
stop_companions() {
  ((${#companions[@]})) || return 0
  kill -TERM "${companions[@]}" 2>/dev/null || true
  # They end within a moment; one that does not is killed after three seconds.
  for _ in $(seq 30); do
    local alive=0 pid
    for pid in "${companions[@]}"; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    ((alive)) || break
    sleep 0.1
  done
  kill -KILL "${companions[@]}" 2>/dev/null || true
  wait "${companions[@]}" 2>/dev/null || true
  companions=()
}
trap stop_companions EXIT

run_demo() {
  # (Called in a test of its status, where set -e does not apply: each step checks its own.)
  local demo=${VOREL_DEMO_DIR:-$build/demo}
  mkdir -p "$demo/data" || return 1

  # The device: firmware 2.05 (the fake offers 2.1), four programs in its slots, kept between runs
  # with the firmware it was given.
  "$build/bin/vorel-sim" --firmware 205 --programs 4 \
    --state "$demo/vorel-slots.json" </dev/null >"$demo/vorel-sim.out" 2>&1 &
  companions+=($!)
  # The service on a free port of 127.0.0.1, with its own throw-away authority.
  "$build/bin/quenta-fake" --port 0 --ca-out "$demo/quenta-ca.pem" </dev/null >"$demo/quenta-fake.out" 2>&1 &
  companions+=($!)

  local port url
  port=$(read_announcement "$demo/vorel-sim.out" "vorel-sim: simulated Vorel on ") || return 1
  url=$(read_announcement "$demo/quenta-fake.out" "export VOREL_SERVICE_URL=") || return 1

  # The demo keeps its own data folder (library, preferences, logs).
  VOREL_SIM_PORT=$port VOREL_SERVICE_URL=$url VOREL_EXTRA_CA_FILE="$demo/quenta-ca.pem" \
    XDG_DATA_HOME="$demo/data" \
    "$build/bin/kivVorel" "$@" &
  local app=$! status=0
  # A signal to this script closes the program as a signal to the program would; the companions end after it.
  trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM HUP
  while kill -0 "$app" 2>/dev/null; do
    wait "$app" && status=0 || status=$?
  done
  trap - INT TERM HUP
  stop_companions
  return "$status"
}

case "${1:-}" in
  run)
    shift
    demo=1
    if [[ ${1:-} == --no-demo ]]; then
      demo=0
      shift
    fi
    if ((demo)); then
      root=""
      if (($(id -u) == 0)); then
        # The web engine does not start as root with its sandbox on: the demo switches it off (the
        # program never does so itself).
        export QTWEBENGINE_DISABLE_SANDBOX=1
        root="Running as root: the demo switches the web engine's sandbox off (QTWEBENGINE_DISABLE_SANDBOX=1). "
      fi
      echo "${root}kivVorel runs beside a simulated Vorel (vorel-sim) and a fake web service (quenta-fake);" \
        "./dev.sh run --no-demo starts it alone."
    fi
    configure
    # Only what runs: the program with its relauncher, codec and resources, and the two companions.
    cmake --build "$build" --parallel "$jobs" --target kivVorel vorelRestarter VorelSQLite vorel-sim quenta-fake
    if ((demo)); then
      status=0
      run_demo "$@" || status=$?
      exit "$status"
    else
      exec "$build/bin/kivVorel" "$@"
    fi
    ;;
  test)
    configure
    cmake --build "$build" --parallel "$jobs"
    cd "$build"
    exec ctest --output-on-failure --parallel "$jobs" --timeout 300
    ;;
  *)
    echo "usage: $0 run [--no-demo] | test" >&2
    exit 2
    ;;
esac
