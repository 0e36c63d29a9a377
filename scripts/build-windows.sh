#!/usr/bin/env bash
# Builds the Windows program from the same sources with Debian's mingw-w64:
#   build-windows/x86_64/cmux-demo.exe  64-bit, for current Windows
#   build-windows/i686/cmux-demo.exe    32-bit, for old 32-bit Windows
# Both are linked statically and need no DLL beyond those of Windows.
# With --tests the suites that run under Wine are built as well.
# CMUX_WERROR=ON (as the test command sets it) makes warnings in the
# project's own code errors.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tests=no
if [ "${1:-}" = "--tests" ]; then tests=yes; fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
for arch in x86_64 i686; do
  dir="$here/build-windows/$arch"
  targets=(cmux-demo)
  # The 32-bit suites too: where this machine runs no 32-bit code, the
  # virtual machine of tests/guest runs them.
  if [ "$tests" = yes ]; then
    targets+=(cmux_win_tests)
  fi
  cmake -S "$here" --preset "windows-$arch" "${launcher[@]}" -DCMUX_WERROR="${CMUX_WERROR:-OFF}" >/dev/null
  cmake --build "$dir" --target "${targets[@]}"
  echo "built $dir/cmux-demo.exe"
done
