#!/usr/bin/env bash
# The package's copyright file read as lintian reads a Debian source
# package's: its machine-readable (DEP-5) checks, the fields, the licence
# paragraphs and every file pattern against the real source tree, must give
# not a single tag, pedantic ones included.
#   tests/dist/check_copyright.sh COPYRIGHT SOURCE_DIR
set -euo pipefail
copyright=$(realpath "$1")
src=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/cmux-demo-1.0.0
mkdir -p "$tree/debian/source"
(cd "$src" && find . \( -name .git -o -path './build*' -o -path './fuzz-corpus*' \) -prune -o -type f -print0 |
  xargs -0 cp --parents -t "$tree")
cp "$copyright" "$tree/debian/copyright"
echo '3.0 (native)' >"$tree/debian/source/format"
cat >"$tree/debian/control" <<'CONTROL'
Source: cmux-demo
Section: comm
Priority: optional
Maintainer: cmux-demo authors <maintainers@example.org>
Standards-Version: 4.6.2

Package: cmux-demo
Architecture: any
Description: the copyright file's check only
 A source package made to let lintian read the copyright file.
CONTROL
printf 'cmux-demo (1.0.0) unstable; urgency=low\n\n  * The copyright check.\n\n -- cmux-demo authors <maintainers@example.org>  Sun, 03 Jan 2027 00:00:00 +0000\n' \
  >"$tree/debian/changelog"
(cd "$tmp" && dpkg-source -b cmux-demo-1.0.0 >/dev/null 2>&1)
tags=$(lintian --check-part debian/copyright,debian/copyright/dep5 --display-info --display-experimental --pedantic \
  --tag-display-limit 0 "$tmp"/cmux-demo_1.0.0.dsc 2>&1 | grep -v 'running with root privileges' || true)
if [ -n "$tags" ]; then
  echo "$tags"
  exit 1
fi
echo "$(basename "$copyright"): clean under lintian's DEP-5 checks"
