// What the fault drills over the window's logic share: the logic on a
// recording view with short pauses, the phase read back from the enabled
// components, frames built by the simulated modem's own encoder, and a way
// to let every receive tick run until the line has nothing more to give.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "sim/Frames.h"
#include "tests/window/FakeView.h"
#include "tests/window/FormLogicFixture.h"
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

using testing_window::PhaseOf;

class LogicDrill : public testing_window::FormLogicFixture {
protected:
    // Ticks by hand until nothing has waited on the line for a while.
    void TickUntilQuiet(int quietTicks = 3) {
        for (int quiet = 0, guard = 0; quiet < quietTicks && guard < 2000; ++guard) {
            ::usleep(30000);
            const bool waiting = SubUnit::RxQueueCount() > 0;
            Form().Timer1->Tick();
            quiet = waiting ? 0 : quiet + 1;
        }
    }
};

}  // namespace drills
