#!/usr/bin/env bash
# Instructions per shader call spent in the library's own code, path by path,
# counted by callgrind (the same on every run, unlike timings). The driver
# (nq_path_driver) runs CALLS calls of a path; callgrind collects only inside
# its call loop, and only the costs of code in nq_rampReflection.so are
# summed: the scripted host's functions, which the shader calls, are left
# out, as is everything before the loop (loading, symbol binding).
#
# Then the sweep that places the switch from the key-by-key scan to the scan
# in lanes (kKeysForLanes in ramp/evaluateRamp.h): rampOnly with 1 to 64 keys,
# sorted and shuffled, by a build that scans key by key at every count, one
# that scans in lanes from 4 keys (a whole block) on, and the library as it
# is. A count where the library costs more than the key-by-key scan is
# marked "dearer" and makes the script fail.
#
# Each compiler gets builds of its own, optimised as the gcc and clang
# presets are, with DWARF 4 debug information, which this valgrind reads.
#
#   bench/instructions.sh [gcc|clang]    default gcc; CALLS=1000 calls per path,
#                                        JOBS (default nproc) callgrind runs at once
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${1:-gcc}
case $compiler in
  gcc) cxx=g++ ;;
  clang) cxx=clang++ ;;
  *) echo "usage: $0 [gcc|clang]" >&2; exit 2 ;;
esac
calls=${CALLS:-1000}
jobs=${JOBS:-$(nproc)}
library=nq_rampReflection.so
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# build NAME [KEYS_FOR_LANES]: the path driver and the library, in
# build/instructions-<compiler>[-NAME]; prints the driver's path.
build() {
  local dir=build/instructions-$compiler${1:+-$1}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-gdwarf-4 -DNQ_BUILD_TESTS=OFF -DNQ_BUILD_PREVIEW=OFF \
    -DNQ_KEYS_FOR_LANES="${2:-}" >/dev/null
  cmake --build "$dir" --target nq_path_driver >/dev/null
  echo "$dir/bench/nq_path_driver"
}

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

# count DRIVER PATH TAG: "TAG PATH library/call with-host/call" into $out/TAG.PATH.
count() {
  local driver=$1 path=$2 tag=$3
  local file=$out/$tag.$path.callgrind
  valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect=nq_driver_calls \
    "$driver" "$path" "$calls" 2>/dev/null
  local inLibrary everything
  inLibrary=$(self_cost_in "$library" "$file")
  everything=$(awk '/^summary:/ { print $2 }' "$file")
  awk -v path="$path" -v lib="$inLibrary" -v all="$everything" -v n="$calls" \
    'BEGIN { printf "%.1f %.1f\n", lib / n, all / n }' >"$out/$tag.$path"
  rm -f "$file"
}
export -f count self_cost_in
export out calls library

now=$(build "")
scalar=$(build scalar 2147483647)
lanes=$(build lanes 4)

paths=(rampOnly1 rampOnly2 rampOnly8 rampOnly32 rampOnly128 rampOnly1024 mirror glossy8 glossy64
       shadow black attachedMirror)
{
  for path in "${paths[@]}"; do echo "$now $path now"; done
  for keys in $(seq 1 64); do
    for order in "" shuffled; do
      echo "$now rampOnly$keys$order now"
      echo "$scalar rampOnly$keys$order scalar"
      ((keys < 4)) || echo "$lanes rampOnly$keys$order lanes"
    done
  done
} | xargs -P "$jobs" -L 1 bash -c 'count "$@"' count

printf '%-16s %14s %14s\n' path "library/call" "with host/call"
for path in "${paths[@]}"; do
  read -r lib all <"$out/now.$path"
  printf '%-16s %14s %14s\n' "$path" "$lib" "$all"
done

# Library instructions per call, whole numbers: the sweep's rows.
cost() { [[ -f $out/$1.$2 ]] && awk '{ printf "%d", $1 + 0.5 }' "$out/$1.$2" || echo -; }
echo
echo "rampOnly, library instructions per call ($compiler)"
printf '%4s | %7s %7s %7s | %7s %7s %7s\n' keys "sorted:" lanes now "shuffled:" lanes now
printf '%4s | %7s %7s %7s | %7s %7s %7s\n' "" "by key" "" "" "by key" "" ""
dearer=0
for keys in $(seq 1 64); do
  row=()
  mark=""
  for order in "" shuffled; do
    path=rampOnly$keys$order
    byKey=$(cost scalar "$path")
    row+=("$byKey" "$(cost lanes "$path")" "$(cost now "$path")")
    if (($(cost now "$path") > byKey)); then
      mark=" dearer"
      dearer=1
    fi
  done
  printf '%4d | %7s %7s %7s | %7s %7s %7s%s\n' "$keys" "${row[@]}" "$mark"
done
if ((dearer)); then
  echo "the library costs more than the key-by-key scan where marked" >&2
  exit 1
fi
