#!/usr/bin/env bash
# The live page: installs what is missing, builds nqpreview with the gcc
# preset and serves SCENE.mi (examples/default.mi by default) on
# 127.0.0.1:8765; prints the page's URL and serves until Ctrl-C.
# Extra arguments go to nqpreview (e.g. --port 0, --object torus, -W 320 -H 240).
set -euo pipefail
cd "$(dirname "$0")/.."
scene=examples/default.mi
if [[ $# -gt 0 && $1 != -* ]]; then
  scene=$1
  shift
fi
bash tools/setup.sh
cmake --preset gcc >/dev/null
cmake --build --preset gcc --target nqpreview -j "$(nproc)" >&2
exec build/gcc/preview/nqpreview --serve "$scene" "$@"
