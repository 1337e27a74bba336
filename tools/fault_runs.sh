#!/bin/sh
# The long fault runs: every flow of both doors over a real line, the caller
# hanging up or the door killed with SIGKILL at random moments (after the
# caller's last answer, while the door writes; or just after a hang-up, while
# it writes the caller record back), RUNS runs in all (default 1000) with
# JOBS at once (default 8). Flows include a 100-line description, files of
# two names and a caller record in a folder the door cannot write. Prints a
# table and every run that left a torn or wrong file, or a file the next run
# did not remove; exit code 1 when there was one.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target fault_runs >/dev/null
exec build/tests/fault_runs --runs "${RUNS:-1000}" --jobs "${JOBS:-8}" --seed "${SEED:-1}" "$@"
