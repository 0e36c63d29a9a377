#!/bin/sh
# Builds the fuzz targets (when needed) and runs each for a third of SECONDS:
# fuzz_receive_path (the receive buffer and parser against their plain
# model), fuzz_display (received octets through the parser into the
# channel boxes' display rules) and fuzz_control (control-channel messages
# against a plain reading of their rules). Each starts from the corpus kept in
# fuzz/corpus/ plus the golden frames, on a copy, so the repository is left
# as it is. Exits non-zero on a finding; the input that caused it is kept in
# BUILD_DIR/fuzz-findings/.
#
#   fuzz/run.sh BUILD_DIR SECONDS
#
# To grow the kept corpus, run a target longer on a copy and merge the copy
# back: fuzz_display -merge=1 fuzz/corpus/display COPY
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" --preset fuzz -B "$build"
elif ! grep -q '^CMUX_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$build is not configured for fuzzing (-DCMUX_BUILD_FUZZ=ON with clang++); use another directory" >&2
    exit 2
fi
# The whole build, as a developer makes it: a program of the fuzz build that
# does not link must fail here, not go unseen.
cmake --build "$build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$build/fuzz-findings"
share=$(( (seconds + 2) / 3 ))

# target, input size bound
for run in "receive_path 2048" "display 4096" "control 1024"; do
    set -- $run
    target=$1
    maxlen=$2
    corpus="$work/$target"
    mkdir -p "$corpus"
    "$build/fuzz/make_receive_corpus" "$corpus" >/dev/null
    if [ -d "$src/fuzz/corpus/$target" ]; then
        cp "$src/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
    fi
    status=0
    "$build/fuzz/fuzz_$target" -max_total_time="$share" -max_len="$maxlen" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" "$corpus" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "fuzz_$target found a fault (exit $status); see $build/fuzz-findings/" >&2
        exit "$status"
    fi
    echo "fuzz_$target: no finding in $share s"
done
