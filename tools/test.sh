#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds each
# configuration with only the targets its stage runs (the target lists are
# the build presets' in CMakePresets.json), none of them twice:
#
#   gcc        every target, warnings as errors; the whole suite, the stack
#              check of the library among it; every benchmark once, briefly
#   clang      the library and what tests it alone (preset clang-library:
#              its results, ELF facts, no allocation, stack use, many
#              threads); the configuration's compile commands, which name
#              every target, for the lint step (clang-format, clang-tidy)
#   gcc-debug  the shader's tests against an unoptimised build: the shader
#              gives the same result bits at any optimisation level, since
#              it spells out its float steps
#
# then the stress stage (tools/stress.sh), where clang builds and runs the
# whole suite under the sanitizers, and the benchmarks and fuzz targets too,
# so that clang also compiles every target with warnings as errors.
#
#   JOBS   parallel jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

stage() { echo "== $*" >&2; }

# Every benchmark binary of a build once, briefly, so that a broken benchmark
# fails the test command; a binary without a brief run here fails it too, so
# that none is left out. The output goes to a log, shown on a failure.
run_benchmarks_once() {
  local log
  log=$(mktemp)
  for binary in "$1"/bench/*; do
    [[ -f $binary && -x $binary ]] || continue
    local name
    name=$(basename "$binary")
    echo "-- $name" >&2
    local status=0
    case $name in
      # Google Benchmark: one iteration of each case.
      nq_bench | nq_reader_bench) "$binary" --benchmark_min_time=0 >"$log" 2>&1 || status=$? ;;
      # One edit of each kind per stage and thread count, on a small mesh.
      nq_live_bench) "$binary" 1 40 >"$log" 2>&1 || status=$? ;;
      # Two edits of each kind on a small image, with all threads and two.
      nq_reshade_bench)
        for edit in ramp roughness; do
          for threads in 0 2; do
            "$binary" "$edit" "$threads" 64 48 2 >>"$log" 2>&1 || status=$?
          done
        done
        ;;
      # Small polygons and a small sphere.
      nq_mesh_bench) "$binary" --brief >"$log" 2>&1 || status=$? ;;
      # One call of each path.
      nq_path_driver)
        for path in $("$binary" --list); do
          "$binary" "$path" 1 >>"$log" 2>&1 || status=$?
        done
        ;;
      *)
        echo "$name has no brief run in tools/test.sh: add one" >&2
        status=1
        ;;
    esac
    if ((status != 0)); then
      cat "$log" >&2
      echo "$name failed" >&2
      rm -f "$log"
      return 1
    fi
  done
  rm -f "$log"
}

stage "gcc: every target, the whole suite"
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs"
ctest --preset gcc -j "$jobs"
stage "gcc: every benchmark once"
run_benchmarks_once build/gcc

stage "clang: the library and its own tests"
cmake --preset clang >/dev/null
cmake --build --preset clang-library -j "$jobs"
ctest --preset clang-library -j "$jobs"
# clang-tidy reads the clang configuration's compile commands.
bash tools/lint.sh build/clang

stage "gcc-debug: the shader's tests"
cmake --preset gcc-debug >/dev/null
cmake --build --preset gcc-debug -j "$jobs"
ctest --preset gcc-debug -j "$jobs"

bash tools/stress.sh
