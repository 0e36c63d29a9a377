// The window's logic on a recording view in virtual time, for tests that
// drive it without any toolkit: pauses are recorded and last until the modem
// plugged in (PluggedModem) has answered, the message pump inside reads can
// be given work, timers tick only when the test ticks them, and the phase is
// read back from the enabled components. (FormLogicFixture, in real time, is
// what the drills still use.)
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/window/FakeView.h"
#include "tests/window/FormLogicFixture.h"
#include "tests/window/PluggedModem.h"
#include "tests/window/VirtualTime.h"
#include "window/MainUnit.h"

namespace testing_window {

class LogicInVirtualTime : public ::testing::Test {
protected:
    void SetUp() override {
        time = std::make_unique<VirtualTime>(LineSettles(PluggedModem::CurrentSide));
        platform::SetSleepHook([this](std::uint32_t ms) {
            pauses.push_back(ms);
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

    // Until what the modem sent has arrived and it has heard what was written.
    void Settle() { ASSERT_TRUE(time->Settle()) << "the modem's thread never settled"; }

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
