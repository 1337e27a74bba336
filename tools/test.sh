#!/usr/bin/env bash
# Builds everything and runs every test: the unit and whole-program tests,
# then the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target (its
# kept regression inputs, then a few seconds seeded from its corpus).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DDOORS_SANITIZE=ON -DDOORS_BENCHMARKS=OFF
cmake --build "$here/build-sanitize" -j "$jobs"
(cd "$here/build-sanitize" && ctest -L unit --output-on-failure -j "$jobs")

bash "$here/tools/fuzz.sh" short 3
