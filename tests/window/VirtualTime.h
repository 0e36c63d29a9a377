// Time that passes only when the test lets it, for the window's tests: the
// platform's clock reads it, a pause moves it on by its length once the line
// has settled, and timers tick when it reaches them. A test then runs in the
// time its work takes, and what the window does at each moment no longer
// depends on how busy the machine is.
//
// "Settled" is the test's to say (see LineSettles): everything the program
// wrote has reached the modem, the modem has answered, and its answers have
// reached the program's end of the line. The one real wait left is for that,
// and it waits for the octets, not for a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "link/SubUnit.h"
#include "platform/LineTap.h"
#include "platform/Serial.h"
#include "platform/Ui.h"

namespace testing_window {

class VirtualTime final : public platform::TimerBackend {
public:
    using Clock = platform::Clock;

    // Installs the clock and the pause (after a face's own, which it replaces).
    explicit VirtualTime(std::function<bool()> settled = [] { return true; })
        : settled_(std::move(settled)), now_(Clock::now().time_since_epoch().count()) {
        platform::SetClockHook([this] { return Now(); });
        platform::SetSleepHook([this](std::uint32_t ms) { Pause(ms); });
    }
    ~VirtualTime() override {
        if (drivesTimers_) platform::SetTimerBackend(nullptr);
        platform::SetSleepHook({});
        platform::SetClockHook({});
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // From now on the program's timers tick in this time (otherwise they
    // tick only when the test calls TTimer::Tick).
    void DriveTimers() {
        drivesTimers_ = true;
        platform::SetTimerBackend(this);
    }
    // What to do while waiting for the line, e.g. let the window paint.
    void WhileSettling(std::function<void()> f) { whileSettling_ = std::move(f); }
    // What runs between the steps of RunFor and RunUntil (the window's
    // message loop).
    void WhileRunning(std::function<void()> f) { whileRunning_ = std::move(f); }
    // Says anew when the line has settled (a test that plugs in another
    // modem), and what is still in flight, for the warning when it does not.
    void SettlesBy(std::function<bool()> settled, std::function<std::string()> inFlight = {}) {
        settled_ = std::move(settled);
        inFlight_ = std::move(inFlight);
    }

    // Safe from any thread (an in-process modem reads it).
    Clock::time_point Now() const { return Clock::time_point(Clock::duration(now_.load())); }
    bool Pausing() const { return pausing_ > 0; }

    // Waits until the line has settled: true, or false after a bound far
    // beyond any answer (a test's own checks then say what is missing).
    bool Settle() {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!settled_()) {
            if (whileSettling_) whileSettling_();
            if (std::chrono::steady_clock::now() > bound) {
                if (inFlight_) std::fprintf(stderr, "the line did not settle: %s\n", inFlight_().c_str());
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // A pause of the program: the line settles, then the time moves on;
    // ticks that fall due meanwhile are offered as the face offers them.
    void Pause(std::uint32_t ms) {
        ++pausing_;
        Settle();
        Pass(std::chrono::milliseconds(ms));
        --pausing_;
    }

    // Lets the time pass, each timer ticking when it is due and the line
    // settling after every tick.
    void Pass(Clock::duration d) {
        const Clock::time_point until = Now() + d;
        while (const auto due = NextDue()) {
            if (*due > until) break;
            Set(*due);
            FireDue();
        }
        Set(until);
        Settle();
    }
    // Moves the clock without ticking anything, for tests that tick by hand
    // and for a clock that finds time gone at each look.
    void Jump(Clock::duration d) { Set(Now() + d); }

    // Lets d go by, what runs between (WhileRunning) running before and
    // after.
    void RunFor(Clock::duration d) {
        Settle();
        RunBetween();
        Pass(d);
        RunBetween();
    }
    // Runs timer by timer until done holds; false when it still does not
    // after limit.
    bool RunUntil(const std::function<bool()>& done, Clock::duration limit = std::chrono::seconds(60)) {
        const Clock::time_point end = Now() + limit;
        for (;;) {
            Settle();
            RunBetween();
            if (done()) return true;
            if (Now() >= end) return false;
            if (!StepToNextTimer()) Jump(std::chrono::milliseconds(10));
        }
    }

    // Lets the time run on to the next timer due and ticks it; false when
    // no timer runs.
    bool StepToNextTimer() {
        Settle();
        const auto due = NextDue();
        if (!due) return false;
        if (*due > Now()) Set(*due);
        FireDue();
        return true;
    }

    void Start(platform::TTimer& timer, std::uint32_t intervalMs) override {
        running_[&timer] = {std::chrono::milliseconds(intervalMs), Now() + std::chrono::milliseconds(intervalMs)};
    }
    void Stop(platform::TTimer& timer) override { running_.erase(&timer); }

private:
    struct Running {
        Clock::duration interval;
        Clock::time_point due;
    };

    void Set(Clock::time_point t) { now_.store(t.time_since_epoch().count()); }
    void RunBetween() {
        if (whileRunning_) whileRunning_();
    }

    std::optional<Clock::time_point> NextDue() const {
        std::optional<Clock::time_point> next;
        for (const auto& [timer, r] : running_)
            if (!next || r.due < *next) next = r.due;
        return next;
    }

    // A tick may start, stop or destroy timers, so each is looked up afresh.
    void FireDue() {
        for (;;) {
            platform::TTimer* due = nullptr;
            for (auto& [timer, r] : running_)
                if (r.due <= Now()) {
                    due = timer;
                    r.due += r.interval;
                    break;
                }
            if (!due) return;
            due->Tick();
            Settle();
        }
    }

    std::function<bool()> settled_;
    std::function<std::string()> inFlight_;
    std::function<void()> whileSettling_;
    std::function<void()> whileRunning_;
    std::atomic<Clock::rep> now_;
    std::map<platform::TTimer*, Running> running_;
    bool drivesTimers_ = false;
    int pausing_ = 0;
};

// Counts the octets the program wrote and read, passing them on to the
// observer that was there before (a capture or trace the test makes) and to
// one the test adds for a while.
class LineCounts final : public platform::ILineObserver {
public:
    LineCounts() : next_(platform::detail::g_lineObserver) { platform::SetLineObserver(this); }
    ~LineCounts() override { platform::SetLineObserver(next_); }
    LineCounts(const LineCounts&) = delete;
    LineCounts& operator=(const LineCounts&) = delete;

    void OnLine(platform::LineDirection direction, const std::uint8_t* octets, std::size_t count,
                std::chrono::system_clock::time_point when) override {
        (direction == platform::LineDirection::ToModem ? written_ : read_) += count;
        if (also_) also_->OnLine(direction, octets, count, when);
        if (next_) next_->OnLine(direction, octets, count, when);
    }
    void Also(platform::ILineObserver* observer) { also_ = observer; }
    std::uint64_t Written() const { return written_; }
    std::uint64_t Read() const { return read_; }
    // What reached the program from the modem: read, or waiting to be.
    std::uint64_t Arrived() const { return read_ + static_cast<std::uint64_t>(std::max(0, SubUnit::RxQueueCount())); }

private:
    platform::ILineObserver* next_;
    platform::ILineObserver* also_ = nullptr;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
};

// What a modem says of itself for LineSettles: the octets it has taken in
// and sent since it started, whether it still has something to do (output
// not yet on the line, a time it has not yet seen), whether it has been
// unplugged, and which modem it is (a test may plug in another).
struct ModemSide {
    const void* modem = nullptr;
    std::uint64_t heard = 0;
    std::uint64_t sent = 0;
    bool busy = false;
    bool unplugged = false;
};

// The line has settled when the modem has heard everything the program
// wrote to it and has nothing left to do, and what it sent has arrived at
// the program's end (read, or waiting there). Counted from the moment the
// port was opened and the modem plugged in: what came before either went or
// was thrown away with the port.
class LineSettles {
public:
    explicit LineSettles(std::function<ModemSide()> modem)
        : modem_(std::move(modem)), counts_(std::make_shared<LineCounts>()) {}

    bool operator()() {
        const ModemSide m = modem_();
        const HANDLE port = SubUnit::ModemPort && SubUnit::ModemPort->Connected() ? SubUnit::ModemPort->ComHandle()
                                                                                  : INVALID_HANDLE_VALUE;
        if (m.modem != modemSeen_) {
            modemSeen_ = m.modem;
            writtenBefore_ = counts_->Written();
            port_ = nullptr;  // counted afresh below
        }
        if (port != port_) {
            port_ = port;
            sentBefore_ = m.sent;
            readBefore_ = counts_->Read();
        }
        if (!m.modem || m.unplugged) return true;
        if (m.busy || m.heard < counts_->Written() - writtenBefore_) return false;
        if (port == INVALID_HANDLE_VALUE) return true;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(port, &errors, &stat)) return true;  // a port gone: nothing more comes
        return counts_->Read() - readBefore_ + stat.cbInQue >= m.sent - sentBefore_;
    }

private:
    std::function<ModemSide()> modem_;
    std::shared_ptr<LineCounts> counts_;  // shared by the copies std::function makes
    const void* modemSeen_ = nullptr;
    HANDLE port_ = nullptr;
    std::uint64_t writtenBefore_ = 0, sentBefore_ = 0, readBefore_ = 0;
};

}  // namespace testing_window
