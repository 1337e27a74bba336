#!/bin/sh
# Many nodes at once, each uldesc with its own caller on a real line: first
# NODES (default 100, at most 255: one BBS) answering Private or Yes at the
# same moment (every door must end and the hold list hold each private
# description once and whole), then WAITING (default 1000, in BBS trees of
# up to 255 nodes) waiting for their callers beside as many `cat`s and bare
# 20 ms poll loops, with the CPU in all, wake-ups a second and private
# memory of each group over SECONDS_MEASURED (default 10).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target many_nodes uldesc >/dev/null
ulimit -n 16384 2>/dev/null || true
build/tests/many_nodes private "${NODES:-100}"
build/tests/many_nodes idle "${WAITING:-1000}" "${SECONDS_MEASURED:-10}"
