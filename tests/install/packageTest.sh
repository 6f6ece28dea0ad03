#!/usr/bin/env bash
# The packages cpack makes from the install rules: a .deb with its library
# dependencies found and a .tar.gz, each holding the same files as
# cmake --install puts into a prefix. The .deb passes lintian with no error
# or warning, its changelog names its version and maintainer, and installed
# by dpkg into a throw-away root (never the real system) it renders an
# example, answers --version, has its manual page read by man, and its
# removal leaves nothing; the unpacked .tar.gz renders too.
#
#   packageTest.sh CMAKE CPACK BUILD_DIR
set -euo pipefail

fail() {
  echo "package test: $*" >&2
  exit 1
}

# The files (and links) under a folder, one relative path a line, sorted.
files_under() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

cmake=$1
cpack=$2
build=$(realpath "$3")
command -v lintian >/dev/null || fail "lintian is not installed (tools/setup.sh installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) ||
  fail "cpack failed"
debs=("$work"/out/*.deb)
archives=("$work"/out/*.tar.gz)
[[ -f ${debs[0]} && -f ${archives[0]} ]] || fail "no .deb and .tar.gz in $(ls "$work/out")"
deb=${debs[0]}

# One layout for all three: the installed prefix, the archive's top folder
# and the .deb's /usr.
"$cmake" --install "$build" --prefix "$work/installed" --strip >/dev/null
files_under "$work/installed" >"$work/installed.txt"
mkdir "$work/unpacked" "$work/deb"
tar -xzf "${archives[0]}" -C "$work/unpacked"
root=("$work"/unpacked/*)
files_under "${root[0]}" >"$work/archive.txt"
dpkg-deb -x "$deb" "$work/deb"
[[ -z $(ls -A "$work/deb" | grep -vx usr) ]] || fail "the .deb holds more than /usr: $(ls "$work/deb")"
files_under "$work/deb/usr" >"$work/deb.txt"
diff "$work/installed.txt" "$work/archive.txt" >&2 ||
  fail "the .tar.gz holds other files than cmake --install (< install, > archive)"
diff "$work/installed.txt" "$work/deb.txt" >&2 ||
  fail "the .deb holds other files than cmake --install (< install, > .deb)"

files=(bin/nqpreview
  lib/nq_rampReflection/nq_rampReflection.so lib/nq_rampReflection/nq_rampReflection.mi
  share/nq_rampReflection/helperShaders.mi share/nq_rampReflection/examples/default.mi
  share/man/man1/nqpreview.1.gz
  share/doc/nq-rampreflection/copyright share/doc/nq-rampreflection/changelog.gz)
for file in "${files[@]}"; do
  grep -qxF "$file" "$work/installed.txt" || fail "the installation holds no $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libembree* ]] || fail "the .deb names no library it needs: $depends"
dpkg-deb -I "$deb" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(postinst|postrm|preinst|prerm)' &&
  fail "the .deb has maintainer scripts: $(dpkg-deb -I "$deb")"

# lintian: no error and no warning; the overrides shipped in the package
# all still needed (an unused one is only an info).
lint=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) ||
  fail "lintian finds faults in the .deb: $lint"
grep -q unused-override <<<"$lint" && fail "lintian: an override is no longer needed: $lint"

changelog=$work/changelog
zcat "$work/deb/usr/share/doc/nq-rampreflection/changelog.gz" >"$changelog"
for field in Version Maintainer; do
  [[ $(dpkg-parsechangelog -l "$changelog" -S "$field") == $(dpkg-deb -f "$deb" "$field") ]] ||
    fail "the changelog's latest $field is not the package's: $(dpkg-parsechangelog -l "$changelog")"
done

# dpkg into a throw-away root, whose database knows none of the libraries
# the package depends on: they are on this system, so the check is forced.
target=$work/root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
: >"$target/var/lib/dpkg/status"
dpkg_in_target=(dpkg --root="$target" --log=/dev/null --force-not-root)
"${dpkg_in_target[@]}" --force-depends -i "$deb" >"$work/dpkg.txt" 2>&1 ||
  fail "dpkg -i failed: $(cat "$work/dpkg.txt")"
nqpreview=$target/usr/bin/nqpreview
versions=$("$nqpreview" --version) || fail "--version failed: $versions"
[[ $versions == *"library $target/usr/lib/nq_rampReflection/nq_rampReflection.so: version 1" ]] ||
  fail "--version does not report the installed library: $versions"
(cd "$work" && "$nqpreview" "$target/usr/share/nq_rampReflection/examples/glossy.mi" \
  -o glossy.png -W 32 -H 24 -s 1 -q) || fail "the installed nqpreview does not render glossy.mi"
page=$(LC_ALL=C.UTF-8 MANPATH=$target/usr/share/man MANWIDTH=80 man --warnings -P cat nqpreview 2>"$work/man.txt") ||
  fail "man nqpreview failed: $(cat "$work/man.txt")"
[[ ! -s $work/man.txt ]] || fail "man nqpreview warns: $(cat "$work/man.txt")"
grep -q -- '--version' <<<"$page" || fail "the manual page has no --version: $page"
"${dpkg_in_target[@]}" -r nq-rampreflection >"$work/dpkg.txt" 2>&1 ||
  fail "dpkg -r failed: $(cat "$work/dpkg.txt")"
left=$(cd "$target" && find . -path ./var -prune -o ! -name . -print)
[[ -z $left ]] || fail "dpkg -r left files behind: $left"

(cd "$work" && "${root[0]}/bin/nqpreview" "${root[0]}/share/nq_rampReflection/examples/default.mi" \
  -o default.png -W 32 -H 24 -s 1 -q) || fail "the unpacked nqpreview does not render"
echo "package test: $(basename "$deb") and $(basename "${archives[0]}") hold the installation"
