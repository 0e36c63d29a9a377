// What the program takes from a UI framework, reduced to what the driver and
// the window use: components destroyed by their owner, timers, one "dispatch
// the waiting messages" call, blocking pauses and the time of day.
//
// The services start as harmless defaults (timers never fire by themselves,
// dispatching does nothing, a pause sleeps the thread) so that the driver and
// the link run in plain tests. A face installs the real ones at start-up: the
// Qt face puts QTimer and QCoreApplication::processEvents behind them, the
// Win32 face SetTimer and a PeekMessage loop.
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
    // it to tick by hand. It takes back the pump's passes.
    void Tick();

private:
    void Update();

    bool enabled_ = false;  // every timer of the program is created off
    std::uint32_t interval_ = 1000;
};

// Installs the timer backend for timers that start from now on; nullptr puts
// back the default, under which timers never fire by themselves.
void SetTimerBackend(TimerBackend* backend);

// ---- The message pump and its skip ----------------------------------------
//
// The driver lets the UI dispatch its waiting messages (ProcessMessages)
// before every octet it tries to read, so that clicks, keys, timers and
// painting go on inside a long read. While octets wait in its queue that is
// a call every fraction of a microsecond, and one pass of a toolkit's event
// loop costs microseconds (Qt polls its sources; PeekMessage is a trip into
// the system, under Wine one to the wine server).
//
// So a face installs its dispatching paced (SetPacedMessagePump): the pump
// dispatches at most once every kPumpInterval and lets the calls in between
// pass, so a waiting message waits at most that long more. It goes by the
// time the driver read last, microseconds old at most (ProcessMessages(now)),
// so a call that passes reads no clock of its own.
//
// The skip. Even reading the clock costs more than handing out an octet the
// driver already holds, so after each call the paced pump grants the thread
// kPumpPasses passes: the next calls that would only hand out an octet out of
// the driver's queue skip the pump altogether (PumpMayPass, inline), each
// pass standing for a call that would have dispatched nothing. That is safe
// because nothing can fall due while passes are used: between two of them
// the thread only hands out octets from memory and does the receive tick's
// work on each, no waiting and no handler, so the clock moves by
// microseconds (kPumpPasses octets at the 240 instructions an octet costs
// are some 15,000 instructions). Whatever lets time pass or runs another
// handler takes what is left back (DropPumpPasses): the next call of the
// pump, before it dispatches; a pause (Sleep); a timer's tick (TTimer::Tick,
// so every receive tick starts with none); the driver, before it waits for
// the line or writes; installing another pump. A message thus waits at most
// kPumpInterval and kPumpPasses queued octets more. Passes belong to the
// thread that pumped.

// Dispatches the UI messages that are waiting, once, as the installed pump
// decides. True when it dispatched; false when it let the call pass (no
// handler ran and next to no time went by). With no pump there is nothing to
// dispatch and every later call may pass.
bool ProcessMessages();
bool ProcessMessages(std::chrono::steady_clock::time_point now);

// The face's pump: dispatchWaiting dispatches what waits in its queue, once;
// the pump calls it paced and grants passes after every call, as above.
// Empty puts back the default, which dispatches nothing.
inline constexpr std::chrono::milliseconds kPumpInterval{1};
inline constexpr std::uint32_t kPumpPasses = 64;
void SetPacedMessagePump(std::function<void()> dispatchWaiting);

// Pumps of their own, for tests: a hook run at every call, unpaced and
// granting nothing; or a pump given the time that says whether it
// dispatched and may grant passes itself (GrantPumpPasses, which replaces
// what was left).
void SetProcessMessagesHook(std::function<void()> hook);
void SetMessagePump(std::function<bool(std::chrono::steady_clock::time_point now)> pump);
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
// True, using up a pass, when the caller may skip its next call of the pump.
inline bool PumpMayPass() noexcept {
    detail::PumpPasses& p = detail::t_pumpPasses;
    if (p.left == 0 || p.pump != detail::g_pumpGeneration.load(std::memory_order_relaxed)) return false;
    --p.left;
    return true;
}

// Blocks the calling thread for a number of milliseconds. A face may install
// a pause that keeps the window painting but acts on no operator input. It
// takes back the pump's passes.
void Sleep(std::uint32_t ms);
void SetSleepHook(std::function<void(std::uint32_t)> hook);

// Monotonic time for time-outs and for how long the line has been quiet.
// Tests may install their own clock; nullptr puts the system's back.
using Clock = std::chrono::steady_clock;
Clock::time_point Now();
void SetClockHook(std::function<Clock::time_point()> hook);

}  // namespace platform
