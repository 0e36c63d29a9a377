// The in-process modem: the simulator's responder served on a pseudo-
// terminal by a thread of the test, COM1 (or another number) mapped to its
// slave, so the program's real driver talks to it. A test sends as the modem,
// reads what the modem received, waits for it (an octet count, a condition,
// a frame) and unplugs the modem.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Responder.h"
#include "tests/support/FrameReader.h"
#include "tests/support/Pty.h"

namespace testkit {

class ModemThread {
public:
    using Clock = sim::Responder::Clock;

    explicit ModemThread(sim::ResponderConfig config = {}, int comNumber = 1);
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
    void Serve();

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
};

}  // namespace testkit
