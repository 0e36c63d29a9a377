// Virtual time for the window drills: the window tests' VirtualTime
// (tests/window/VirtualTime.h) drives the platform's clock, its pauses and
// the window's timers, and the drill says when the line has settled (the
// modem has taken what the program wrote and what it answered has reached
// the program's port, as far as the drill can observe it: LineSettle.h).
// Time moves only when the program pauses or the drill lets it run (RunFor,
// RunUntil), with the message loop running between; the wait for the line is
// the only one on the wall clock, and it ends on what it observes.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/Ui.h"
#include "tests/drills/LineSettle.h"
#include "tests/window/VirtualTime.h"

namespace drills {

class VirtualTime {
public:
    using Clock = platform::Clock;

    // Installs the clock, the pause and the timers, over whatever the face
    // installed before (so it is made after the face's services).
    VirtualTime() : time_([this] { return !settled || settled(); }) {
        time_.DriveTimers();
        platform::SetSleepHook([this](std::uint32_t ms) { Pause(ms); });
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // True once the line has nothing more in flight that the drill can see.
    std::function<bool()> settled;
    // What is still in flight, for the warning when the line does not settle.
    std::function<std::string()> inFlight;

    Clock::time_point Now() const { return time_.Now(); }
    // Moves the clock without any timer falling due, for a clock that finds
    // time gone at each look.
    void Step(Clock::duration d) { time_.Jump(d); }

    // The program's pause: the line settles, the time moves on, and ticks
    // that fall due are offered (and skipped by a window that is busy).
    void Pause(std::uint32_t ms) {
        Settle();
        time_.Pass(std::chrono::milliseconds(ms));
    }

    // Lets ms of the program's time go by, the message loop running before
    // and after.
    void RunFor(std::uint32_t ms) {
        Settle();
        QCoreApplication::processEvents();
        time_.Pass(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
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
            if (!time_.StepToNextTimer()) time_.Jump(std::chrono::milliseconds(10));
        }
    }

    // Waits (on the wall clock, for what settled observes) for the line.
    void Settle() {
        if (!time_.Settle()) qWarning("the line did not settle: %s", inFlight ? inFlight().c_str() : "");
    }

private:
    testing_window::VirtualTime time_;
};

}  // namespace drills
