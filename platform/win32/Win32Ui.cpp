/*
 * Runs a thread's messages, timers and pauses on plain Win32. Win32Services installs the timer
 * backend, the pump and the sleep hook, and removes them when destroyed. The pump and the message
 * loop pass messages through Translate, which offers them to the dialog window first;
 * PaintingSleep dispatches paint and timer messages directly. The backend, dialog window and
 * settled hook are globals without a lock.
 */
#include "platform/win32/Win32Ui.h"

#include <map>
#include <utility>

#include "platform/Ui.h"

namespace platform::win32 {

namespace {

HWND g_dialogWindow = nullptr;
std::function<void()> g_settled;

void Settled() {
    if (g_settled) g_settled();
}

class Win32TimerBackend final : public TimerBackend {
public:
    ~Win32TimerBackend() override {
        for (const auto& entry : timers_) ::KillTimer(nullptr, entry.first);
    }

    void Start(TTimer& timer, std::uint32_t intervalMs) override {
        // SetTimer without a window makes a new id each time, so the old timer would go on ticking
        // beside the new one.
        Stop(timer);
        const UINT_PTR id = ::SetTimer(nullptr, 0, intervalMs, &Win32TimerBackend::OnTimer);
        if (id != 0) timers_[id] = &timer;
    }

    void Stop(TTimer& timer) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second != &timer) continue;
            ::KillTimer(nullptr, it->first);
            timers_.erase(it);
            return;
        }
    }

private:
    // Thread timers have no window: DispatchMessage of their WM_TIMER calls
    // this with the id SetTimer gave.
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
        if (!s_instance) return;
        // A WM_TIMER already queued when its timer was killed can still arrive; its id is no
        // longer in the map, and it is ignored.
        auto it = s_instance->timers_.find(id);
        if (it != s_instance->timers_.end()) it->second->Tick();
    }

public:
    static Win32TimerBackend* s_instance;

private:
    std::map<UINT_PTR, TTimer*> timers_;
};

Win32TimerBackend* Win32TimerBackend::s_instance = nullptr;

bool Translate(MSG& msg) {
    // IsDialogMessageW dispatches what it handles, so such a message must not be dispatched again.
    if (g_dialogWindow && ::IsDialogMessageW(g_dialogWindow, &msg)) return true;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    return true;
}

void DispatchWaiting() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Translate(msg);
    }
}

}  // namespace

Win32Services::Win32Services() {
    Win32TimerBackend::s_instance = new Win32TimerBackend;
    SetTimerBackend(Win32TimerBackend::s_instance);
    // The driver's pump is DispatchWaiting, paced by the platform (platform/Ui.h).
    SetPacedMessagePump(DispatchWaiting);
    SetSleepHook(PaintingSleep);
}

Win32Services::~Win32Services() {
    SetTimerBackend(nullptr);
    SetPacedMessagePump({});
    SetSleepHook({});
    // The destructor kills the timers still running.
    delete Win32TimerBackend::s_instance;
    Win32TimerBackend::s_instance = nullptr;
}

void SetDialogWindow(HWND window) { g_dialogWindow = window; }

void SetSettledHook(std::function<void()> hook) { g_settled = std::move(hook); }

void PumpMessages() { DispatchWaiting(); }

void PaintingSleep(std::uint32_t ms) {
    Settled();
    const Clock::time_point end = Now() + std::chrono::milliseconds(ms);
    for (;;) {
        const Clock::time_point now = Now();
        if (now >= end) return;
        // Rounded up: with 0.4 ms left, a wait of 0 would spin until the end. Messages can end the
        // wait early, so the rest is worked out anew each round.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_PAINT | QS_TIMER);
        // Only painting and timers: clicks and keys wait in the queue. Sent
        // messages are delivered by PeekMessage itself.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) ::DispatchMessageW(&msg);
        while (::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
}

int RunMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        // GetMessageW reports failure as -1, which also passes the test for nonzero, and msg then
        // holds nothing to dispatch.
        if (got == -1) return 1;
        Translate(msg);
        Settled();
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace platform::win32
