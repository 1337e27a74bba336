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
#       passed, with a working corpus, logs and findings in
#       build-fuzz/long/<target>/ (kept for the next long run). Every core
#       runs a worker at all times: a worker fuzzes one target on its shared
#       corpus for a share of its runs (about DOORS_FUZZ_CHUNK seconds' worth,
#       default 300, and never longer), and a core that comes free goes to the
#       target whose remaining runs would take least, so the slow targets
#       gather the cores the fast ones no longer need. Prints a table:
#       workers run, executions, seconds to the last worker's end, executions
#       a second, findings, and whether RUNS was reached.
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

# The executions a worker's log reports: its final statistics, or its last
# progress line when it was stopped.
executions_in() {
  local n
  n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$1" | grep -o '[0-9]*$' | tail -n 1)
  [[ -n $n ]] || n=$(grep -o '^#[0-9]*' "$1" | tr -d '#' | tail -n 1)
  echo "${n:-0}"
}

# The long mode keeps every core busy: a worker is one libFuzzer process on
# its target's corpus folder (shared with the target's other workers) for a
# share of the runs; whenever one ends, the free core goes to a target not
# yet started, else to the one whose runs not yet given to a worker would
# take least at the rate its workers have shown. A target's first worker
# runs for a guessed rate; later ones for about DOORS_FUZZ_CHUNK seconds
# (default 300) each, so a slow target gathers the cores the others leave
# when they are done, and when the time is too short for all, all but the
# slowest still reach their runs. No worker runs longer than a chunk: a
# target's rate falls as its corpus grows (from the seeds, its first worker
# can run twice as fast as its later ones), and a worker sized by an old
# rate would hold its core long past its share while another target waits.
long_mode() {
  local cores limit chunk start
  cores=$(nproc)
  limit=${DOORS_FUZZ_SECONDS:-3600}
  chunk=${DOORS_FUZZ_CHUNK:-300}
  local guessed_rate=1000
  declare -A done_runs planned rate workers logs last_end findings
  declare -A pid_target pid_runs pid_log pid_begun
  local target
  for target in "${targets[@]}"; do
    local dir="$build/long/$target"
    mkdir -p "$dir/corpus" "$dir/findings"
    rm -f "$dir"/log.*
    done_runs[$target]=0 planned[$target]=0 rate[$target]=0 workers[$target]=0 logs[$target]=0
    last_end[$target]=0 findings[$target]=0
  done
  start=$SECONDS
  local running=0 status=0
  while :; do
    local left=$((limit - (SECONDS - start)))
    while ((running < cores && left > 0)); do
      # A target not yet started, else the one whose unplanned work is least
      # at its rate: as many targets as the time allows reach their runs,
      # and the slowest gathers every core once the others are given out.
      local best="" best_cost=-1 t unplanned r cost
      for t in "${targets[@]}"; do
        unplanned=$((budget - done_runs[$t] - planned[$t]))
        ((unplanned > 0)) || continue
        r=${rate[$t]}
        ((r > 0)) || r=$guessed_rate
        cost=$((unplanned * 1000 / r))
        ((workers[$t] > 0)) || cost=0
        if ((best_cost < 0 || cost < best_cost)); then best=$t best_cost=$cost; fi
      done
      [[ -n $best ]] || break
      r=${rate[$best]}
      ((r > 0)) || r=$guessed_rate
      local runs=$((r * chunk))
      unplanned=$((budget - done_runs[$best] - planned[$best]))
      ((runs <= unplanned)) || runs=$unplanned
      local dir="$build/long/$best"
      logs[$best]=$((logs[$best] + 1))
      local log="$dir/log.${logs[$best]}"
      local seconds_cap=$((left < chunk ? left : chunk))
      run_target "$best" "$dir/corpus" "$here/fuzz/corpus/$best" -runs="$runs" -max_total_time="$seconds_cap" \
        -artifact_prefix="$dir/findings/" -print_final_stats=1 >"$log" 2>&1 &
      pid_target[$!]=$best pid_runs[$!]=$runs pid_log[$!]=$log pid_begun[$!]=$SECONDS
      planned[$best]=$((planned[$best] + runs))
      workers[$best]=$((workers[$best] + 1))
      running=$((running + 1))
    done
    ((running > 0)) || break
    local ended=0 worker_status=0
    wait -n -p ended || worker_status=$?
    running=$((running - 1))
    t=${pid_target[$ended]}
    local ran seconds
    ran=$(executions_in "${pid_log[$ended]}")
    seconds=$((SECONDS - pid_begun[$ended]))
    ((seconds > 0)) || seconds=1
    done_runs[$t]=$((done_runs[$t] + ran))
    planned[$t]=$((planned[$t] - pid_runs[$ended]))
    rate[$t]=$((ran / seconds > 0 ? ran / seconds : 1))
    last_end[$t]=$((SECONDS - start))
    if ((worker_status != 0)); then
      status=1
      # A target with a finding is not run further: its input waits in findings/.
      planned[$t]=$((budget))
      echo "fuzz $t: worker ended with status $worker_status (log ${pid_log[$ended]})"
    fi
  done
  printf '%-18s %7s %12s %8s %9s %8s %s\n' target workers executions seconds "exec/s" findings reached
  for target in "${targets[@]}"; do
    local dir="$build/long/$target" found reached seconds
    seconds=${last_end[$target]}
    ((seconds > 0)) || seconds=1
    found=$(find "$dir/findings" -type f | wc -l)
    reached=no
    ((done_runs[$target] >= budget)) && reached=yes
    printf '%-18s %7s %12s %8s %9s %8s %s\n' "$target" "${workers[$target]}" "${done_runs[$target]}" "$seconds" \
      $((done_runs[$target] / seconds)) "$found" "$reached"
  done
  echo "fuzz long: $((SECONDS - start)) seconds on $cores cores"
  return $status
}

"${mode}_mode"
