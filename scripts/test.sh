#!/usr/bin/env bash
# Builds and runs every test: the normal build, its Debian package checked
# and run from a scratch root, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzzers (receive path, display) for a
# bounded time. Any failure or sanitizer report fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${FUZZ_SECONDS:-60}
"$here/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-300000}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

echo "== build and test"
cmake -S "$here" --preset default >/dev/null
cmake --build "$here/build"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

echo "== build the Debian package, check it, run it from a scratch root"
"$here/scripts/check-package.sh" "$here/build"

echo "== Windows: both programs from the same sources, their tests under Wine"
"$here/scripts/build-windows.sh" --tests
"$here/tests/win32/run.sh" "$here/build-windows/x86_64" "$here/build-windows/i686" "$here/build/sim/cmux-modem-sim"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" --preset asan >/dev/null
cmake --build "$here/build-asan"
ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"

echo "== fuzz the receive path and the display for ${fuzz_seconds} s"
"$here/fuzz/run.sh" "$here/build-fuzz" "$fuzz_seconds"
