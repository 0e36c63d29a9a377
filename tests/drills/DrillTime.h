// Virtual time for the window drills: the platform's clock, its pauses and
// the window's timers run on a clock of the test's own, so a drill takes the
// CPU time it needs rather than the seconds it plays. Time moves only when
// the program pauses or the drill lets it run (RunFor, RunUntil); before any
// of it moves, the line settles: the modem has taken what the program wrote
// and what it answered has reached the program's port, as far as the drill
// can observe it (Settled). That wait is the only one on the wall clock, and
// it ends on what it observes.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/Ui.h"
#include "tests/drills/LineSettle.h"

namespace drills {

class VirtualTime final : public platform::TimerBackend {
public:
    using Clock = platform::Clock;

    // Installs the clock, the pause and the timers, over whatever the face
    // installed before (so it is made after the face's services).
    VirtualTime() : now_(Clock::now()) {
        platform::SetClockHook([this] { return Now(); });
        platform::SetSleepHook([this](std::uint32_t ms) { Pause(ms); });
        platform::SetTimerBackend(this);
    }
    ~VirtualTime() override {
        platform::SetTimerBackend(nullptr);
        platform::SetSleepHook({});
        platform::SetClockHook(nullptr);
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // True once the line has nothing more in flight that the drill can see.
    std::function<bool()> settled;
    // What is still in flight, for the warning when the line does not settle.
    std::function<std::string()> inFlight;

    Clock::time_point Now() const { return now_.load(); }
    // Moves the clock without any timer falling due, for a clock that finds
    // time gone at each look.
    void Step(Clock::duration d) { now_ = now_.load() + d; }

    // The program's pause: the window paints, operator input waits, ticks
    // that fall due are offered (and skipped by a window that is busy).
    void Pause(std::uint32_t ms) {
        Settle();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Advance(std::chrono::milliseconds(ms), QEventLoop::ExcludeUserInputEvents);
    }

    // Lets ms of the program's time go by with the message loop running.
    void RunFor(std::uint32_t ms) {
        Settle();
        QCoreApplication::processEvents();
        Advance(std::chrono::milliseconds(ms), QEventLoop::AllEvents);
    }

    // Runs timer by timer until done holds; false when it still does not
    // after limit of the program's time.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const Clock::time_point end = Now() + limit;
        for (;;) {
            Settle();
            QCoreApplication::processEvents();
            if (done()) return true;
            if (Now() >= end) return false;
            const Clock::time_point next = std::min(NextDue().value_or(Now() + std::chrono::milliseconds(10)), end);
            Advance(next - Now(), QEventLoop::AllEvents);
        }
    }

    // Waits (on the wall clock, for what settled observes) for the line.
    void Settle() {
        if (!settled) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!settled()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                qWarning("the line did not settle within 10 s: %s", inFlight ? inFlight().c_str() : "");
                return;
            }
            std::this_thread::yield();
        }
    }

    void Start(platform::TTimer& timer, std::uint32_t intervalMs) override {
        timers_[&timer] = {std::chrono::milliseconds(intervalMs), Now() + std::chrono::milliseconds(intervalMs)};
    }
    void Stop(platform::TTimer& timer) override { timers_.erase(&timer); }

private:
    struct Running {
        Clock::duration interval;
        Clock::time_point due;
    };

    std::optional<Clock::time_point> NextDue() const {
        std::optional<Clock::time_point> next;
        for (const auto& [t, r] : timers_)
            if (!next || r.due < *next) next = r.due;
        return next;
    }

    // Fires every timer that falls due within d, in order, the line settled
    // before each; a tick may start or stop timers (itself included).
    void Advance(Clock::duration d, QEventLoop::ProcessEventsFlags flags) {
        const Clock::time_point end = Now() + d;
        for (;;) {
            platform::TTimer* first = nullptr;
            Clock::time_point due{};
            for (const auto& [t, r] : timers_)
                if (r.due <= end && (!first || r.due < due)) {
                    first = t;
                    due = r.due;
                }
            if (!first) break;
            if (due > Now()) now_ = due;
            timers_[first].due = due + timers_[first].interval;
            Settle();
            first->Tick();
            QCoreApplication::processEvents(flags);
        }
        if (end > Now()) now_ = end;
    }

    std::atomic<Clock::time_point> now_;
    std::map<platform::TTimer*, Running> timers_;
};

}  // namespace drills
