#!/usr/bin/env bash
# The main job: installs what is missing, builds with the gcc preset and
# renders examples/default.mi with nqpreview; prints the picture's path.
# Extra arguments go to nqpreview (e.g. -W 1280 -H 960 -s 64).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset gcc >/dev/null
cmake --build --preset gcc --target nqpreview -j "$(nproc)"
mkdir -p out
build/gcc/preview/nqpreview examples/default.mi -o out/default.png "$@"
echo "$(pwd)/out/default.png"
