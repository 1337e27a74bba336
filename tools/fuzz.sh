#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, or DOORS_FUZZ_BUILD)
# and runs them.
#
#   tools/fuzz.sh short [SECONDS] [TARGET...]
#       Replays every kept regression input, then fuzzes each target for
#       SECONDS (default 5) seeded from fuzz/corpus/<target>/. Fails on any
#       finding. CI runs this.
#   tools/fuzz.sh long [RUNS] [TARGET...]
#       Fuzzes the targets side by side on all cores until each has had RUNS
#       executions (default 10000000) or DOORS_FUZZ_SECONDS (default 3600) have
#       passed, with a working corpus, log and findings in
#       build-fuzz/long/<target>/ (kept for the next long run). The cores are
#       shared out by how slow each target is: a calibration of
#       DOORS_FUZZ_CALIBRATE seconds (default 20) on its corpus measures its
#       executions a second; a target that needs more core time than the
#       run's share a core gets several workers on one corpus folder, each
#       with its part of the runs, the others share cores, one after another,
#       each with its part of the time left. Prints a table: workers,
#       executions, seconds, executions a second (and as calibrated),
#       findings, and whether RUNS was reached.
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

# The executions of a target's workers together, from the final statistics
# of each (or its last progress line, when it was stopped).
executions_of() {
  local total=0 log n
  for log in "$1"/log.*; do
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
    [[ -n $n ]] || n=$(grep -o '^#[0-9]*' "$log" | tr -d '#' | tail -n 1)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

long_mode() {
  local cores calibrate limit
  cores=$(nproc)
  calibrate=${DOORS_FUZZ_CALIBRATE:-20}
  limit=${DOORS_FUZZ_SECONDS:-3600}
  declare -A rate workers
  local pids=() target
  for target in "${targets[@]}"; do
    local dir="$build/long/$target"
    mkdir -p "$dir/corpus" "$dir/findings"
    run_target "$target" "$dir/corpus" "$here/fuzz/corpus/$target" -max_total_time="$calibrate" \
      -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$dir/calibrate.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  # Core seconds each target needs for its runs, and the cores in proportion.
  local need total=0
  declare -A needs
  for target in "${targets[@]}"; do
    rate[$target]=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/long/$target/calibrate.log" |
      grep -o '[0-9]*$' || echo 1)
    ((rate[$target] > 0)) || rate[$target]=1
    need=$((budget / rate[$target] + 1))
    needs[$target]=$need
    total=$((total + need))
  done
  # Each finishes in about the same time, T core seconds a core: a target
  # that needs T or more gets its share of the cores as workers; the others
  # have one worker each and are packed into lanes of one core, run one after
  # another within a lane.
  local span=$(((total + cores - 1) / cores))
  local lanes=() room=() lane placed
  for target in $(for t in "${targets[@]}"; do echo "${needs[$t]} $t"; done | sort -rn | cut -d' ' -f2); do
    need=${needs[$target]}
    if ((need >= span)); then
      workers[$target]=$(((need + span / 2) / span))
      lanes+=("$target")
      room+=(0)
      continue
    fi
    workers[$target]=1
    placed=no
    for lane in "${!lanes[@]}"; do
      if ((room[lane] >= need)); then
        lanes[lane]+=" $target"
        room[lane]=$((room[lane] - need))
        placed=yes
        break
      fi
    done
    if [[ $placed == no ]]; then
      lanes+=("$target")
      room+=($((span - need)))
    fi
  done
  pids=()
  local start=$SECONDS
  for lane in "${lanes[@]}"; do
    (
      lane_status=0
      # The core time still needed by this and the lane's later targets.
      lane_need=0
      for target in $lane; do lane_need=$((lane_need + needs[$target])); done
      for target in $lane; do
        dir="$build/long/$target"
        begun=$SECONDS
        # Each target of a lane has its part of the time left, as its need
        # is of what the lane still needs: one slower than calibrated cannot
        # take the time of those after it; one done early leaves its rest
        # to them.
        left=$(((limit - (SECONDS - start)) * needs[$target] / lane_need))
        lane_need=$((lane_need - needs[$target]))
        ((left > 0)) || left=1
        # The workers share the corpus folder (each takes in what the others
        # add) and the runs.
        n=${workers[$target]}
        rm -f "$dir"/log.*
        worker_pids=()
        for ((w = 1; w <= n; ++w)); do
          run_target "$target" "$dir/corpus" "$here/fuzz/corpus/$target" -runs=$(((budget + n - 1) / n)) \
            -max_total_time="$left" -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$dir/log.$w" 2>&1 &
          worker_pids+=($!)
        done
        for pid in "${worker_pids[@]}"; do wait "$pid" || lane_status=1; done
        echo $((SECONDS - begun)) >"$dir/seconds"
      done
      exit $lane_status
    ) &
    pids+=($!)
  done
  local status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  printf '%-18s %7s %12s %8s %9s %9s %8s %s\n' target workers executions seconds "exec/s" calibrated findings reached
  for target in "${targets[@]}"; do
    local dir="$build/long/$target" runs seconds found reached
    runs=$(executions_of "$dir")
    seconds=$(cat "$dir/seconds")
    ((seconds > 0)) || seconds=1
    found=$(find "$dir/findings" -type f | wc -l)
    reached=no
    ((runs >= budget)) && reached=yes
    printf '%-18s %7s %12s %8s %9s %9s %8s %s\n' "$target" "${workers[$target]}" "$runs" "$seconds" \
      $((runs / seconds)) "${rate[$target]}" "$found" "$reached"
  done
  echo "fuzz long: $((SECONDS - start)) seconds on $cores cores"
  return $status
}

"${mode}_mode"
