// The window's logic over its fake view on Windows: the commands and the
// channel traffic through the driver's kernel32 calls, against the simulated
// modem the Wine prefix maps as COM1.

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/win32/WinePorts.h"
#include "tests/window/FakeView.h"
#include "window/MainUnit.h"

namespace {

using MainUnit::Component;
using testing_window::FakeView;

class FormLogicWin32Test : public ::testing::Test {
protected:
    void SetUp() override { CMUX_NEED_WINE_PORTS(); }

    // Ticks Timer1 by hand until the box holds `expected` or two seconds pass.
    bool TickUntil(MainUnit::TForm1& form, FakeView& view, Component box, const std::string& expected) {
        // 40 rounds with a 50 ms sleep make the two seconds; the ticks' own time comes on top. The
        // tick comes before the check, so text already waiting is found in the first round without
        // a sleep.
        for (int i = 0; i < 40; ++i) {
            form.Timer1->Tick();
            // A substring match, so echoes and answers around the expected text do no harm.
            if (view.received[box].find(expected) != std::string::npos) return true;
            ::Sleep(50);
        }
        return false;
    }
};

TEST_F(FormLogicWin32Test, AWholeSessionOnBothChannels) {
    FakeView view;
    MainUnit::TForm1 form(view);
    form.FormCreate();
    EXPECT_EQ(view.status, MainUnit::kStatusNoConnection);

    form.Click(Component::Find);
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(view.messages.empty()) << view.messages.front().text << " " << view.messages.front().detail;
    EXPECT_EQ(view.status, MainUnit::kStatusModemConnected);
    EXPECT_TRUE(view.enabled[Component::OpenM]);

    form.Click(Component::OpenM);
    ASSERT_TRUE(view.messages.empty()) << view.messages.front().text;
    EXPECT_EQ(view.status, MainUnit::kStatusMuxOn);
    EXPECT_TRUE(form.Timer1->Enabled());
    EXPECT_TRUE(view.enabled[Component::Pere1]);

    // "Ж" is the octet C6 on the line.
    for (char key : std::string("A\xC6")) form.KeyPress(Component::Pere1, key);
    char key = 'B';
    form.KeyPress(Component::Pere2, key);
    // Both channels were written before the first tick, so each box must receive its own channel's
    // echo.
    EXPECT_TRUE(TickUntil(form, view, Component::Pri1, "A\xC6"));
    EXPECT_TRUE(TickUntil(form, view, Component::Pri2, "B"));

    view.number = "123";
    form.Click(Component::Call);
    EXPECT_TRUE(TickUntil(form, view, Component::Pri1, "atd123\r"));
    form.Click(Component::NormalATH);
    // The call went out on the first channel, but the hang-up's echo is expected in the second
    // channel's box.
    EXPECT_TRUE(TickUntil(form, view, Component::Pri2, "ath\r"));

    form.Click(Component::CloseM);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.status, MainUnit::kStatusNormalMode);
    EXPECT_FALSE(form.Timer1->Enabled());
    form.Click(Component::Free);
    EXPECT_EQ(view.status, MainUnit::kStatusNoConnection);
    // ModemPort lives outside the form, so it is checked separately from the status text.
    EXPECT_FALSE(SubUnit::ModemPort);
}

TEST_F(FormLogicWin32Test, AnAbsentPortIsReportedWithItsReason) {
    platform::SetComDevice(3, "COM77");
    FakeView view;
    // The view counts ports from 0 and SetComDevice from 1: 2 here is COM3, now mapped to COM77.
    view.port = 2;
    MainUnit::TForm1 form(view);
    form.Click(Component::Find);
    // Restored before the first ASSERT, which would leave the test early and keep the mapping for
    // later tests.
    platform::SetComDevice(3, "COM3");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, MainUnit::PortMissingText(2));
    EXPECT_NE(view.messages[0].detail.find("Устройства COM77 нет"), std::string::npos) << view.messages[0].detail;
    EXPECT_TRUE(view.enabled[Component::Find]);
}

}  // namespace
