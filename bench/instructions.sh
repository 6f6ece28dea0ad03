#!/usr/bin/env bash
# Instructions per shader call spent in the library's own code, path by path,
# counted by callgrind (the same on every run, unlike timings). The driver
# (nq_path_driver) runs CALLS calls of a path; callgrind collects only inside
# its call loop, and only the costs of code in nq_rampReflection.so are
# summed: the scripted host's functions, which the shader calls, are left
# out, as is everything before the loop (loading, symbol binding).
#
# Each compiler gets a build of its own, optimised as the gcc and clang
# presets are, with DWARF 4 debug information, which this valgrind reads.
#
#   bench/instructions.sh [gcc|clang]    default gcc; CALLS=1000 calls per path
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${1:-gcc}
case $compiler in
  gcc) cxx=g++ ;;
  clang) cxx=clang++ ;;
  *) echo "usage: $0 [gcc|clang]" >&2; exit 2 ;;
esac
calls=${CALLS:-1000}
build=build/instructions-$compiler
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null
cmake --build "$build" --target nq_path_driver >/dev/null
driver=$build/bench/nq_path_driver
library=nq_rampReflection.so
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Self cost per object from a callgrind output file: cost lines count for the
# object of the function they are in; the line after calls= is the callee's
# inclusive cost and is skipped. Objects may be named once and then referred
# to by number.
self_cost_in() {
  awk -v object="$1" '
    function name(field,   id) {
      if (match(field, /^\([0-9]+\)/)) {
        id = substr(field, RSTART, RLENGTH)
        rest = substr(field, RLENGTH + 1)
        sub(/^ /, "", rest)
        if (rest != "") names[id] = rest
        return names[id]
      }
      return field
    }
    /^ob=/ { current = name(substr($0, 4)); next }
    /^cob=/ { name(substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      if (index(current, object) > 0) total += $2
      next
    }
    END { printf "%d\n", total }
  ' "$2"
}

printf '%-16s %14s %14s\n' path "library/call" "with host/call"
for path in rampOnly1 rampOnly2 rampOnly8 rampOnly32 rampOnly128 rampOnly1024 mirror glossy8 glossy64 shadow black \
            attachedMirror; do
  file=$out/$path.callgrind
  valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect=nq_driver_calls \
    "$driver" "$path" "$calls" 2>/dev/null
  inLibrary=$(self_cost_in "$library" "$file")
  everything=$(awk '/^summary:/ { print $2 }' "$file")
  awk -v path="$path" -v lib="$inLibrary" -v all="$everything" -v n="$calls" \
    'BEGIN { printf "%-16s %14.1f %14.1f\n", path, lib / n, all / n }'
done
