#!/bin/sh
# Builds the receive-path fuzz target (when needed) and runs it for SECONDS
# on a fresh copy of the initial corpus. Exits non-zero on a finding; the
# input that caused it is kept in BUILD_DIR/fuzz-findings/.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DCMUX_BUILD_FUZZ=ON -DCMUX_BUILD_QT=OFF \
        -DCMUX_BUILD_TESTS=OFF -DCMUX_BUILD_BENCH=OFF
elif ! grep -q '^CMUX_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$build is not configured for fuzzing (-DCMUX_BUILD_FUZZ=ON with clang++); use another directory" >&2
    exit 2
fi
cmake --build "$build" --target fuzz_receive_path make_receive_corpus -- -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
"$build/fuzz/make_receive_corpus" "$work/corpus"
mkdir -p "$build/fuzz-findings"

status=0
"$build/fuzz/fuzz_receive_path" -max_total_time="$seconds" -max_len=8192 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/" "$work/corpus" || status=$?
if [ "$status" -ne 0 ]; then
    echo "fuzz_receive_path found a fault (exit $status); see $build/fuzz-findings/" >&2
    exit "$status"
fi
echo "fuzz_receive_path: no finding in $seconds s"
