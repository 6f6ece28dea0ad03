#!/usr/bin/env bash
# nqpreview as installed, away from the trees it was built from: installed
# by cmake --install into a temporary prefix (stripped, as the packages
# are), the installation moved to another folder, and its binary checked to
# name no path of the source or build tree. Then, with both trees covered by
# empty folders in a mount namespace of its own (where the system allows
# one), in a working folder of its own and with an empty environment, it
# reports its versions, has its manual page read by man, renders the
# default scene and serves the live page from the installed files alone, and
# stops on SIGTERM.
#
#   installTest.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail

fail() {
  echo "install test: $*" >&2
  exit 1
}

# The part that runs where the trees are out of reach: PREFIX WORK.
run_installed() {
  local prefix=$1 work=$2
  local nqpreview=$prefix/bin/nqpreview
  local scene=$prefix/share/nq_rampReflection/examples/default.mi
  local library=$prefix/lib/nq_rampReflection/nq_rampReflection.so
  local clean=(env -i PATH=/usr/bin:/bin HOME="$work")
  mkdir -p "$work/run"
  cd "$work/run"

  # Read whole first: grep -q stops reading at the match, and nqpreview
  # would then end on SIGPIPE.
  local help
  help=$("${clean[@]}" "$nqpreview" --help) || fail "--help failed"
  grep -qF "=$library" <<<"$help" ||
    fail "--help does not name the installed library as the default"
  local versions
  versions=$("${clean[@]}" "$nqpreview" --version) || fail "--version failed: $versions"
  [[ $versions == *"library $library: version 1" ]] ||
    fail "--version does not report the installed library: $versions"
  local page
  page=$("${clean[@]}" LC_ALL=C MANPATH="$prefix/share/man" man -P cat nqpreview) ||
    fail "man finds no page for nqpreview in $prefix/share/man"
  [[ $page == "NQPREVIEW(1)"* ]] || fail "man shows another page for nqpreview: $page"
  "${clean[@]}" "$nqpreview" "$scene" -o default.png -W 64 -H 48 -s 1 -q ||
    fail "the installed nqpreview does not render the default scene"
  [[ $(head -c 4 default.png | od -An -tx1 | tr -d ' ') == 89504e47 ]] ||
    fail "default.png is not a PNG image"

  : >serve.out  # there before the server's first line, which is awaited below
  "${clean[@]}" "$nqpreview" --serve "$scene" --port 0 -W 32 -H 24 >>serve.out 2>serve.err &
  local server=$!
  local line=""
  for _ in $(seq 300); do
    line=$(head -n 1 serve.out)
    [[ -n $line ]] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  [[ $line =~ ^http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]+)$ ]] || {
    kill "$server" 2>/dev/null || true
    fail "--serve printed no URL line: '$line' $(cat serve.err)"
  }
  local port=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-NQ-Token: %s\r\nConnection: close\r\n\r\n' \
    "$port" "$token" >&3
  local answer
  answer=$(timeout 30 cat <&3 || true)
  exec 3<&-
  kill -TERM "$server"
  local status=0
  wait "$server" || status=$?
  [[ $answer == "HTTP/1.1 200"* ]] || fail "the status request was not answered 200: $answer"
  [[ $answer == *"\"$library\""* ]] ||
    fail "the server does not render with the installed library: $answer"
  ((status == 0)) || fail "--serve ended with status $status after SIGTERM: $(cat serve.err)"
}

if [[ ${1-} == --hidden ]]; then
  # In the mount namespace: cover the trees, then run.
  shift
  prefix=$1 work=$2
  shift 2
  for tree in "$@"; do
    if [[ -d $tree ]]; then mount -t tmpfs -o size=1m,mode=0555 none "$tree"; fi
  done
  for tree in "$@"; do
    [[ -z $(ls -A "$tree" 2>/dev/null) ]] || fail "$tree is still in reach"
  done
  run_installed "$prefix" "$work"
  exit 0
fi

cmake=$1
build=$(realpath "$2")
source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/installed" --strip >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved

# No string of the binary is a path into either tree as a program would
# open one: a whole string naming a file or folder there. Sanitized builds
# keep the names of source files (and lambdas' places in them) for their
# reports; those name .cpp and .h files, which nothing opens.
strings -a "$prefix/bin/nqpreview" >"$work/strings.txt"
awk -v source="$source" -v build="$build" '
  (index($0, source) == 1 || index($0, build) == 1) && $0 !~ /[ :()'"'"']/ &&
    $0 !~ /\.(cpp|h)$/' "$work/strings.txt" >"$work/tree-paths.txt"
[[ ! -s $work/tree-paths.txt ]] ||
  fail "the installed nqpreview names paths of the trees: $(head -n 5 "$work/tree-paths.txt")"

if unshare --mount --map-root-user true 2>/dev/null; then
  unshare --mount --map-root-user bash "$0" --hidden "$prefix" "$work" "$source" "$build"
else
  echo "install test: no mount namespace here; the trees stay in place, unnamed by the binary" >&2
  run_installed "$prefix" "$work"
fi
echo "install test: the installed nqpreview renders and serves from $prefix"
