// What the fault drills over the window's logic share: the logic's fixture
// (a recording view, the phase read back from the enabled components, virtual
// time), the modem's frames built by the test kit's oracle, and when the line
// has settled by the drill's own modem: the modem has heard everything the
// program wrote, and what it sent has reached the port. A pause or a tick
// moves the platform's clock only then, so a drill waits for nothing but the
// line.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/drills/LineSettle.h"
#include "tests/support/ModemThread.h"
#include "tests/support/Oracle.h"
#include "tests/window/FakeView.h"
#include "tests/window/FormLogicFixture.h"
#include "tests/window/VirtualTime.h"
#include "window/MainUnit.h"

namespace drills {

using MainUnit::Component;
using MainUnit::Phase;

inline constexpr const char* kModemNotFound = "Модем не найден! Попробуйте изменить скорость.";
inline constexpr const char* kCom1Missing = "СОМ1 не существует или занят!";
inline constexpr const char* kReadNotPossible = "RS232.ReadString: Read not possible !";

// The modem's own frame on DLCI dlci (C/R clear, as a modem answers), as octets.
inline std::string ModemFrame(std::uint8_t dlci, std::uint8_t control, const std::string& info, bool badFcs = false) {
    return testkit::ToString(testkit::BuildFrame(testkit::AddressOctet(dlci, false), control, testkit::ToOctets(info),
                                                 testkit::FcsOver::Standard, badFcs));
}

inline std::string Uih(std::uint8_t dlci, const std::string& info, bool badFcs = false) {
    return ModemFrame(dlci, testkit::kUIH, info, badFcs);
}

using testing_window::PhaseOf;

// The kit's in-process modem, counting what it puts on the line: its
// answers and what the drill sends as the modem.
class DrillModem {
public:
    DrillModem() {
        modem_.Rewrite([this](const sim::Octets& out) {
            said_ += out.size();
            return out;
        });
    }
    const std::string& Path() const { return modem_.Path(); }
    void Send(const std::string& octets) {
        said_ += octets.size();
        modem_.Send(octets);
    }
    std::size_t Heard() { return modem_.Received().size(); }
    std::size_t Said() const { return said_; }

private:
    testkit::ModemThread modem_;
    std::atomic<std::size_t> said_{0};
};

class LogicDrill : public testing_window::FormLogicFixture {
protected:
    void TearDown() override {
        settled = nullptr;  // its modem has gone with the test
        FormLogicFixture::TearDown();
    }

    // The line settles by what the drill's modem has heard and said, or by
    // settled when a drill sets it otherwise; with no modem at all it has
    // nothing in flight.
    std::function<bool()> LineSettled() override {
        return [this] { return !settled || settled(); };
    }

    // The line settles by this modem.
    void Use(DrillModem& modem) {
        settled = [this, &modem] { return modem.Heard() == counts.Written() && modem.Said() == counts.Arrived(); };
    }

    // Ticks by hand, 30 ms of the drill's time apart, until nothing has
    // waited on the line for quietTicks ticks.
    void TickUntilQuiet(int quietTicks = 3) {
        for (int quiet = 0, guard = 0; quiet < quietTicks && guard < 2000; ++guard) {
            Settle();
            time->Jump(std::chrono::milliseconds(30));
            const bool waiting = SubUnit::RxQueueCount() > 0;
            Form().Timer1->Tick();
            quiet = waiting ? 0 : quiet + 1;
        }
    }

    LineCounts counts;
    std::function<bool()> settled;
};

}  // namespace drills
