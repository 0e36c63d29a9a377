// What the program takes from a UI framework, reduced to what the driver and
// the window use: components destroyed by their owner, timers, one "dispatch
// the waiting messages" call, blocking pauses and the time of day.
//
// The services start as harmless defaults (timers never fire by themselves,
// dispatching does nothing, a pause sleeps the thread) so that the driver and
// the link run in plain tests. A face installs the real ones at start-up: the
// Qt face puts QTimer and QCoreApplication::processEvents behind them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// A component is owned by at most one other component, which destroys it in
// its own destructor (children last created go first).
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return owner_; }
    std::size_t ComponentCount() const noexcept { return components_.size(); }

private:
    void Remove(TComponent* child);

    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// The seam a face fills to make timers tick. Start is called with the interval
// whenever a timer becomes enabled (or its interval changes while enabled);
// Stop when it is disabled or destroyed. The backend calls Tick on the UI
// thread at each interval.
class TTimer;
class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    virtual void Start(TTimer& timer, std::uint32_t intervalMs) = 0;
    virtual void Stop(TTimer& timer) = 0;
};

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool value);
    std::uint32_t Interval() const noexcept { return interval_; }
    void SetInterval(std::uint32_t ms);

    std::function<void()> OnTimer;

    // Runs the tick handler, as the backend does at each interval; tests call
    // it to tick by hand.
    void Tick();

private:
    void Update();

    bool enabled_ = false;  // every timer of the program is created off
    std::uint32_t interval_ = 1000;
};

// Installs the timer backend for timers that start from now on; nullptr puts
// back the default, under which timers never fire by themselves.
void SetTimerBackend(TimerBackend* backend);

// Dispatches the UI messages that are waiting, once. The driver calls it for
// every byte it tries to read. False when the hook let the call pass without
// dispatching anything (so no handler ran and next to no time went by).
// The caller may hand over the time it read last, microseconds old at most,
// so that a pump that goes by the time need not read the clock again.
bool ProcessMessages();
bool ProcessMessages(std::chrono::steady_clock::time_point now);
void SetProcessMessagesHook(std::function<void()> hook);
// The same for a hook that may let calls pass, and says so (false); it is
// given the time (see ProcessMessages).
void SetMessagePump(std::function<bool(std::chrono::steady_clock::time_point now)> pump);

// Calls the pump lets pass without being asked. A pump that lets calls pass
// by the time (nothing can have fallen due since it last ran) may say that it
// would let the next few pass as well: to know, it would need the time, and
// reading the clock costs more than serving an octet out of the queue. A
// caller that does nothing but hand out octets it has already taken in may
// then skip those calls (PumpMayPass), each skip standing for a call that
// dispatched nothing. Every ProcessMessages call takes back what was left
// before it asks the pump, and so does DropPumpPasses, for a caller that is
// about to wait or write; installing a pump takes back every thread's.
// They belong to the thread that pumped.
void GrantPumpPasses(std::uint32_t calls) noexcept;
void DropPumpPasses() noexcept;
namespace detail {
struct PumpPasses {
    std::uint32_t left = 0;
    std::uint32_t pump = 0;  // the pump that granted them (g_pumpGeneration)
};
inline thread_local constinit PumpPasses t_pumpPasses{};
// Changes whenever another pump is installed.
extern std::atomic<std::uint32_t> g_pumpGeneration;
}  // namespace detail
inline bool PumpMayPass() noexcept {
    detail::PumpPasses& p = detail::t_pumpPasses;
    if (p.left == 0 || p.pump != detail::g_pumpGeneration.load(std::memory_order_relaxed)) return false;
    --p.left;
    return true;
}

// Blocks the calling thread for a number of milliseconds. A face may install
// a pause that keeps the window painting but acts on no operator input.
void Sleep(std::uint32_t ms);
void SetSleepHook(std::function<void(std::uint32_t)> hook);

// Monotonic time for time-outs and for how long the line has been quiet.
// Tests may install their own clock; nullptr puts the system's back.
using Clock = std::chrono::steady_clock;
Clock::time_point Now();
void SetClockHook(std::function<Clock::time_point()> hook);

}  // namespace platform
