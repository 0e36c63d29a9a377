// The kit's in-process modem for the window's tests: on the platform's clock
// (so in a test's virtual time), and known as the modem plugged in, so that
// a fixture's pauses can wait for whichever modem the test has plugged in.
#pragma once

#include <string>
#include <vector>

#include "platform/Ui.h"
#include "tests/support/ModemThread.h"
#include "tests/window/VirtualTime.h"

namespace testing_window {

class PluggedModem : public testkit::ModemThread {
public:
    explicit PluggedModem(sim::ResponderConfig config = {}) : testkit::ModemThread(config) { Plug(); }
    explicit PluggedModem(const std::vector<std::string>& simArgs) : testkit::ModemThread(SimulatorArgs(simArgs)) {
        Plug();
    }
    ~PluggedModem() {
        HangUp();  // its thread reads the platform's clock no more
        if (Current() == this) Current() = nullptr;
    }

    static PluggedModem*& Current() {
        static PluggedModem* current = nullptr;
        return current;
    }
    // How the line stands with whichever modem is plugged in, for LineSettles.
    static ModemSide CurrentSide() {
        PluggedModem* m = Current();
        if (!m) return {};
        const Standing s = m->State();
        return {m, s.heard, s.sent, s.busy, s.unplugged};
    }

private:
    void Plug() {
        SetClock([] { return platform::Now(); });
        Current() = this;
    }
};

}  // namespace testing_window
