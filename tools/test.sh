#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the unit
# and whole-program tests and the style checks (clang-format, clang-tidy),
# then the unit tests once more in a release build (the optimiser's
# warnings, code that only fails optimised), the unit and whole-program
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# run of every fuzz target (its kept regression inputs, then a few seconds
# seeded from its corpus).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOORS_WERROR=ON
cmake --build "$here/build" -j "$jobs"
# The style checks run beside the tests, which mostly wait on their programs.
bash "$here/tools/check_style.sh" "$here/build" >"$here/build/check_style.log" 2>&1 &
style=$!
(cd "$here/build" && ctest --output-on-failure -j "$jobs")
wait "$style" || { cat "$here/build/check_style.log" >&2; exit 1; }

cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORS_WERROR=ON
cmake --build "$here/build-release" -j "$jobs"
(cd "$here/build-release" && ctest -L unit --output-on-failure -j "$jobs")

cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOORS_WERROR=ON \
      -DDOORS_SANITIZE=ON -DDOORS_BENCHMARKS=OFF
cmake --build "$here/build-sanitize" -j "$jobs"
# The unit and whole-program tests, in one run beside the fuzz run (one
# target at a time; the whole-program tests mostly wait). The harness hands
# these settings to every program it starts: a report ends the program with
# exit code 86 (which fails its test), and AddressSanitizer's go to files in
# $reports, any of which fails the run.
reports="$here/build-sanitize/sanitizer-reports"
sanitized_tests() {
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  (cd "$here/build-sanitize" &&
    ASAN_OPTIONS="halt_on_error=1:exitcode=86:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86" \
    ctest -L 'unit|program' --output-on-failure -j "$jobs") || status=1
  # A program killed (SIGKILL, as the fault runs do at any moment) while
  # LeakSanitizer stops its threads at its exit leaves a file that says only
  # that the threads' registers could not be read: no finding about the code.
  local report
  for report in "$reports"/*; do
    [[ -f $report ]] || continue
    if ! grep -qvE '^==[0-9]+==Unable to get registers from thread [0-9]+\.$' "$report"; then
      echo "test.sh: $(basename "$report"): a program killed during its leak check (no finding)"
      rm -f "$report"
    fi
  done
  if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    echo "test.sh: sanitizer reports above (in $reports)"
    status=1
  fi
  return "$status"
}
sanitized_tests >"$here/build-sanitize/tests.log" 2>&1 &
sanitized=$!

bash "$here/tools/fuzz.sh" short 3
wait "$sanitized" || { cat "$here/build-sanitize/tests.log" >&2; exit 1; }
