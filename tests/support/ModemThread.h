// The in-process modem: the simulator's responder served on a pseudo-
// terminal by a thread of the test, COM1 (or another number) mapped to its
// slave, so the program's real driver talks to it. A test sends as the modem,
// reads what the modem received, waits for it (an octet count, a condition,
// a frame) and unplugs the modem.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/tap/ProgramTap.h"
#include "sim/Options.h"
#include "sim/Responder.h"
#include "tests/support/FrameReader.h"
#include "tests/support/Pty.h"

namespace testkit {

class ModemThread {
public:
    using Clock = sim::Responder::Clock;

    explicit ModemThread(sim::ResponderConfig config = {}, int comNumber = 1);
    // With the simulator's own command line: its behaviours, and what its
    // program does around the responder: --stream (paced by the modem's
    // clock; one "as fast as the line takes" at the line's speed, ten bits
    // an octet), --hangup-after (by the modem's clock from its start),
    // --capture and --trace of the modem's side. Throws on a bad one.
    struct SimulatorArgs {
        explicit SimulatorArgs(std::vector<std::string> a) : args(std::move(a)) {}
        std::vector<std::string> args;
    };
    explicit ModemThread(const SimulatorArgs& simulator, int comNumber = 1);
    ~ModemThread();
    ModemThread(const ModemThread&) = delete;
    ModemThread& operator=(const ModemThread&) = delete;

    const std::string& Path() const { return pty_.SlavePath(); }
    // Everything the program wrote, as the modem received it.
    std::string Received();
    // The frames among it, read by the kit's reader.
    std::vector<ReadFrame> ReceivedFrames();
    // Waits until the modem has received at least count octets in all.
    bool WaitReceived(std::size_t count, std::chrono::milliseconds bound = kPatience);
    // Waits until done(everything received) holds.
    bool WaitUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound = kPatience);
    // Everything the modem put on the line.
    std::string Sent();
    // How the modem stands, for a test that waits for the line to settle:
    // the octets it has taken in and put on the line, and whether it still
    // has something to do (octets not yet on the line, or a time on its
    // clock it has not yet acted on). A modem unplugged hears nothing more
    // and has nothing to do.
    struct Standing {
        std::size_t heard = 0, sent = 0;
        bool busy = false;
        bool unplugged = false;
    };
    Standing State();
    // Octets to the program as the modem would send them, after whatever
    // the responder has to say.
    void Send(const std::string& octets);
    void Send(const Octets& octets) { Send(ToString(octets)); }
    // Waits until everything handed to Send and every answer are on the line.
    bool WaitSent(std::chrono::milliseconds bound = kPatience);
    // Unplugs the modem: the program's end of the line hangs up.
    void HangUp();
    // Changes what the responder sends before it goes on the line, to play
    // a modem that orders or adds frames in its own way.
    void Rewrite(std::function<sim::Octets(const sim::Octets&)> rewrite);
    // The time the responder's timers see; the steady clock unless a test
    // drives its own.
    void SetClock(std::function<Clock::time_point()> now);
    template <class F>
    void WithResponder(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(responder_);
    }

private:
    struct Stream {
        sim::StreamOption option;
        bool active = false;
        Clock::time_point next{};
    };
    void Serve();
    void AddStreams(Clock::time_point now, std::uint32_t bitsPerSecond);  // under mutex_

    Pty pty_;
    sim::Responder responder_;
    std::thread thread_;
    bool stop_ = false;  // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    std::string pending_;
    std::function<sim::Octets(const sim::Octets&)> rewrite_;
    std::function<Clock::time_point()> now_;
    std::string sent_;
    Clock::time_point seen_{};  // the time the responder was last told
    bool gone_ = false;         // hung up by --hangup-after
    std::vector<Stream> streams_;
    std::optional<Clock::duration> hangupAfter_;
    std::optional<Clock::time_point> hangupAt_;
    std::unique_ptr<tap::LineRecorder> recorder_;
};

}  // namespace testkit
