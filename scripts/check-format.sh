#!/usr/bin/env bash
# Checks that the project's own C++ files are laid out as clang-format lays
# them out by .clang-format (Debian 12's clang-format, version 14: another
# version may lay out a few lines otherwise).
#   scripts/check-format.sh        names each file it would change and fails if any
#   scripts/check-format.sh --fix  formats them in place
# CLANG_FORMAT names another clang-format program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
format=${CLANG_FORMAT:-clang-format}
case "${1:-}" in
  "") fix=no ;;
  --fix) fix=yes ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

# The files git keeps or would keep (build folders, with the toolkit's
# generated sources, are ignored); outside a clone, those of the source folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
    while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  mapfile -t files < <(find bench driver fuzz link platform sim tests window \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
version=$("$format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$version" != 14 ]; then
  echo "note: $format is version $version; .clang-format is chosen for version 14" >&2
fi

if [ "$fix" = yes ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$format" --style=file -i
  exit 0
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# One process, so that the diagnostics of two files do not interleave.
if "$format" --style=file --dry-run -Werror "${files[@]}" 2>"$report"; then
  echo "format: ${#files[@]} files as clang-format lays them out"
  exit 0
fi
# Each place is a diagnostic of three lines; the first few show what differs.
head -n 30 "$report" >&2
mapfile -t changed < <(sed -n 's/^\([^:]*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error:.*/\1/p' "$report" | sort -u)
echo "format: ${#changed[@]} of ${#files[@]} files differ from clang-format's layout" \
  "(scripts/check-format.sh --fix formats them):" >&2
printf '  %s\n' "${changed[@]}" >&2
exit 1
