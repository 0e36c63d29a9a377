// Components destroyed by their owner, and timers telling their backend when
// to run.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ui.h"

namespace {

using namespace platform;

class RecordingBackend : public TimerBackend {
public:
    struct Call {
        const TTimer* timer;
        bool start;
        std::uint32_t interval;
        bool operator==(const Call&) const = default;
    };
    void Start(TTimer& t, std::uint32_t ms) override { calls.push_back({&t, true, ms}); }
    void Stop(TTimer& t) override { calls.push_back({&t, false, 0}); }
    std::vector<Call> calls;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimerBackend(&backend_); }
    void TearDown() override { SetTimerBackend(nullptr); }
    RecordingBackend backend_;
};

TEST_F(TimerTest, BackendFollowsEnabledAndInterval) {
    using Call = RecordingBackend::Call;
    auto* t = new TTimer;
    EXPECT_FALSE(t->Enabled());
    EXPECT_TRUE(backend_.calls.empty()) << "a new timer is off and starts nothing";

    t->SetInterval(333);  // while off: the backend is only told it stays off
    for (const Call& c : backend_.calls) EXPECT_FALSE(c.start);
    backend_.calls.clear();

    t->SetEnabled(true);
    t->SetEnabled(true);  // no change, no call
    t->SetInterval(500);
    t->SetInterval(500);
    t->SetInterval(0);  // an interval of 0 stops the timer
    t->SetInterval(250);
    t->SetEnabled(false);
    EXPECT_EQ(backend_.calls,
              (std::vector<Call>{{t, true, 333}, {t, true, 500}, {t, false, 0}, {t, true, 250}, {t, false, 0}}));
    backend_.calls.clear();
    delete t;
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_FALSE(backend_.calls[0].start) << "destruction stops the timer";
}

TEST_F(TimerTest, TickRunsTheHandler) {
    TTimer t;
    t.Tick();  // no handler: nothing happens
    int ticks = 0;
    t.OnTimer = [&ticks] { ++ticks; };
    t.Tick();
    t.Tick();
    EXPECT_EQ(ticks, 2);
}

// A component that notes its destruction.
class Noted : public TComponent {
public:
    Noted(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), name_(std::move(name)), log_(log) {}
    ~Noted() override { log_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerDestroysItsChildrenLastCreatedFirst) {
    std::vector<std::string> log;
    auto* form = new Noted(nullptr, "form", log);
    auto* a = new Noted(form, "a", log);
    new Noted(a, "a.child", log);
    new Noted(form, "b", log);
    auto* c = new Noted(form, "c", log);
    EXPECT_EQ(form->ComponentCount(), 3u);
    EXPECT_EQ(c->Owner(), form);

    delete c;  // a child destroyed on its own leaves its owner
    EXPECT_EQ(form->ComponentCount(), 2u);

    delete form;
    EXPECT_EQ(log, (std::vector<std::string>{"c", "form", "b", "a", "a.child"}));
}

TEST(ComponentTest, OwnedTimerGoesWithItsOwner) {
    RecordingBackend backend;
    SetTimerBackend(&backend);
    auto* owner = new TComponent;
    auto* timer = new TTimer(owner);
    timer->SetInterval(333);
    timer->SetEnabled(true);
    backend.calls.clear();
    delete owner;
    SetTimerBackend(nullptr);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].timer, timer);
    EXPECT_FALSE(backend.calls[0].start);
}

TEST(HooksTest, SleepAndProcessMessagesGoThroughTheirHooks) {
    std::vector<std::uint32_t> sleeps;
    int pumps = 0;
    SetSleepHook([&sleeps](std::uint32_t ms) { sleeps.push_back(ms); });
    SetProcessMessagesHook([&pumps] { ++pumps; });
    Sleep(1000);
    Sleep(400);
    ProcessMessages();
    SetSleepHook(nullptr);
    SetProcessMessagesHook(nullptr);
    ProcessMessages();  // the default does nothing
    Sleep(1);           // the default sleeps the thread
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1000, 400}));
    EXPECT_EQ(pumps, 1);
}

// What a pump grants lasts until used up, until the next call (whatever that
// pump grants then), until taken back (by a pause, a timer's tick), or until
// another pump is installed; and it is the pumping thread's alone. With no
// pump every call passes.
TEST(HooksTest, PassesAPumpGrantsLastUntilUsedUpOrTakenBack) {
    std::uint32_t grant = 2;
    auto passes = [] {
        int n = 0;
        while (n < 10 && PumpMayPass()) ++n;
        return n;
    };
    const struct {
        const char* name;
        std::function<void()> after;  // what happens after the pump granted 2
        int passes;
    } cases[] = {
        {"used up", [] {}, 2},
        {"the next call, granting none",
         [&grant] {
             grant = 0;
             ProcessMessages();
             grant = 2;
         },
         0},
        {"taken back", [] { DropPumpPasses(); }, 0},
        {"a pause",
         [] {
             SetSleepHook([](std::uint32_t) {});
             Sleep(400);
             SetSleepHook(nullptr);
         },
         0},
        {"a timer's tick", [] { TTimer().Tick(); }, 0},
        {"another pump installed", [] { SetProcessMessagesHook([] {}); }, 0},
        {"asked on another thread", [] {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetMessagePump([&grant](Clock::time_point) {
            GrantPumpPasses(grant);
            return false;
        });
        EXPECT_FALSE(ProcessMessages());
        c.after();
        if (c.passes >= 0) {
            EXPECT_EQ(passes(), c.passes);
        } else {
            int there = -1;
            std::thread([&] { there = passes(); }).join();
            EXPECT_EQ(there, 0);
            EXPECT_EQ(passes(), 2) << "still this thread's";
        }
    }
    SetMessagePump(nullptr);
    EXPECT_FALSE(ProcessMessages());
    EXPECT_EQ(passes(), 10) << "nothing to dispatch: every call passes";
}

// The paced pump dispatches when a millisecond has gone by since its last
// dispatch ended (or the clock went back), and lets the calls in between
// pass; after every call the thread may skip the next kPumpPasses.
TEST(HooksTest, PacedPumpDispatchesOnceAMillisecondAndGrantsPasses) {
    using std::chrono::microseconds;
    Clock::time_point clock{};
    SetClockHook([&clock] { return clock; });
    std::vector<int> dispatchedAt;  // in microseconds of the test's clock
    SetPacedMessagePump([&] {
        dispatchedAt.push_back(static_cast<int>(std::chrono::duration_cast<microseconds>(clock.time_since_epoch()).count()));
        clock += microseconds(100);  // the dispatching itself takes time
    });
    const struct {
        int at;  // microseconds
        bool dispatches;
    } calls[] = {{1000, true}, {1500, false}, {2099, false}, {2100, true}, {2250, false}, {2000, true}, {9000, true}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.at);
        clock = Clock::time_point(microseconds(c.at));
        EXPECT_EQ(ProcessMessages(clock), c.dispatches);
        std::uint32_t passes = 0;
        while (passes < 1000 && PumpMayPass()) ++passes;
        EXPECT_EQ(passes, kPumpPasses);
    }
    EXPECT_EQ(dispatchedAt, (std::vector<int>{1000, 2100, 2000, 9000}));
    SetPacedMessagePump(nullptr);
    SetClockHook(nullptr);
    EXPECT_FALSE(ProcessMessages()) << "the default dispatches nothing";
}

}  // namespace
