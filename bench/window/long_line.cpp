// Row 8, a long line: frames without a line break into Pri1, time per octet
// appended once the modem's line is 1 KB long and once it is 1 MB (the
// median of seven 16 KB windows from each).
#include <QCoreApplication>

#include "bench/window/Harness.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

void BM_LongLine(benchmark::State& state) {
    constexpr std::size_t kFrame = 100;
    constexpr std::size_t kWindow = 16 * 1024;  // octets timed at a time
    constexpr int kWindows = 7;                 // at each length
    const std::size_t marks[2] = {1024, 1024 * 1024};
    double perOctet[2] = {0, 0};
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        bench::RunFor(0.2);
        std::size_t line = 0;
        long k = 0;
        for (int m = 0; m < 2; ++m) {
            while (line < marks[m]) {
                w.AppendReceived(MainUnit::Component::Pri1, bench::StreamData(++k, kFrame, false));
                QCoreApplication::processEvents();
                line += kFrame;
            }
            // A window takes a few milliseconds, so whether the box's repaint
            // (every 40 ms) falls into it decides a single one: the median of
            // several is the cost of appending.
            std::vector<double> windows;
            for (int r = 0; r < kWindows; ++r) {
                const double t0 = Now();
                for (std::size_t done = 0; done < kWindow; done += kFrame) {
                    w.AppendReceived(MainUnit::Component::Pri1, bench::StreamData(++k, kFrame, false));
                    QCoreApplication::processEvents();
                }
                windows.push_back((Now() - t0) / kWindow);
                line += kWindow;
            }
            perOctet[m] = bench::Percentile(windows, 50);
        }
        state.SetIterationTime(perOctet[0] + perOctet[1]);
    }
    bench::SetCounter(state, "per_octet_1KB_ns", perOctet[0] * 1e9);
    bench::SetCounter(state, "per_octet_1MB_ns", perOctet[1] * 1e9);
    bench::SetCounter(state, "ratio_1MB_to_1KB", perOctet[1] / perOctet[0]);
}

}  // namespace

BENCHMARK(BM_LongLine)->Name("window/long_line")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
