// The window's logic on a recording view in virtual time, for the tests and
// drills that drive it without any toolkit: pauses are recorded and last
// until the line has settled (by default by the modem plugged in,
// PluggedModem; a drill says so by its own modem), the message pump inside
// reads can be given work, timers tick only when the test ticks them, and
// the phase is read back from the enabled components.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/window/FakeView.h"
#include "tests/window/PluggedModem.h"
#include "tests/window/VirtualTime.h"
#include "window/MainUnit.h"

namespace testing_window {

// The phase the enabled components show; false when they match none.
inline bool PhaseOf(const FakeView& view, MainUnit::Phase& out) {
    using MainUnit::Phase;
    for (Phase p : {Phase::NoPort, Phase::ModemFound, Phase::MultiplexerOn}) {
        bool all = true;
        for (const auto& row : MainUnit::kPhaseTable) {
            if (row.component == MainUnit::Component::Timer1) continue;
            all = all && view.enabled.at(row.component) == row.enabled[static_cast<std::size_t>(p)];
        }
        if (all) {
            out = p;
            return true;
        }
    }
    return false;
}

class FormLogicFixture : public ::testing::Test {
protected:
    void SetUp() override {
        time = std::make_unique<VirtualTime>(LineSettled());
        platform::SetSleepHook([this](std::uint32_t ms) {
            pauses.push_back(ms);
            Settle();
            time->Pause(ms);
        });
        platform::SetProcessMessagesHook([this] {
            if (pump) pump();
        });
    }
    void TearDown() override {
        form.reset();
        SubUnit::CloseModemPort();
        SubUnit::ClearRxBuffer();
        time.reset();
        platform::SetProcessMessagesHook({});
    }

    // When the line has settled: the modem has heard what the program wrote
    // and what it sent has reached the program.
    virtual std::function<bool()> LineSettled() { return LineSettles(PluggedModem::CurrentSide); }

    MainUnit::TForm1& Form() {
        if (!form) {
            form = std::make_unique<MainUnit::TForm1>(view);
            form->FormCreate();
        }
        return *form;
    }

    MainUnit::Phase PhaseShown() const {
        MainUnit::Phase p = MainUnit::Phase::NoPort;
        if (!PhaseOf(view, p)) ADD_FAILURE() << "the enabled components match no phase";
        return p;
    }

    // Waits on the wall clock for the line to settle, under a generous bound.
    void Settle() { EXPECT_TRUE(time->Settle()) << "the line did not settle"; }

    void FindAndOpen() {
        Form().Click(MainUnit::Component::Find);
        ASSERT_EQ(PhaseShown(), MainUnit::Phase::ModemFound);
        Form().Click(MainUnit::Component::OpenM);
        ASSERT_EQ(PhaseShown(), MainUnit::Phase::MultiplexerOn);
    }

    std::unique_ptr<VirtualTime> time;
    FakeView view;
    std::unique_ptr<MainUnit::TForm1> form;
    std::vector<std::uint32_t> pauses;
    std::function<void()> pump;
};

}  // namespace testing_window
