/*
 * Keeps the tree of owned components, drives timers through a replaceable backend and paces how
 * often waiting messages are dispatched. A pump call either dispatches or passes, and may then
 * grant a number of passes, which Tick, Sleep and the next real pump call take back. The pump, the
 * sleep, the clock and the timer backend are process-wide hooks held without a lock. With no hook
 * set, sleeping and the clock fall back to the standard library, while timers and pumping do
 * nothing.
 */
#include "platform/Ui.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace platform {

namespace {
TimerBackend* g_timerBackend = nullptr;
std::function<bool(Clock::time_point)> g_processMessages;
std::function<void(std::uint32_t)> g_sleep;
std::function<Clock::time_point()> g_clock;
}  // namespace

// A component with an owner is deleted by it, so it must come from new, unless it is destroyed
// before its owner.
TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

// Children go last first. Each is taken off the list and loses its owner before the delete, so its
// own destructor does not call Remove on the list being emptied here. The list is looked at afresh
// each round, which allows for a child whose destructor deletes a sibling.
TComponent::~TComponent() {
    while (!components_.empty()) {
        TComponent* child = components_.back();
        components_.pop_back();
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
    components_.erase(std::remove(components_.begin(), components_.end(), child), components_.end());
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

// Stop is called even for a timer that was never started, so a backend has to accept that; it must
// not keep a pointer to a timer that is gone.
TTimer::~TTimer() {
    if (g_timerBackend) g_timerBackend->Stop(*this);
}

void TTimer::SetEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    Update();
}

void TTimer::SetInterval(std::uint32_t ms) {
    if (interval_ == ms) return;
    interval_ = ms;
    Update();
}

void TTimer::Tick() {
    DropPumpPasses();  // time went by since the last pump, and a handler runs
    if (OnTimer) OnTimer();
}

// An interval of 0 stops the timer even while it is enabled. A new interval on a running timer
// calls Start again without a Stop between.
void TTimer::Update() {
    if (!g_timerBackend) return;
    if (enabled_ && interval_ > 0)
        g_timerBackend->Start(*this, interval_);
    else
        g_timerBackend->Stop(*this);
}

// Only the pointer is kept: timers enabled earlier are not started on the new backend, and the
// backend must outlive its use here or be replaced by null.
void SetTimerBackend(TimerBackend* backend) { g_timerBackend = backend; }

namespace detail {
std::atomic<std::uint32_t> g_pumpGeneration{0};
}  // namespace detail

namespace {
// With no pump installed nothing is ever dispatched, so every call may pass.
constexpr std::uint32_t kPassesWithoutPump = 0xFFFFFFFFu;
}  // namespace

// The clock is read only when a pump is there to use the time.
bool ProcessMessages() { return ProcessMessages(g_processMessages ? Now() : Clock::time_point{}); }

bool ProcessMessages(Clock::time_point now) {
    if (!g_processMessages) {
        GrantPumpPasses(kPassesWithoutPump);
        return false;
    }
    // Dropped before the pump runs, not after, or the passes PacedPump grants at its end would be
    // lost.
    DropPumpPasses();
    return g_processMessages(now);
}

// The generation is stored with the count, so that passes granted under an earlier pump can be
// told apart. Relaxed order is enough for a number that guards no other data.
void GrantPumpPasses(std::uint32_t calls) noexcept {
    detail::t_pumpPasses = {calls, detail::g_pumpGeneration.load(std::memory_order_relaxed)};
}

void DropPumpPasses() noexcept { detail::t_pumpPasses.left = 0; }

namespace {
// The paced pump's state: the face's dispatching, and when it last ended.
std::function<void()> g_dispatchWaiting;
std::optional<Clock::time_point> g_dispatchEnded;

// With an interval of 10 ms and a dispatch that ended at 100, a call at 105 passes and one at 110
// dispatches. A time before the last end, as after a change of clock, dispatches too.
bool PacedPump(Clock::time_point now) {
    const bool passes = g_dispatchEnded && now >= *g_dispatchEnded && now - *g_dispatchEnded < kPumpInterval;
    if (!passes) {
        g_dispatchWaiting();
        // Read after the dispatch, so that its own length does not use up the interval.
        g_dispatchEnded = Now();
    }
    GrantPumpPasses(kPumpPasses);
    return !passes;
}
}  // namespace

void SetPacedMessagePump(std::function<void()> dispatchWaiting) {
    if (!dispatchWaiting) {
        // The pump goes first, since PacedPump calls g_dispatchWaiting without a check; installing
        // below runs in the opposite order.
        SetMessagePump(nullptr);
        g_dispatchWaiting = nullptr;
        return;
    }
    g_dispatchWaiting = std::move(dispatchWaiting);
    // With no last end, the first call under the new pump dispatches at once.
    g_dispatchEnded.reset();
    SetMessagePump(PacedPump);
}

void SetProcessMessagesHook(std::function<void()> hook) {
    if (!hook) {
        SetMessagePump(nullptr);
        return;
    }
    // Grants no passes and reports a dispatch each time, so this hook is not paced.
    SetMessagePump([hook = std::move(hook)](Clock::time_point) {
        hook();
        return true;
    });
}

void SetMessagePump(std::function<bool(Clock::time_point)> pump) {
    g_processMessages = std::move(pump);
    detail::g_pumpGeneration.fetch_add(1, std::memory_order_relaxed);
}

void Sleep(std::uint32_t ms) {
    DropPumpPasses();  // what the pause dispatches may change anything
    if (g_sleep)
        g_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetSleepHook(std::function<void(std::uint32_t)> hook) { g_sleep = std::move(hook); }

Clock::time_point Now() { return g_clock ? g_clock() : Clock::now(); }

void SetClockHook(std::function<Clock::time_point()> hook) { g_clock = std::move(hook); }

}  // namespace platform
