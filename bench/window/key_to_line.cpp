// Row 4, key to line: a key event in Pere1 to the frame's last octet read on
// the modem's side of the pseudo-terminal (the kit's modem in this process,
// so that both ends are timed on one clock), 300 keys at random pauses.
#include <chrono>
#include <random>

#include "bench/window/Harness.h"
#include "tests/support/GoldenFrames.h"
#include "tests/support/ModemThread.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

void BM_KeyToLine(benchmark::State& state) {
    constexpr int kKeys = 300;
    std::vector<double> delays;
    for (auto _ : state) {
        testkit::ModemThread modem;
        bench::BoxAnswerer answerer;
        qtface::QtServices services;
        bench::ObservedWindow w;
        w.show();
        if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        bench::RunFor(0.5);
        auto* pere1 = w.findChild<QWidget*>(QStringLiteral("Pere1"));
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> pause(0.01, 0.05);
        // A key goes out as the computer's UIH on DLCI 1 with the one octet.
        const std::size_t keyFrame = golden::Uih(1, "a").size();
        const auto readAt = [&modem](std::size_t count) {
            const auto at = modem.ReceivedAt(count);
            return at ? std::chrono::duration<double>(at->time_since_epoch()).count() : 0.0;
        };
        const double t0 = Now();
        for (int k = 0; k < kKeys; ++k) {
            const std::size_t before = modem.Received().size();
            const double typed = Now();
            bench::SendKey(pere1, static_cast<char>('a' + k % 26));
            bench::RunFor(pause(gen));  // the echo goes through the receive tick meanwhile
            double at = readAt(before + keyFrame);
            while (at == 0 && Now() - typed < 2) {
                bench::RunFor(0.005);
                at = readAt(before + keyFrame);
            }
            if (at == 0) {
                state.SkipWithError("a typed key's frame did not reach the line");
                return;
            }
            delays.push_back(at - typed);
        }
        state.SetIterationTime(Now() - t0);
    }
    bench::SetCounter(state, "keys", kKeys);
    bench::SetCounter(state, "median_ms", bench::Percentile(delays, 50) * 1e3);
    bench::SetCounter(state, "p99_ms", bench::Percentile(delays, 99) * 1e3);
    bench::SetCounter(state, "max_ms", bench::Percentile(delays, 100) * 1e3);
}

}  // namespace

BENCHMARK(BM_KeyToLine)->Name("window/key_to_line")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
