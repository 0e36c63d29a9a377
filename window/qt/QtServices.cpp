#include "window/qt/QtServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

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

// The pause blocks the handler as a sleep does, but lets Qt repaint the
// window meanwhile. Operator input stays queued (it is dispatched inside the
// next read, as any waiting message is); ticks that fall due are offered to
// the window, which skips them while a handler runs.
void PaintingSleep(std::uint32_t ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

QtServices::QtServices() {
    g_backend = new QtTimerBackend;
    platform::SetTimerBackend(g_backend);
    // One pass of the event loop, paced by the platform (platform/Ui.h).
    platform::SetPacedMessagePump([] { QCoreApplication::processEvents(); });
    platform::SetSleepHook(PaintingSleep);
}

QtServices::~QtServices() {
    platform::SetTimerBackend(nullptr);
    platform::SetPacedMessagePump({});
    platform::SetSleepHook({});
    delete g_backend;
    g_backend = nullptr;
}

}  // namespace qtface
