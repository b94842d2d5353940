#!/usr/bin/env bash
# Fuzzes every target in tests/fuzz with libFuzzer for real:
#   scripts/fuzz.sh [minutes per target, default 5] [target ...]
# Builds with clang (ASan + UBSan + coverage) in its own folder
# (VOREL_FUZZ_BUILD_DIR, default build-fuzz), starts each target from its
# committed seeds (the growing corpus stays in the build folder), runs at
# most VOREL_FUZZ_JOBS targets at a time (default 4) and prints each one's
# figures. This run's findings are written to <build>/findings/<target>/;
# the script fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-5}
shift || true
build=${VOREL_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${VOREL_FUZZ_JOBS:-4}
seconds=$((minutes * 60))

command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/setup.sh installs it)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOREL_FUZZ=ON \
  $(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) \
  >/dev/null
cmake --build "$build" -j"${VOREL_FUZZ_BUILD_JOBS:-6}" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/seeds/*/; do targets+=("$(basename "$dir")"); done
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1
  local corpus="$build/corpus/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
  # Findings are this run's: an earlier run's are cleared first.
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # -timeout: one input that runs this long is a finding (a hang).
  "$build/bin/fuzz_$name" "$corpus" "tests/fuzz/seeds/$name" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || true
}

pids=()
for name in "${targets[@]}"; do
  [ -x "$build/bin/fuzz_$name" ] || { echo "no target fuzz_$name" >&2; exit 1; }
  run_one "$name" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

status=0
printf '%-16s %12s %10s %8s %8s %s\n' target execs exec/s cov ft findings
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-16s %12s %10s %8s %8s %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$found"
  if [ "$found" -gt 0 ] || ! grep -q '^Done ' "$log"; then
    status=1
    echo "  see $log" >&2
  fi
done
exit $status
