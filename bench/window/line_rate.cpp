// Row 1, the line rate: DLCI 1 and DLCI 2 stream numbered lines together at
// the full line rate of 115200 bit/s with 8N1, 11520 octets a second counted
// in whole frames, 5760 for each channel (a stream frame is 54 octets: 48 of
// text, 6 of framing), for CMUX_BENCH_LINE_RATE_SECONDS (60); beside it, in
// the same run, `cat` receives the same streams from a modem of its own as
// the floor to compare the CPU with.
//
//   line_rate              as the program runs
//   line_rate_tapped       with --capture and --trace on (to files)
//   line_rate_glyph_runs   with the receive boxes drawing every line as its
//                          glyphs, no word pictures: what the pictures save
#include <QTemporaryDir>
#include <cstdio>

#include "bench/window/Streams.h"
#include "window/SessionTap.h"
#include "window/qt/LinePainter.h"

namespace {

using bench::SetCounter;

void LineRate(benchmark::State& state) {
    const double seconds = bench::EnvNumber("CMUX_BENCH_LINE_RATE_SECONDS", 60);
    bench::StreamRun run;
    for (auto _ : state) {
        if (!bench::RunStreams(state, 5760, seconds, false, {bench::Reader{}}, run)) return;
        state.SetIterationTime(run.seconds);
    }
    std::map<std::pair<int, long>, double> leftAt;
    const bench::Losses l = bench::CheckLosses(run, 1.0, leftAt);
    std::vector<double> delays;
    for (const auto& a : run.arrivals) {
        const auto it = leftAt.find({a.dlci, bench::StreamNumber(a.octets, a.dlci)});
        if (it != leftAt.end()) delays.push_back(a.at - it->second);
    }
    const double lineOctets = run.LineOctets();
    SetCounter(state, "lost_octets", l.lostOctets);
    SetCounter(state, "duplicated_octets", l.duplicatedOctets);
    SetCounter(state, "out_of_order_octets", l.outOfOrderOctets);
    SetCounter(state, "garbled_lines", l.garbled);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "frames_shown", static_cast<double>(run.arrivals.size()));
    SetCounter(state, "cpu_percent", run.cpuShare * 100);
    SetCounter(state, "system_calls_per_octet", lineOctets > 0 ? run.systemCalls / lineOctets : -1);
    SetCounter(state, "cat_cpu_percent", run.catCpuShare * 100);
    SetCounter(state, "cat_octets_per_s", run.catOctets / run.seconds);
    SetCounter(state, "delay_median_ms", bench::Percentile(delays, 50) * 1e3);
    SetCounter(state, "delay_p99_ms", bench::Percentile(delays, 99) * 1e3);
    SetCounter(state, "delay_max_ms", bench::Percentile(delays, 100) * 1e3);
    SetCounter(state, "message_boxes", static_cast<double>(run.boxes.size()));
    for (const QString& b : run.boxes) std::fprintf(stderr, "line_rate: message box: %s\n", qPrintable(b));
}

void BM_LineRate(benchmark::State& state) { LineRate(state); }

// What seeing the line costs at the full line rate.
void BM_LineRateTapped(benchmark::State& state) {
    QTemporaryDir dir;
    MainUnit::SessionTap tap({dir.filePath(QStringLiteral("line.pcap")).toStdString(),
                              dir.filePath(QStringLiteral("line.trace")).toStdString()},
                             "cmux-demo");
    LineRate(state);
}

void BM_LineRateGlyphRuns(benchmark::State& state) {
    qtface::LinePainter::UseWordPictures(false);
    LineRate(state);
    qtface::LinePainter::UseWordPictures(true);
}

}  // namespace

BENCHMARK(BM_LineRate)->Name("window/line_rate")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LineRateTapped)->Name("window/line_rate_tapped")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LineRateGlyphRuns)->Name("window/line_rate_glyph_runs")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
