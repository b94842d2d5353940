#!/usr/bin/env bash
# kivVorel developer entry point.
#   ./dev.sh run    install packages, build, start kivVorel
#   ./dev.sh test   install packages, build (benchmarks too), run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"
build=${VOREL_BUILD_DIR:-build}
jobs=$(nproc)

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "$jobs"

case "${1:-}" in
  run)
    shift
    exec "$build/bin/kivVorel" "$@"
    ;;
  test)
    cd "$build"
    exec ctest --output-on-failure --parallel "$jobs" --timeout 300
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
