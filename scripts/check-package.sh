#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it the way a
# distribution would: lintian, desktop-file-validate, appstreamcli, mandoc
# and man on what it installs. Then it unpacks the package into a scratch
# root and runs the programs from there (tests/dist/run_installed.py).
#
#   scripts/check-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
deb="$build/package/cmux-demo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb" >&2; exit 1; }
echo "$(basename "$deb"): $(dpkg-deb --field "$deb" Depends)"

# The dependencies dpkg-shlibdeps computed must be met here, where the
# programs are about to run from the unpacked package.
IFS=',' read -ra depends <<<"$(dpkg-deb --field "$deb" Depends)"
for d in "${depends[@]}"; do
    read -r name op want <<<"$(echo "$d" | tr -d '()')"
    have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
    if [ -z "$have" ] || { [ -n "${op:-}" ] && ! dpkg --compare-versions "$have" "$op" "$want"; }; then
        echo "dependency not met: $d (installed: ${have:-none})" >&2
        exit 1
    fi
done

lintian --fail-on error "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
usr=$root/usr

# These pass with a word of any kind counted as a failure.
quiet() {
    local out
    out=$("$@" 2>&1) || { echo "$out"; return 1; }
    [ -z "$out" ] || { echo "$*:"; echo "$out"; return 1; }
}
quiet desktop-file-validate "$usr/share/applications/cmux-demo.desktop"
appstreamcli validate --no-net "$usr"/share/metainfo/*.metainfo.xml
for page in "$usr"/share/man/man1/*.1.gz; do
    quiet mandoc -T lint -W style "$page"
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null | { ! grep .; }
done

python3 "$here/tests/dist/run_installed.py" --prefix "$usr" --version "$version"
