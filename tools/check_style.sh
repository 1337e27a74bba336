#!/usr/bin/env bash
# The style checks CI runs; fails on any finding.
#  - clang-format (.clang-format) over every C++ file but those listed in
#    tools/format_pending.txt: files written before .clang-format, left as
#    they are until a change of one reformats it (then drop it from the list).
#  - clang-tidy (.clang-tidy) over the production sources (pc, serial,
#    doorlib, the doors, tools; not the tests), from the compile commands of
#    a configured build, in parallel.
# Usage: check_style.sh BUILD_DIR   (JOBS: how many at once; all processors)
#        check_style.sh --pending   lists the files clang-format would change
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
format=clang-format-14
tidy=clang-tidy-14
jobs=${JOBS:-$(nproc)}

cxx_files() { find pc serial doorlib uldesc diztidy tools tests bench fuzz -name '*.cpp' -o -name '*.h' | sort; }
needs_format() { ! "$format" --dry-run --Werror "$1" >/dev/null 2>&1; }
export -f needs_format
export format

if [[ ${1:-} == --pending ]]; then
  cxx_files | xargs -P "$jobs" -I{} bash -c 'needs_format {} && echo {}' | sort
  exit 0
fi
build=${1:?usage: check_style.sh BUILD_DIR}
[[ -f $build/compile_commands.json ]] || { echo "check_style: no $build/compile_commands.json" >&2; exit 1; }

status=0
pending=$(grep -v '^#' tools/format_pending.txt)
while read -r file; do
  grep -qxF "$file" <<<"$pending" && continue
  if needs_format "$file"; then
    "$format" --dry-run "$file" 2>&1 | head -20 || true  # head may cut the report short
    status=1
  fi
done < <(cxx_files)
((status == 0)) || echo "check_style: reformat with: $format -i FILE" >&2

# The compiler's own flags include GCC-only warnings clang does not know.
find pc serial doorlib uldesc diztidy tools -name '*.cpp' -not -path '*/tests/*' | sort |
  xargs -P "$jobs" -n 2 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
  >"$build/clang-tidy.log" 2>&1 || { grep -E 'error:|warning:' -A3 "$build/clang-tidy.log"; status=1; }
exit "$status"
