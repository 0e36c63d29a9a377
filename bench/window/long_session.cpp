// Row 3, a long session: CMUX_BENCH_LONG_MB (10) of stream lines into Pri1
// at the default scrollback, one frame at a time with the event loop run
// after each as in the receive tick: time per frame over the last 2000
// frames against the first 2000, and resident memory growth per MB.
#include <QCoreApplication>
#include <cstdio>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

// The tick hands each frame's data to the box and the event loop runs between
// frames (the driver pumps it per octet), so each append is timed with the
// event processing that follows it: layout and painting included.
void BM_LongSession(benchmark::State& state) {
    const double megabytes = bench::EnvNumber("CMUX_BENCH_LONG_MB", 10);
    const long frames = static_cast<long>(megabytes * 1024 * 1024 / bench::kStreamLineOctets);
    constexpr long kSample = 2000;
    std::vector<double> early, late;
    long rssStart = 0, rssEnd = 0;
    double total = 0;
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);  // as the program runs
        w.show();
        bench::RunFor(0.2);
        rssStart = bench::RssKiB();
        std::string line(bench::kStreamLineOctets, ' ');
        const double t0 = Now();
        for (long k = 1; k <= frames; ++k) {
            std::snprintf(line.data(), 12, "1 %08ld ", k % 100000000);
            line[10] = ' ';
            char c = 'a';
            for (std::size_t i = 11; i + 2 < line.size(); ++i, c = c == 'z' ? 'a' : static_cast<char>(c + 1)) line[i] = c;
            line[line.size() - 2] = '\r';
            line[line.size() - 1] = '\n';
            const double a = Now();
            w.AppendReceived(MainUnit::Component::Pri1, line);
            QCoreApplication::processEvents();
            const double b = Now();
            if (k > 100 && k <= 100 + kSample) early.push_back(b - a);
            if (k > frames - kSample) late.push_back(b - a);
        }
        total = Now() - t0;
        rssEnd = bench::RssKiB();
        // The newest lines, up to the scrollback, all there and in order.
        const bench::BoxCheck c = bench::CheckBox(bench::BoxText(w, "Pri1"), 1);
        const long kept = std::min<long>(frames, static_cast<long>(MainUnit::BoxText::kDefaultMaxLines) - 1);
        if (c.shown != kept || c.last != frames || c.lost || c.garbled)
            state.SkipWithError("the box does not hold the newest lines appended");
        state.SetIterationTime(total);
    }
    const double e = bench::Percentile(early, 50), l = bench::Percentile(late, 50);
    bench::SetCounter(state, "frames", static_cast<double>(frames));
    bench::SetCounter(state, "append_early_us", e * 1e6);
    bench::SetCounter(state, "append_late_us", l * 1e6);
    bench::SetCounter(state, "late_to_early", l / e);
    bench::SetCounter(state, "append_late_p99_us", bench::Percentile(late, 99) * 1e6);
    bench::SetCounter(state, "rss_growth_MiB_per_MB", static_cast<double>(rssEnd - rssStart) / 1024.0 / megabytes);
    bench::SetCounter(state, "seconds", total);
}

}  // namespace

BENCHMARK(BM_LongSession)->Name("window/long_session")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
