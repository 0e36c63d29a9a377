// The window's logic on a recording view with short pauses, for tests that
// drive it without any toolkit: pauses are recorded (and shrink to a few
// milliseconds, since the modems in these tests answer at once), the message
// pump inside reads can be given work, and the phase is read back from the
// enabled components.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/window/FakeView.h"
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
        platform::SetSleepHook([this](std::uint32_t ms) {
            pauses.push_back(ms);
            if (onPause) onPause(ms);
            ::usleep(20000);
        });
        platform::SetProcessMessagesHook([this] {
            if (pump) pump();
        });
    }
    void TearDown() override {
        form.reset();
        SubUnit::CloseModemPort();
        SubUnit::ClearRxBuffer();
        platform::SetSleepHook({});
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

    // Pauses long enough for a modem that answers with several frames on a
    // busy machine.
    void SlowerPauses() {
        onPause = [](std::uint32_t) { ::usleep(100000); };
    }

    void FindAndOpen() {
        Form().Click(MainUnit::Component::Find);
        ASSERT_EQ(PhaseShown(), MainUnit::Phase::ModemFound);
        Form().Click(MainUnit::Component::OpenM);
        ASSERT_EQ(PhaseShown(), MainUnit::Phase::MultiplexerOn);
    }

    FakeView view;
    std::unique_ptr<MainUnit::TForm1> form;
    std::vector<std::uint32_t> pauses;
    std::function<void(std::uint32_t)> onPause;
    std::function<void()> pump;
};

}  // namespace testing_window
