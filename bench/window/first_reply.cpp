// Row 10, first reply: the simulated modem with --msc-hold --startup-message
// RDY, the window's MSC answer on and off.
#include <QTemporaryDir>

#include "bench/window/Streams.h"
#include "link/SubUnit.h"
#include "platform/Serial.h"
#include "sim/ChildModem.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

// A modem that sends an MSC once a channel opens and holds the channel's
// data until it is answered, retrying every 340 ms three times before it
// lets the data go anyway. Its first data on DLCI 1 is a start-up message.
// Times, from the modem's UA for DLCI 1: until that message is in the box,
// with the MSC answered and without; and with it answered, from the modem
// sending the message to the box.
void ChannelOpenToFirstReply(benchmark::State& state, bool answer) {
    double openToShown = 0, sentToShown = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
        sim::ChildModem modem(sim::FindModemSimulator(), {"--msc-hold", "--startup-message", "RDY", "--log", log});
        platform::SetComDevice(1, modem.DevicePath());
        SubUnit::AnswerModemCommands = answer;
        double shownAt = 0, offset = 0;
        {
            bench::BoxAnswerer answerer;
            qtface::QtServices services;
            bench::ObservedWindow w;
            w.show();
            w.recording = true;
            const double t0 = Now();
            if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
                state.SkipWithError(why.c_str());
                break;
            }
            while (shownAt == 0 && Now() - t0 < 5) {
                bench::RunFor(0.005);
                for (const auto& a : w.arrivals)
                    if (a.dlci == 1 && a.octets.find("RDY") != std::string::npos) shownAt = a.at;
            }
            w.recording = false;
            if (shownAt == 0) {
                state.SkipWithError("the start-up message never reached the box");
                break;
            }
            if (!bench::ModemClockOffset(state, w, log, offset)) break;
            state.SetIterationTime(Now() - t0);
        }
        modem.Stop();
        double uaAt = 0, sentAt = 0;
        for (const bench::LoggedFrame& f : bench::ReadLoggedFrames(log, '<')) {
            if (f.dlci == 1 && f.control == testkit::kUA && uaAt == 0) uaAt = f.at;
            if (f.dlci == 1 && f.control == testkit::kUIH && f.info.find("RDY") != std::string::npos) sentAt = f.at;
        }
        if (uaAt == 0 || sentAt == 0) {
            state.SkipWithError("the modem's log lacks the UA or the start-up message");
            break;
        }
        openToShown = shownAt - (uaAt + offset);
        sentToShown = shownAt - (sentAt + offset);
    }
    SubUnit::AnswerModemCommands = true;
    bench::SetCounter(state, "open_to_shown_ms", openToShown * 1e3);
    bench::SetCounter(state, "sent_to_shown_ms", sentToShown * 1e3);
}

void BM_FirstReplyAnswered(benchmark::State& state) { ChannelOpenToFirstReply(state, true); }
void BM_FirstReplyUnanswered(benchmark::State& state) { ChannelOpenToFirstReply(state, false); }

}  // namespace

BENCHMARK(BM_FirstReplyAnswered)->Name("window/first_reply_answered")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstReplyUnanswered)->Name("window/first_reply_unanswered")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
