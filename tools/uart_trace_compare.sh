#!/usr/bin/env bash
# Compares the serial driver's conversation with the UART model between a
# reference commit and the working tree: both replay the same inputs of the
# uart_interrupt fuzz target with the machine trace on (every register
# access with its value, every interrupt taken, every byte on the line, each
# at its machine time), and every input's trace must be the same byte for
# byte. For changes to the UART model, the driver or the interrupt
# controllers that are meant to leave all a program and a line see as it
# was, such as a faster path.
#
# Usage: tools/uart_trace_compare.sh REF [INPUT_DIR...]
#   REF         the commit to compare with, built in a temporary worktree
#   INPUT_DIR   folders of inputs; by default fuzz/corpus/uart_interrupt and,
#               when a long fuzz run left it, build-fuzz/long/uart_interrupt/corpus
# LIMIT: at most this many inputs, the first by name (default 3000);
# JOBS: replays at once (default: all processors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:?usage: uart_trace_compare.sh REF [INPUT_DIR...]}
shift
limit=${LIMIT:-3000}
jobs=${JOBS:-$(nproc)}
dirs=("$@")
if ((${#dirs[@]} == 0)); then
  dirs=("$here/fuzz/corpus/uart_interrupt")
  [[ -d $here/build-fuzz/long/uart_interrupt/corpus ]] && dirs+=("$here/build-fuzz/long/uart_interrupt/corpus")
fi

work=$(mktemp -d)
cleanup() {
  git -C "$here" worktree remove --force "$work/ref" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The replay program of a source tree, built in its own folder. A reference
# older than the program gets the working tree's (it only starts the trace
# and feeds the target its inputs).
build_replay() {
  local src=$1 out=$2
  if ! grep -q uart_trace_replay "$src/tests/CMakeLists.txt"; then
    cp "$here/tests/runs/uart_trace_replay.cpp" "$src/tests/runs/"
    sed -n '/^# The fuzz target of the serial driver on the UART model/,/^target_link_libraries(uart_trace_replay/p' \
      "$here/tests/CMakeLists.txt" >>"$src/tests/CMakeLists.txt"
  fi
  if ! { cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOORS_BENCHMARKS=OFF &&
         cmake --build "$out" --target uart_trace_replay -j "$jobs"; } >"$out.log" 2>&1; then
    echo "uart_trace_compare: the replay does not build from $src:" >&2
    grep -m 20 -E 'error|Error' "$out.log" >&2 || tail -20 "$out.log" >&2
    exit 1
  fi
}

git -C "$here" worktree add --quiet --detach "$work/ref" "$ref"
echo "building the replay at $ref and in the working tree"
build_replay "$work/ref" "$work/ref-build"
build_replay "$here" "$work/new-build"

find "${dirs[@]}" -maxdepth 1 -type f | sort >"$work/all"
head -n "$limit" "$work/all" >"$work/inputs"
count=$(wc -l <"$work/inputs")
((count > 0)) || { echo "uart_trace_compare: no inputs in ${dirs[*]}" >&2; exit 1; }
split -n "l/$jobs" -d "$work/inputs" "$work/part."

# Each side's traces as one digest per input.
replay() {
  local side=$1
  for part in "$work"/part.*; do
    [[ -s $part ]] || continue
    local traces="$work/$side.traces.${part##*.}"
    mkdir -p "$traces"
    (xargs -a "$part" -d '\n' "$work/$side-build/tests/uart_trace_replay" "$traces" 2>"$traces.log" &&
     cd "$traces" && md5sum -- * >"$traces.md5") &
  done
  wait
  cat "$work/$side".traces.*.md5 2>/dev/null | sort -k2 >"$work/$side.md5"
  if (($(wc -l <"$work/$side.md5") != count)); then
    echo "uart_trace_compare: the $side side's replay stopped before its last input:" >&2
    cat "$work/$side".traces.*.log >&2
    exit 1
  fi
}
echo "replaying $count inputs on each side"
replay ref
replay new

if cmp -s "$work/ref.md5" "$work/new.md5"; then
  echo "uart_trace_compare: the same traces for all $count inputs"
  exit 0
fi
differing=$(diff "$work/ref.md5" "$work/new.md5" | grep -c '^>' || true)
first=$(diff "$work/ref.md5" "$work/new.md5" | grep -m1 '^>' | awk '{print $3}' || true)
echo "uart_trace_compare: $differing of $count inputs traced differently; the first, $first:"
refTrace=$(find "$work" -path "$work/ref.traces.*/$first" | head -1)
newTrace=$(find "$work" -path "$work/new.traces.*/$first" | head -1)
diff "$refTrace" "$newTrace" | head -20 || true
exit 1
