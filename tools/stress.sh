#!/usr/bin/env bash
# The stress stage, with clang: the whole test suite under AddressSanitizer
# and UndefinedBehaviorSanitizer (halting on the first error; the build
# compiles the benchmarks too, which only it compiles with clang), the stress
# tests (label tsan: the shader's, the preview's, the HTTP layer's and the
# live server's) under ThreadSanitizer, the live server for 30 s under load
# on the gcc build, and a short run of each fuzz target on its seed corpus.
# (The stack-usage check of the library runs in the gcc and clang builds of
# tools/test.sh.)
#
#   tools/stress.sh                all of it, FUZZ_SECONDS (default 30) per fuzz target
#   tools/stress.sh fuzz [SECONDS] only the fuzz targets, SECONDS each (default 600)
#   JOBS                           parallel jobs (default: the number of cores)
#
# Inputs that the fuzzers find go to build/fuzz/corpus/<target> (the seeds in
# fuzz/corpus/<target> are only read); crashes to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1"

stage() { echo "== stress: $*" >&2; }

configure_and_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_fuzzers() {
  local seconds=$1
  stage "fuzz, ${seconds} s per target"
  configure_and_build fuzz
  mkdir -p build/fuzz/artifacts
  for target in shader scene_reader front_end live_document reshade http; do
    local work=build/fuzz/corpus/$target
    # The live document is fuzzed from the scene reader's seeds and words:
    # its input is a scene text too.
    local source=$target
    [[ $target == live_document ]] && source=scene_reader
    local dictionary=()
    [[ -f fuzz/$source.dict ]] && dictionary=(-dict="fuzz/$source.dict")
    # Scene texts get room for long lists and attachment chains (libFuzzer's
    # own limit is 4 KiB); one shader call's description needs no more.
    # HTTP requests get room for a few header lines and a body past the
    # target's lowered body limit; a chain of edited documents, for its
    # eight documents.
    local length=()
    case $target in
      shader) ;;
      http) length=(-max_len=65536) ;;
      reshade) length=(-max_len=32768) ;;
      *) length=(-max_len=1048576) ;;
    esac
    mkdir -p "$work"
    local log=build/fuzz/$target.log
    echo "-- nq_fuzz_$target (log: $log)" >&2
    if ! "build/fuzz/fuzz/nq_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
        "${dictionary[@]}" "${length[@]}" "$work" "fuzz/corpus/$source" >"$log" 2>&1; then
      tail -n 60 "$log" >&2
      echo "nq_fuzz_$target failed; the input is in build/fuzz/artifacts/" >&2
      return 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log" >&2 || true
  done
}

if [[ ${1:-} == fuzz ]]; then
  run_fuzzers "${2:-600}"
  exit 0
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer, whole test suite"
configure_and_build asan
ctest --preset asan -j "$jobs"

stage "ThreadSanitizer, stress, server and live tests"
configure_and_build tsan
ctest --preset tsan

# The live server on loopback for 30 s under long polls, WebSockets, editors,
# slow and idle clients, on the optimised gcc build (a sanitizer's allocator
# would be measured instead of the server's).
stage "live server under load, 30 s"
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs" --target nq_live_load
build/gcc/tests/stress/nq_live_load 30

run_fuzzers "${FUZZ_SECONDS:-30}"
