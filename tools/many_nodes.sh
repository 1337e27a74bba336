#!/bin/sh
# Many nodes at once, each uldesc with its own caller on a real line: first
# NODES (default 100) answering Private or Yes at the same moment (every door
# must end and the hold list hold each private description once and whole),
# then WAITING (default 250) waiting for their callers, with their CPU share
# over SECONDS (default 10) and their memory.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target many_nodes >/dev/null
ulimit -n 4096 2>/dev/null || true
build/tests/many_nodes private "${NODES:-100}"
build/tests/many_nodes idle "${WAITING:-250}" "${SECONDS_MEASURED:-10}"
