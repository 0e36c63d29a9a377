// Row 9, no line breaks: UIH frames on DLCI 1 and 2 as fast as a
// pseudo-terminal takes them from the kit's modem in this process, for
// CMUX_BENCH_NO_BREAK_SECONDS (10), once with line breaks and once without:
// octets a second reaching the boxes, and the event loop's gaps as in row 2.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"
#include "tests/support/GoldenFrames.h"
#include "tests/support/ModemThread.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

// The kit's in-process modem on COM1, which once told to streams the modem's
// UIH frames on DLCI 1 and 2 by turns, numbered, as fast as the line takes
// them: a thread of this process keeps what waits for the line topped up.
class StreamingModem {
public:
    ~StreamingModem() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
    }
    void Stream(bool breaks) {
        feeder_ = std::thread([this, breaks] {
            long streamed = 0;
            while (!stop_) {
                if (!modem_.WaitSent(std::chrono::milliseconds(100))) continue;
                std::string frames;
                while (frames.size() < 8192) {
                    ++streamed;
                    frames +=
                        testkit::ToString(golden::ModemUih(static_cast<std::uint8_t>(1 + streamed % 2),
                                                           bench::StreamData(streamed, bench::kStreamLineOctets, breaks)));
                }
                modem_.Send(frames);
            }
        });
    }

private:
    testkit::ModemThread modem_;
    std::thread feeder_;
    std::atomic<bool> stop_{false};
};

void Unthrottled(benchmark::State& state, bool breaks) {
    const double seconds = bench::EnvNumber("CMUX_BENCH_NO_BREAK_SECONDS", 10);
    std::vector<double> gaps;
    double octets = 0, elapsed = 0;
    for (auto _ : state) {
        StreamingModem modem;
        bench::BoxAnswerer answerer;
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        bench::RunFor(0.5);
        bench::LoopWatch watch(gaps);
        modem.Stream(breaks);
        w.recording = true;
        watch.Start();
        const double t0 = Now();
        bench::RunFor(seconds);
        elapsed = Now() - t0;
        watch.Stop();
        w.recording = false;
        for (const auto& a : w.arrivals) octets += static_cast<double>(a.octets.size());
        state.SetIterationTime(elapsed);
    }
    bench::SetCounter(state, "box_octets_per_s", octets / elapsed);
    bench::SetCounter(state, "loop_gap_p99_ms", bench::Percentile(gaps, 99) * 1e3);
    bench::SetCounter(state, "loop_gap_max_ms", bench::Percentile(gaps, 100) * 1e3);
}

void BM_UnthrottledBreaks(benchmark::State& state) { Unthrottled(state, true); }
void BM_UnthrottledNoBreaks(benchmark::State& state) { Unthrottled(state, false); }

}  // namespace

BENCHMARK(BM_UnthrottledBreaks)->Name("window/unthrottled_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnthrottledNoBreaks)->Name("window/unthrottled_no_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
