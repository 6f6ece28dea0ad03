#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds with gcc and with
# clang (warnings are errors in both), lints (clang-format and clang-tidy),
# runs every test against each build, the shader's tests against an
# unoptimised build, then the stress stage.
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
# clang-tidy reads the clang build's compile commands.
bash tools/lint.sh build/clang
# The shader gives the same result bits at any optimisation level, since it
# spells out its float steps: its tests again, against an unoptimised build.
echo "== gcc-debug, shader tests" >&2
cmake --preset gcc-debug >/dev/null
cmake --build --preset gcc-debug -j "$jobs" --target nq_shader_tests nq_abi_tests
build/gcc-debug/tests/shader/nq_shader_tests --gtest_brief=1
build/gcc-debug/tests/shader/nq_abi_tests --gtest_brief=1
bash tools/stress.sh
