#!/usr/bin/env bash
# The packages cpack makes from the install rules: a .deb with its library
# dependencies found and a .tar.gz, each holding nqpreview, what it reads
# and the shader library; the unpacked .tar.gz renders the default scene.
#
#   packageTest.sh CPACK BUILD_DIR
set -euo pipefail

fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack=$1
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) ||
  fail "cpack failed"
debs=("$work"/out/*.deb)
archives=("$work"/out/*.tar.gz)
[[ -f ${debs[0]} && -f ${archives[0]} ]] || fail "no .deb and .tar.gz in $(ls "$work/out")"

files=(bin/nqpreview share/nq_rampReflection/helperShaders.mi
  share/nq_rampReflection/examples/default.mi
  lib/nq_rampReflection/nq_rampReflection.so lib/nq_rampReflection/nq_rampReflection.mi)
listing=$(dpkg-deb -c "${debs[0]}")
for file in "${files[@]}"; do
  grep -qE " \./usr/$file\$" <<<"$listing" || fail "the .deb holds no /usr/$file"
done
depends=$(dpkg-deb -f "${debs[0]}" Depends)
[[ $depends == *libembree* ]] || fail "the .deb names no library it needs: $depends"

listing=$(tar -tzf "${archives[0]}")
for file in "${files[@]}"; do
  grep -qE "^[^/]+/$file\$" <<<"$listing" || fail "the .tar.gz holds no $file"
done
mkdir "$work/unpacked"
tar -xzf "${archives[0]}" -C "$work/unpacked"
root=("$work"/unpacked/*)
(cd "$work" && "${root[0]}/bin/nqpreview" "${root[0]}/share/nq_rampReflection/examples/default.mi" \
  -o default.png -W 32 -H 24 -s 1 -q) || fail "the unpacked nqpreview does not render"
echo "package test: $(basename "${debs[0]}") and $(basename "${archives[0]}") hold the installation"
