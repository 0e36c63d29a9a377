// "Отрыть MUX" into a running stream (beside the Win32 face's row of the
// same name in bench/win32_bench.py).
#include <QTemporaryDir>
#include <cstdio>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"
#include "platform/Serial.h"
#include "sim/ChildModem.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

// "Отрыть MUX" while the modem already streams on DLCI 1 at the whole line
// rate from its UA on, ten times: message boxes (the second channel's UA
// must still be found behind the stream), and runs in which Pri1 does not
// show every line the modem sent, in order, from its first.
void BM_OpenMuxStreaming(benchmark::State& state) {
    constexpr int kRuns = 10;
    int boxes = 0, bad = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            QTemporaryDir dir;
            const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
            sim::ChildModem modem(sim::FindModemSimulator(), {"--stream", "1:11520", "--log", log});
            platform::SetComDevice(1, modem.DevicePath());
            QString pri1;
            {
                bench::BoxAnswerer answerer;
                qtface::QtServices services;
                bench::ObservedWindow w;
                w.show();
                const double t0 = Now();
                bench::OpenMultiplexer(w);
                seconds += Now() - t0;
                bench::RunFor(3.0);
                pri1 = bench::BoxText(w, "Pri1");
                boxes += answerer.texts.isEmpty() ? 0 : 1;
                for (const QString& b : answerer.texts)
                    std::fprintf(stderr, "open_mux_streaming: message box: %s\n", qPrintable(b));
            }
            modem.Stop();
            std::vector<long> sent;
            for (const bench::LoggedFrame& f : bench::ReadLoggedFrames(log, '<'))
                if (f.dlci == 1 && f.control == testkit::kUIH)
                    if (const long n = bench::StreamNumber(f.info, 1); n >= 0) sent.push_back(n);
            const bench::BoxCheck c = bench::CheckBox(pri1, 1);
            // Shown up to the box's last line: all of it, once, in order, from
            // the modem's first; at most the last tick's worth still to come.
            const bool whole = !sent.empty() && c.first == sent.front() && c.lost == 0 && c.duplicated == 0 &&
                               c.outOfOrder == 0 && c.garbled == 0 && c.last + 2 * 11520 / 48 >= sent.back();
            bad += whole ? 0 : 1;
        }
        state.SetIterationTime(seconds);
    }
    bench::SetCounter(state, "runs", kRuns);
    bench::SetCounter(state, "message_boxes", boxes);
    bench::SetCounter(state, "runs_with_lines_missing_or_out_of_order", bad);
    bench::SetCounter(state, "open_seconds_mean", seconds / kRuns);
}

}  // namespace

BENCHMARK(BM_OpenMuxStreaming)->Name("window/open_mux_streaming")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
