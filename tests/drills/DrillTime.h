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
#include <QFile>
#include <QString>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>
#include <thread>

#include "link/SubUnit.h"
#include "platform/LineTap.h"
#include "platform/PortKeeper.h"
#include "platform/Ui.h"

namespace drills {

// Every octet the driver moved, each way; another observer may ride along.
class LineCounts : public platform::ILineObserver {
public:
    LineCounts() { platform::SetLineObserver(this); }
    ~LineCounts() override { platform::SetLineObserver(nullptr); }
    LineCounts(const LineCounts&) = delete;
    LineCounts& operator=(const LineCounts&) = delete;

    std::atomic<std::size_t> toModem{0}, fromModem{0};
    platform::ILineObserver* also = nullptr;

    // What reached the program from the modem: read, or waiting to be.
    std::size_t Arrived() const {
        return fromModem.load() + static_cast<std::size_t>(std::max(0, SubUnit::RxQueueCount()));
    }

    void OnLine(platform::LineDirection d, const std::uint8_t* octets, std::size_t count,
                std::chrono::system_clock::time_point when) override {
        (d == platform::LineDirection::ToModem ? toModem : fromModem) += count;
        if (also) also->OnLine(d, octets, count, when);
    }
};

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

// Octets that wait in the system for a reader of the terminal device: what
// the modem sent that no reader of the program has taken in yet.
inline int WaitingInTheLine(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) n = 0;
    ::close(fd);
    return n;
}

// A modem program whose log the drill reads: settled when it has logged
// every octet the program wrote, sits waiting in its poll, and everything it
// logged as sent has reached the program. A stopped or ended modem has
// nothing in flight.
class ChildLine : public platform::IPortKeeper {
public:
    static constexpr std::int32_t kPortTakesIn = 32 * 1024;

    ChildLine(pid_t pid, std::string device, std::function<QString(char)> line, const LineCounts& counts)
        : pid_(pid),
          device_(std::move(device)),
          line_(std::move(line)),
          counts_(counts),
          wroteBefore_(counts.toModem),
          readBefore_(counts.fromModem) {}

    bool operator()() {
        const Proc before = Look();
        if (before.state == 'T' || before.state == 't' || before.state == 'Z' || before.state == 0) return true;
        if (before.state != 'S') return false;
        const std::size_t heard = Count(line_('>')), said = Count(line_('<'));
        const Proc after = Look();
        if (after.state != 'S' || after.switches != before.switches) return false;
        if (heard != counts_.toModem.load() - wroteBefore_) return false;
        const std::size_t read = counts_.fromModem.load() - readBefore_;
        // A port the program has closed dropped what it had taken in and
        // not read; what waits in the line is read after the next open.
        if (!SubUnit::ModemPort) return true;
        const std::size_t queued = static_cast<std::size_t>(SubUnit::RxQueueCount());
        // The serial layer takes in 32 KiB at most: the rest comes as the
        // program reads.
        if (said == read + queued + lost_ || queued >= kPortTakesIn) {
            shortSince_.reset();
            return true;
        }
        // Octets the modem sent while a port was closing, as it closed: once
        // the line holds nothing for a while, they are written off.
        if (said > read + queued + lost_ && WaitingInTheLine(device_) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!shortSince_) shortSince_ = now;
            if (now - *shortSince_ > std::chrono::milliseconds(500)) {
                lost_ = said - read - queued;
                shortSince_.reset();
                return true;
            }
        }
        return false;
    }

    std::string InFlight() {
        const Proc p = Look();
        return std::string("modem ") + (p.state ? p.state : '-') + ", heard " + std::to_string(Count(line_('>'))) +
               " of " + std::to_string(counts_.toModem - wroteBefore_) + ", sent " + std::to_string(Count(line_('<'))) +
               ", read " + std::to_string(counts_.fromModem - readBefore_) + ", waiting " +
               std::to_string(SubUnit::RxQueueCount()) + " and " + std::to_string(WaitingInTheLine(device_)) +
               " in the line, lost " + std::to_string(lost_) + (SubUnit::ModemPort ? "" : ", no port");
    }

    // Told by the serial layer: the program closed the modem's device, and
    // what it had taken in and not read went with it. What the modem sent
    // was read, went so, or waits in the line for the next opening.
    void Opened(const std::string&) override {}
    void Closed(const std::string& device) override {
        if (device != device_) return;
        const std::size_t said = Count(line_('<'));
        const std::size_t kept = counts_.fromModem.load() - readBefore_ + static_cast<std::size_t>(WaitingInTheLine(device_));
        lost_ = said > kept ? said - kept : 0;
    }
    std::string Refusal(const std::string&) const override { return {}; }

private:
    struct Proc {
        char state = 0;
        std::string switches;
    };
    Proc Look() const {
        Proc p;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid_));
        if (!status.open(QIODevice::ReadOnly)) return p;
        for (const QByteArray& l : status.readAll().split('\n')) {
            if (l.startsWith("State:")) {
                const QByteArray state = l.mid(6).trimmed();
                p.state = state.isEmpty() ? '?' : state[0];
            }
            if (l.contains("ctxt_switches:")) p.switches += l.toStdString();
        }
        return p;
    }
    static std::size_t Count(const QString& hex) { return hex.isEmpty() ? 0 : (hex.size() + 1) / 3; }

    pid_t pid_;
    std::string device_;
    std::function<QString(char)> line_;
    const LineCounts& counts_;
    std::size_t wroteBefore_, readBefore_;  // what went to and came from modems before this one
    std::size_t lost_ = 0;
    std::optional<std::chrono::steady_clock::time_point> shortSince_;
};

// The same log format as the modem program writes, read from its file.
inline QString LogLine(const QString& path, char direction) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList parts;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QList<QByteArray> fields = raw.split(' ');
        if (fields.size() >= 3 && fields[1].size() == 1 && fields[1][0] == direction)
            parts << QString::fromLatin1(raw.mid(fields[0].size() + 3));
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace drills
