#!/usr/bin/env bash
# Builds and runs every test: the normal build, its Debian package checked
# and run from a scratch root, the Windows programs under Wine, both
# programs on real serial drivers and the 32-bit Windows program in a
# virtual machine (tests/guest), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzzers (receive path, display) for a
# bounded time. Any failure or sanitizer report fails the run, and so does a
# warning in the project's own code (CMUX_WERROR) or a C++ file that
# clang-format would lay out otherwise (scripts/check-format.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${FUZZ_SECONDS:-60}
"$here/scripts/install-deps.sh" --test
echo "== the layout of the C++ files"
"$here/scripts/check-format.sh"
echo "== what the run command installs on a fresh Debian 12, beside this command"
"$here/scripts/install-deps.sh" --compare

export QT_QPA_PLATFORM=offscreen
# The tests read the programs' texts in English; those of the languages
# choose their locale themselves.
export LC_ALL=C.UTF-8
unset LANGUAGE
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-300000}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

# The virtual machine's image, when its recipe changed since it was last made
# (tests/guest/image.sh), is made meanwhile: mostly downloading and
# unpacking, which the builds need not wait for; at a lower priority, so
# that the tests meanwhile keep the processors they need. Its stage waits for it.
image_log=$(mktemp /tmp/cmux-guest-image.XXXXXX.log)
nice -n 10 "$here/tests/guest/image.sh" >/dev/null 2>"$image_log" &
image_pid=$!
trap 'kill "$image_pid" 2>/dev/null || true; wait "$image_pid" 2>/dev/null || true; rm -f "$image_log"' EXIT

echo "== build and test"
cmake -S "$here" --preset default -DCMUX_WERROR=ON >/dev/null
cmake --build "$here/build"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

echo "== build the Debian package, check it, run it from a scratch root"
"$here/scripts/check-package.sh" "$here/build"

echo "== Windows: both programs from the same sources, their tests under Wine"
CMUX_WERROR=ON "$here/scripts/build-windows.sh" --tests
"$here/tests/win32/run.sh" "$here/build-windows/x86_64" "$here/build-windows/i686" "$here/build/sim/cmux-modem-sim"

echo "== a virtual machine: real serial drivers (UART, USB adapter) and the 32-bit Windows program"
wait "$image_pid" || { cat "$image_log"; echo "(the image is made again below)"; }
"$here/tests/guest/run.sh" "$here/build" "$here/build-windows"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" --preset asan -DCMUX_WERROR=ON >/dev/null
cmake --build "$here/build-asan"
ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"

echo "== fuzz the receive path and the display for ${fuzz_seconds} s"
cmake -S "$here" --preset fuzz -DCMUX_WERROR=ON >/dev/null
cmake --build "$here/build-fuzz"
"$here/fuzz/run.sh" "$here/build-fuzz" "$fuzz_seconds"
