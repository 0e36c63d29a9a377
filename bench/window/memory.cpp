// Row 7, bounded memory: CMUX_BENCH_MEMORY_MB (50) of frames into Pri1 at the
// default scrollback, with line breaks and without: resident memory over the
// run, whose peaks must go flat once the bound is reached; and what the
// scrollback costs a stored character on the heap.
#include <QCoreApplication>
#include <algorithm>
#include <malloc.h>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

void Memory(benchmark::State& state, bool breaks) {
    const double megabytes = bench::EnvNumber("CMUX_BENCH_MEMORY_MB", 50);
    const long frames = static_cast<long>(megabytes * 1024 * 1024 / bench::kStreamLineOctets);
    std::vector<long> rss;  // at every tenth of the run
    double total = 0;
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        bench::RunFor(0.2);
        rss.push_back(bench::RssKiB());
        const double t0 = Now();
        for (long k = 1; k <= frames; ++k) {
            w.AppendReceived(MainUnit::Component::Pri1, bench::StreamData(k, bench::kStreamLineOctets, breaks));
            QCoreApplication::processEvents();
            if (k % (frames / 10 > 0 ? frames / 10 : 1) == 0) rss.push_back(bench::RssKiB());
        }
        total = Now() - t0;
        state.SetIterationTime(total);
    }
    // The text document lets go of what left its front in batches, so the
    // figure saws up and down once the bound is reached; flat means the
    // peaks of the second half stand no higher than those of the first
    // (from a fifth of the run on, when the default bound is long reached).
    const std::size_t half = rss.size() / 2;
    const double half_ = static_cast<double>(rss[half]), end = static_cast<double>(rss.back());
    const double firstPeak = static_cast<double>(*std::max_element(rss.begin() + static_cast<long>(rss.size() / 5),
                                                                   rss.begin() + static_cast<long>(half) + 1));
    const double secondPeak = static_cast<double>(*std::max_element(rss.begin() + static_cast<long>(half), rss.end()));
    bench::SetCounter(state, "megabytes", megabytes);
    bench::SetCounter(state, "rss_start_MiB", static_cast<double>(rss.front()) / 1024);
    bench::SetCounter(state, "rss_half_MiB", half_ / 1024);
    bench::SetCounter(state, "rss_end_MiB", end / 1024);
    bench::SetCounter(state, "rss_peak_growth_MiB", (secondPeak - firstPeak) / 1024);
    bench::SetCounter(state, "seconds", total);
}

void BM_MemoryBreaks(benchmark::State& state) { Memory(state, true); }
void BM_MemoryNoBreaks(benchmark::State& state) { Memory(state, false); }

// What the scrollback costs a stored character: a receive box filled with
// full display lines, the heap in use before and after, over the characters
// kept. Its own figure beside row 7, since resident memory also counts what
// the toolkit holds.
void BM_ScrollbackCost(benchmark::State& state) {
    constexpr std::size_t kLines = 20000;
    const std::string full(MainUnit::BoxText::kDisplayLineLength, 'x');
    double perCharacter = 0;
    for (auto _ : state) {
        const double t0 = Now();
        const std::size_t before = ::mallinfo2().uordblks;
        {
            qtface::ReceiveBox box(nullptr, kLines);
            for (std::size_t i = 0; i < kLines; ++i) box.AppendOctets(full + "\r");
            box.Flush();
            const std::size_t after = ::mallinfo2().uordblks;
            perCharacter = static_cast<double>(after - before) / static_cast<double>(kLines * full.size());
        }
        state.SetIterationTime(Now() - t0);
    }
    bench::SetCounter(state, "octets_per_character", perCharacter);
}

}  // namespace

BENCHMARK(BM_MemoryBreaks)->Name("window/memory_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryNoBreaks)->Name("window/memory_no_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ScrollbackCost)->Name("window/scrollback_cost")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
