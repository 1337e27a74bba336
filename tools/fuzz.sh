#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, or DOORS_FUZZ_BUILD)
# and runs them.
#
#   tools/fuzz.sh short [SECONDS] [TARGET...]
#       Replays every kept regression input, then fuzzes each target for
#       SECONDS (default 5) seeded from fuzz/corpus/<target>/. Fails on any
#       finding. CI runs this.
#   tools/fuzz.sh long [RUNS] [TARGET...]
#       Fuzzes the targets side by side in the background of this shell, RUNS
#       executions each (default 10000000), with a working corpus, log and
#       findings in build-fuzz/long/<target>/, and prints per target the
#       executions, executions per second and findings.
#
# A finding is kept as fuzz/regressions/<target>/<name> once its fault is
# fixed; the short mode replays it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${DOORS_FUZZ_BUILD:-$here/build-fuzz}
mode=${1:-short}
shift || true

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DDOORS_FUZZ=ON -DDOORS_BENCHMARKS=OFF -DDOORS_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Scratch files of the targets on a memory file system where there is one.
scratch_root=/dev/shm
[[ -d $scratch_root && -w $scratch_root ]] || scratch_root=${TMPDIR:-/tmp}

case $mode in
  short) budget=${1:-5}; shift || true ;;
  long) budget=${1:-10000000}; shift || true ;;
  *) echo "usage: $0 short [SECONDS] [TARGET...] | long [RUNS] [TARGET...]" >&2; exit 2 ;;
esac

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$here"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

max_len() { [[ $1 == drop_files ]] && echo 12000 || echo 4096; }

# Every run gets its own scratch folder, removed afterwards.
run_target() {
  local target=$1
  shift
  local tmp
  tmp=$(mktemp -d "$scratch_root/doorfuzz-$target-XXXXXX")
  local status=0
  TMPDIR=$tmp "$build/fuzz/${target}_fuzz" -max_len="$(max_len "$target")" -timeout=10 "$@" || status=$?
  rm -rf "$tmp"
  return $status
}

short_mode() {
  local failed=()
  for target in "${targets[@]}"; do
    local regressions="$here/fuzz/regressions/$target"
    if [[ -d $regressions ]] && compgen -G "$regressions/*" >/dev/null; then
      if ! run_target "$target" "$regressions"/* >"$build/$target.replay.log" 2>&1; then
        echo "fuzz $target: a kept regression input fails again (see $build/$target.replay.log)"
        failed+=("$target")
        continue
      fi
    fi
    local work
    work=$(mktemp -d "$scratch_root/doorcorpus-$target-XXXXXX")
    local findings="$build/findings/$target"
    mkdir -p "$findings"
    if run_target "$target" "$work" "$here/fuzz/corpus/$target" -max_total_time="$budget" \
         -artifact_prefix="$findings/" -print_final_stats=1 >"$build/$target.short.log" 2>&1; then
      echo "fuzz $target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.short.log" |
        grep -o '[0-9]*$') executions, no finding"
    else
      echo "fuzz $target: FINDING (input in $findings/, log $build/$target.short.log)"
      failed+=("$target")
    fi
    rm -rf "$work"
  done
  ((${#failed[@]} == 0)) || { echo "fuzz: findings in ${failed[*]}"; return 1; }
}

long_mode() {
  local pids=()
  for target in "${targets[@]}"; do
    local dir="$build/long/$target"
    mkdir -p "$dir/corpus" "$dir/findings"
    run_target "$target" "$dir/corpus" "$here/fuzz/corpus/$target" -runs="$budget" \
      -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$dir/log" 2>&1 &
    pids+=($!)
  done
  local status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  for target in "${targets[@]}"; do
    local dir="$build/long/$target"
    local runs speed found
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo "?")
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo "?")
    found=$(find "$dir/findings" -type f | wc -l)
    echo "fuzz $target: $runs executions, $speed per second, $found findings"
  done
  return $status
}

"${mode}_mode"
