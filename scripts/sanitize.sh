#!/usr/bin/env bash
# The sanitizer runs: the whole suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on), the end-to-end journeys
# included (they install that build into a prefix of its own inside its
# build folder), and every test but the end-to-end suite built with
# ThreadSanitizer. Each build has a folder of its own (build-asan,
# build-tsan; override with VOREL_ASAN_DIR / VOREL_TSAN_DIR).
#
#   scripts/sanitize.sh          both
#   scripts/sanitize.sh asan     only the ASan + UBSan run
#   scripts/sanitize.sh tsan     only the TSan run
#
# Both builds take every core; the second build runs while the first one's
# tests do, which mostly wait on pseudo-terminals and sockets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
what=${1:-all}
asan_dir=${VOREL_ASAN_DIR:-build-asan}
tsan_dir=${VOREL_TSAN_DIR:-build-tsan}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Debug information: line tables only (compressed, as in every build). The
# reports need no more than function names, files and lines; full debug
# information made the two builds 7.4 GB (every test binary carries the
# libraries' types).
debug_flags=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

configure() { # <dir> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE="$2" "${debug_flags[@]}" "${launcher[@]}" >/dev/null
}

build() { # <dir>
  cmake --build "$1" --parallel "$jobs"
}

run_asan() {
  # Undefined behaviour stops the test at once (built with
  # -fno-sanitize-recover); a leak fails the test at its exit. The end-to-end
  # tests (label e2e) run the instrumented program, simulator and fake
  # service as processes under an X server, so every process they start is
  # checked too.
  (cd "$asan_dir" &&
    ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:suppressions=$root/tests/sanitizers/asan.supp" \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600)
}

run_tsan() {
  # Every test but the end-to-end suite (whose processes the ASan run checks).
  # Qt is not instrumented: its own accesses are not checked
  # (ignore_noninstrumented_modules), and the few hand-overs that only Qt's
  # events order are listed, with their reasons, in the suppression file.
  # The library tests run once more all in one process: what one import or
  # load leaves behind (threads, statics, freed memory) meets the next.
  (cd "$tsan_dir" &&
    export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4" &&
    ctest --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600 -LE e2e &&
    QT_QPA_PLATFORM=offscreen bin/test_library)
}

case "$what" in
  asan)
    configure "$asan_dir" address,undefined
    build "$asan_dir"
    run_asan
    ;;
  tsan)
    configure "$tsan_dir" thread
    build "$tsan_dir"
    run_tsan
    ;;
  all)
    configure "$asan_dir" address,undefined
    configure "$tsan_dir" thread
    build "$asan_dir"
    status=0
    run_asan & asan_pid=$!
    build "$tsan_dir" && run_tsan || status=1
    wait "$asan_pid" || status=1
    exit "$status"
    ;;
  *)
    echo "usage: $0 [asan|tsan|all]" >&2
    exit 2
    ;;
esac
