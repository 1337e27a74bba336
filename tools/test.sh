#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the unit
# and whole-program tests and the style checks (clang-format, clang-tidy),
# then the unit tests once more in a release build (the optimiser's
# warnings, code that only fails optimised) and under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every
# fuzz target (its kept regression inputs, then a few seconds seeded from its
# corpus).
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

bash "$here/tools/fuzz.sh" short 3
