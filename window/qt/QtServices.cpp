#include "window/qt/QtServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <optional>

#include "platform/Ui.h"

namespace qtface {

namespace {

class QtTimerBackend final : public platform::TimerBackend {
public:
    ~QtTimerBackend() override { qDeleteAll(timers_); }

    void Start(platform::TTimer& timer, std::uint32_t intervalMs) override {
        QTimer*& q = timers_[&timer];
        if (!q) {
            q = new QTimer;
            platform::TTimer* t = &timer;
            QObject::connect(q, &QTimer::timeout, [t] { t->Tick(); });
        }
        q->start(static_cast<int>(intervalMs));
    }

    void Stop(platform::TTimer& timer) override {
        auto it = timers_.find(&timer);
        if (it == timers_.end()) return;
        it.value()->stop();
        // A timer being destroyed never starts again; its QTimer goes with it.
        delete it.value();
        timers_.erase(it);
    }

private:
    QHash<platform::TTimer*, QTimer*> timers_;
};

QtTimerBackend* g_backend = nullptr;

constexpr auto kPumpInterval = std::chrono::milliseconds(1);

// The pause blocks the handler as a sleep does, but lets Qt repaint the
// window meanwhile. Operator input stays queued (it is dispatched inside the
// next read, as any waiting message is); ticks that fall due are offered to
// the window, which skips them while a handler runs.
void PaintingSleep(std::uint32_t ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The driver asks for a pump before every octet it reads, which while octets
// are waiting is every few microseconds; each pump is a pass of the event
// loop with a poll of its sources. Pumping at most once a millisecond keeps
// input, timers and painting prompt (a message waits at most that long more)
// at a small fraction of the cost. The driver hands over the time it has
// just read, so a call that passes costs no clock read of its own.
//
// Even the time costs more than an octet handed out of the queue. The calls
// that follow a pump by a few octets would pass as well, so the driver may
// skip the next kPassesGranted of them while it only hands out queued octets
// (a fraction of a microsecond each with the tick's work around it); a
// message that falls due meanwhile waits those few microseconds more.
constexpr std::uint32_t kPassesGranted = 64;

// The passes count on the time standing still since they were granted. Any
// message Qt dispatches means it did not (the event loop ran, a handler ran
// or a timer fell due), so every event, wherever it is dispatched, takes back
// what is left; one pump's dispatching is followed by its own grant.
class PassesTakenBack final : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override {
        platform::DropPumpPasses();
        return false;
    }
};

PassesTakenBack* g_passesTakenBack = nullptr;

bool PumpMessages(platform::Clock::time_point now) {
    static std::optional<platform::Clock::time_point> lastEnded;
    const bool passes = lastEnded && now >= *lastEnded && now - *lastEnded < kPumpInterval;
    if (!passes) {
        QCoreApplication::processEvents();
        lastEnded = platform::Now();
    }
    if (g_passesTakenBack) platform::GrantPumpPasses(kPassesGranted);
    return !passes;
}

}  // namespace

QtServices::QtServices() {
    g_backend = new QtTimerBackend;
    platform::SetTimerBackend(g_backend);
    platform::SetMessagePump(PumpMessages);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        g_passesTakenBack = new PassesTakenBack;
        app->installEventFilter(g_passesTakenBack);
    }
    platform::SetSleepHook(PaintingSleep);
}

QtServices::~QtServices() {
    platform::SetTimerBackend(nullptr);
    platform::SetProcessMessagesHook({});
    delete g_passesTakenBack;  // which removes it from the application's filters
    g_passesTakenBack = nullptr;
    platform::SetSleepHook({});
    delete g_backend;
    g_backend = nullptr;
}

}  // namespace qtface
