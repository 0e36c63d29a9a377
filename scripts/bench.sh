#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them all: the
# program under load (line rate, with and without capture and trace,
# unthrottled, long session, key to line, memory, long line, no line breaks,
# a channel's first reply behind a modem's MSC, answered and not, and the
# line rate again under callgrind, counted in instructions per octet,
# without and with capture and trace; the line rate once more with the
# receive boxes' word pictures off, in CPU and in instructions, to show what
# they save), one file a scenario in bench/window/,
# its start-up beside a minimal Qt window under Xvfb, the receive path, and
# the Windows program under Wine on the same streams (bench/win32_bench.py).
# Prints one table of figures against their targets. Takes about half an hour; not
# part of the tests (figures on a shared machine are not pass/fail).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$here/build-bench}
out=$build/bench-results
"$here/scripts/install-deps.sh" --test

cmake -S "$here" --preset bench -B "$build" >/dev/null
cmake --build "$build" --target bench_window bench_receive_path minimal_qt_window startup_probe \
      cmux-demo cmux-modem-sim
mkdir -p "$out"

echo "== receive path"
"$build/bench/bench_receive_path" --benchmark_out="$out/receive_path.json" --benchmark_out_format=json \
  | tee "$out/receive_path.txt"

echo "== the window under load (line rate 60 s, the same with capture and trace and with glyph runs alone, unthrottled, long session, key to line, memory, long line, no line breaks)"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --benchmark_filter=-window/instructions \
  --benchmark_out="$out/window.json" --benchmark_out_format=json | tee "$out/window.txt"

echo "== instructions per received octet at the line rate, under callgrind, beside cat and picocom; then with capture and trace, and with glyph runs alone"
counts=$out/callgrind
rm -rf "$counts" && mkdir -p "$counts"
CMUX_BENCH_CALLGRIND_DIR="$counts" QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --instr-atstart=no \
  --collect-atstart=no --callgrind-out-file="$counts/window.out" "$build/bench/bench_window" \
  --benchmark_filter=window/instructions --benchmark_out="$out/instructions.json" --benchmark_out_format=json \
  2>"$counts/valgrind.txt" | tee "$out/instructions.txt"

echo "== start-up under Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/startup_probe" 10 300 \
  minimal "$build/bench/minimal_qt_window" -- \
  minimal-label "$build/bench/minimal_qt_window" label -- \
  cmux-demo "$build/window/cmux-demo" --com1 /dev/null | tee "$out/startup.txt"

echo "== the Win32 face under Wine against the same streams (line rate, unthrottled, the clear button,"
echo "   \"Отрыть MUX\" into a running stream); the Qt face's rows are window/line_rate, window/unthrottled"
echo "   and window/open_mux_streaming above"
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++ >/dev/null; then
  "$here/scripts/build-windows.sh" --tests >/dev/null
  CMUX_WINE_BENCH_JSON="$out/win32.json" python3 "$here/bench/win32_bench.py" "$here/build-windows/x86_64" \
    "$build/sim/cmux-modem-sim" | tee "$out/win32.txt"
else
  echo "   SKIPPED: no Wine or no mingw-w64 here"
fi

echo
python3 "$here/scripts/bench_table.py" "$out"
