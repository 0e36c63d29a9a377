// Row 2, unthrottled: the line rate's streams as fast as the pseudo-terminal
// takes them, for CMUX_BENCH_UNTHROTTLED_SECONDS (20): octets a second
// reaching the boxes, loss, and the longest the event loop is kept from
// operator input (gaps between firings of a 5 ms timer).
#include <cstdio>

#include "bench/window/Streams.h"

namespace {

using bench::SetCounter;

void BM_Unthrottled(benchmark::State& state) {
    const double seconds = bench::EnvNumber("CMUX_BENCH_UNTHROTTLED_SECONDS", 20);
    bench::StreamRun run;
    for (auto _ : state) {
        if (!bench::RunStreams(state, 0, seconds, true, {}, run)) return;
        state.SetIterationTime(run.seconds);
    }
    std::map<std::pair<int, long>, double> leftAt;
    // At full speed the line stays ahead of the window by whatever the
    // pseudo-terminal holds; only what should have been read by the end counts.
    const bench::Losses l = bench::CheckLosses(run, 3.0, leftAt);
    double octets = 0;
    for (const auto& a : run.arrivals) octets += static_cast<double>(a.octets.size());
    const double lineOctets = run.LineOctets();
    SetCounter(state, "box_octets_per_s", octets / run.seconds);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "system_calls_per_octet", lineOctets > 0 ? run.systemCalls / lineOctets : -1);
    SetCounter(state, "lost_octets", l.lostOctets);
    SetCounter(state, "duplicated_octets", l.duplicatedOctets);
    SetCounter(state, "out_of_order_octets", l.outOfOrderOctets);
    SetCounter(state, "garbled_lines", l.garbled);
    SetCounter(state, "cpu_percent", run.cpuShare * 100);
    SetCounter(state, "loop_gap_p99_ms", bench::Percentile(run.tickGaps, 99) * 1e3);
    SetCounter(state, "loop_gap_max_ms", bench::Percentile(run.tickGaps, 100) * 1e3);
    SetCounter(state, "message_boxes", static_cast<double>(run.boxes.size()));
    for (const QString& b : run.boxes) std::fprintf(stderr, "unthrottled: message box: %s\n", qPrintable(b));
}

}  // namespace

BENCHMARK(BM_Unthrottled)->Name("window/unthrottled")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
