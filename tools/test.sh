#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds with gcc and with
# clang (warnings are errors in both) and runs every test against each build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
for preset in gcc clang; do
  echo "== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
if [[ -f tools/stress.sh ]]; then
  bash tools/stress.sh
fi
