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
(cd "$here/build" && ctest --output-on-failure -j "$jobs")
bash "$here/tools/check_style.sh" "$here/build"

cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORS_WERROR=ON
cmake --build "$here/build-release" -j "$jobs"
(cd "$here/build-release" && ctest -L unit --output-on-failure -j "$jobs")

cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOORS_WERROR=ON \
      -DDOORS_SANITIZE=ON -DDOORS_BENCHMARKS=OFF
cmake --build "$here/build-sanitize" -j "$jobs"
(cd "$here/build-sanitize" && ctest -L unit --output-on-failure -j "$jobs")
# The whole-program tests under the sanitizers too. The harness hands these
# settings to every program it starts: a report ends the program with exit
# code 86 (which fails its test) and is written to a file in $reports, and
# any file there fails the run.
reports="$here/build-sanitize/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
(cd "$here/build-sanitize" &&
  ASAN_OPTIONS="halt_on_error=1:exitcode=86:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan" \
  ctest -L program --output-on-failure -j "$jobs") || status=1
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/* >&2
  echo "test.sh: sanitizer reports above (in $reports)" >&2
  status=1
fi
((status == 0))

bash "$here/tools/fuzz.sh" short 3
