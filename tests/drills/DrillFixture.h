// What the fault drills over the window's logic share: the logic on a
// recording view with short pauses, the phase read back from the enabled
// components, frames built by the simulated modem's own encoder, and a way
// to let every receive tick run until the line has nothing more to give.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "sim/Frames.h"
#include "tests/window/FakeView.h"
#include "window/MainUnit.h"

namespace drills {

using MainUnit::Component;
using MainUnit::Phase;

inline constexpr const char* kModemNotFound = "Модем не найден! Попробуйте изменить скорость.";
inline constexpr const char* kCom1Missing = "СОМ1 не существует или занят!";
inline constexpr const char* kReadNotPossible = "RS232.ReadString: Read not possible !";

// The modem's own frame on DLCI dlci (C/R clear, as a modem answers), as octets.
inline std::string ModemFrame(std::uint8_t dlci, std::uint8_t control, const std::string& info, bool badFcs = false) {
    const sim::Octets f = sim::EncodeFrame(sim::AddressOf(dlci, false), control, sim::ToOctets(info), badFcs);
    return std::string(f.begin(), f.end());
}

inline std::string Uih(std::uint8_t dlci, const std::string& info, bool badFcs = false) {
    return ModemFrame(dlci, sim::kUIH, info, badFcs);
}

// The phase the enabled components show, or nullopt-like failure.
inline bool PhaseOf(const testing_window::FakeView& view, Phase& out) {
    for (Phase p : {Phase::NoPort, Phase::ModemFound, Phase::MultiplexerOn}) {
        bool all = true;
        for (const auto& row : MainUnit::kPhaseTable) {
            if (row.component == Component::Timer1) continue;
            all = all && view.enabled.at(row.component) == row.enabled[static_cast<std::size_t>(p)];
        }
        if (all) {
            out = p;
            return true;
        }
    }
    return false;
}

class LogicDrill : public ::testing::Test {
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

    Phase PhaseShown() const {
        Phase p = Phase::NoPort;
        if (!PhaseOf(view, p)) ADD_FAILURE() << "the enabled components match no phase";
        return p;
    }

    // Ticks by hand until nothing has waited on the line for a while.
    void TickUntilQuiet(int quietTicks = 3) {
        for (int quiet = 0, guard = 0; quiet < quietTicks && guard < 2000; ++guard) {
            ::usleep(30000);
            const bool waiting = SubUnit::RxQueueCount() > 0;
            Form().Timer1->Tick();
            quiet = waiting ? 0 : quiet + 1;
        }
    }

    testing_window::FakeView view;
    std::unique_ptr<MainUnit::TForm1> form;
    std::vector<std::uint32_t> pauses;
    std::function<void(std::uint32_t)> onPause;
    std::function<void()> pump;
};

}  // namespace drills
