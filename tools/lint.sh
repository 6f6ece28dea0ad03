#!/usr/bin/env bash
# Lint: the live page's JavaScript and its unit tests through eslint (the
# root .eslintrc.json) and the browser test's Python through flake8 (the
# root .flake8); then
# clang-format (the root .clang-format) and clang-tidy (the root .clang-tidy)
# over the project's own C++ sources; clang-tidy reads the compile commands
# of a configured build. Every finding is an error.
#
#   tools/lint.sh [BUILD_DIR]    default build/clang
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/clang}
folders='host|shader|ramp|reflection|decl|preview|tests|bench|fuzz'

echo "== lint: eslint" >&2
# Debian's eslint loads its modules from Debian's folder, which a Node.js
# not built by Debian (NodeSource's, say) does not search by itself. The
# page's modules and their tests under Node (*.mjs) alike.
git ls-files '*.js' '*.mjs' | NODE_PATH=/usr/share/nodejs xargs eslint --max-warnings 0

echo "== lint: flake8" >&2
git ls-files '*.py' | xargs flake8

echo "== lint: clang-format" >&2
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== lint: clang-tidy" >&2
if [[ ! -f $build/compile_commands.json ]]; then
  echo "lint: no $build/compile_commands.json; configure that build first" >&2
  exit 1
fi
# The translation units of the tree's own folders, not the build's.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "^$(pwd)/($folders)/" >"$log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error):' | sort -u >&2 || cat "$log" >&2
  echo "lint: clang-tidy has findings" >&2
  exit 1
fi
