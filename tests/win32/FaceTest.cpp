// The Win32 face in-process, on a display (Xvfb under Wine): the window as
// the layout table gives it, clicks and keys as window messages, a message
// box answered from a timer, and the channels against the simulated modem on
// COM1.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <oleacc.h>

#include "driver/uRS232.h"
#include "platform/LineTap.h"
#include "platform/win32/Win32Ui.h"
#include "tests/win32/WinePorts.h"
#include "window/StartOptions.h"
#include "window/win32/StartUp.h"
#include "window/win32/Win32Form.h"

namespace {

using MainUnit::Component;
using MainUnit::LayoutEntry;
using MainUnit::Kind;
using win32face::TForm1Window;
using win32face::Wide;

std::wstring TextOf(HWND w) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The per-monitor DPI calls, looked up as the program does.
template <typename Function>
Function User32(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

UINT WindowDpi(HWND w) {
    const auto getDpiForWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    return getDpiForWindow ? getDpiForWindow(w) : 96;
}

int MetricAt(int metric, UINT dpi) {
    const auto metricForDpi = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    return metricForDpi ? metricForDpi(metric, dpi) : ::MulDiv(::GetSystemMetrics(metric), static_cast<int>(dpi), 96);
}

RECT ClientRectOf(HWND child, HWND parent) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Dispatches messages as the program's own loop does (the dialog manager
// first) until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        platform::win32::PumpMessages();
        if (done()) return true;
        ::Sleep(10);
    }
    return done();
}

// A key as the keyboard gives it, with Shift held when asked: into the
// system's input queue, from where the next pump takes it.
void Press(WORD vk, bool shift = false, bool control = false) {
    std::vector<INPUT> input;
    auto key = [&input](WORD k, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        input.push_back(i);
    };
    if (control) key(VK_CONTROL, false);
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    if (control) key(VK_CONTROL, true);
    ::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// Answers the message boxes of this thread with OK from a thread timer, as
// an operator would, and keeps what they said.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() {
        s_self = this;
        timer_ = ::SetTimer(nullptr, 0, 100, &MessageBoxAnswerer::OnTimer);
    }
    ~MessageBoxAnswerer() {
        ::KillTimer(nullptr, timer_);
        s_self = nullptr;
    }
    std::vector<std::wstring> texts;

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        ::EnumThreadWindows(::GetCurrentThreadId(), &MessageBoxAnswerer::OnWindow, 0);
    }
    static BOOL CALLBACK OnWindow(HWND w, LPARAM) {
        wchar_t cls[16] = {};
        ::GetClassNameW(w, cls, 16);
        if (std::wstring(cls) != L"#32770" || !::IsWindowVisible(w)) return TRUE;
        wchar_t text[8192] = {};
        ::GetDlgItemTextW(w, 0xFFFF, text, 8192);  // a message box's text
        s_self->texts.push_back(text);
        ::PostMessageW(w, WM_COMMAND, IDOK, 0);
        ::ShowWindow(w, SW_HIDE);  // answered; not counted twice
        return TRUE;
    }
    static MessageBoxAnswerer* s_self;
    UINT_PTR timer_;
};
MessageBoxAnswerer* MessageBoxAnswerer::s_self = nullptr;

class FaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_ = std::make_unique<platform::win32::Win32Services>();
        window_ = std::make_unique<TForm1Window>();
        window_->Show(SW_SHOWNORMAL);
        PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void TearDown() override {
        window_.reset();
        services_.reset();
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }  // the WM_QUIT of the closed window
    }
    HWND Ctl(Component c) const { return window_->Control(c); }
    void Type(Component c, std::u16string_view text) {
        for (char16_t ch : text) ::SendMessageW(Ctl(c), WM_CHAR, ch, 1);
    }
    void Click(Component c) { ::SendMessageW(Ctl(c), BM_CLICK, 0, 0); }

    // The client area, every control at its place and the font at a DPI,
    // all the table's scaled; no label or button text cut off.
    void ExpectLaidOutAt(UINT dpi) {
        const HWND w = window_->Handle();
        auto at = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
        RECT client{};
        ::GetClientRect(w, &client);
        EXPECT_EQ(client.right, at(MainUnit::kClientWidth));
        EXPECT_EQ(client.bottom, at(MainUnit::kClientHeight));
        for (const LayoutEntry& entry : MainUnit::kComponents) {
            if (entry.kind == Kind::Timer) continue;
            SCOPED_TRACE(std::string(entry.name));
            const HWND c = Ctl(entry.id);
            ASSERT_TRUE(c);
            const RECT r = ClientRectOf(c, w);
            EXPECT_EQ(r.left, at(entry.left));
            EXPECT_EQ(r.top, at(entry.top));
            if (entry.kind == Kind::Label) {
                // A label is as wide as its text, which at another DPI may
                // come out a pixel or two wider than the table's scaled.
                EXPECT_GE(r.right - r.left, at(entry.width));
                EXPECT_LE(r.right - r.left, at(entry.width) + at(2));
            } else {
                EXPECT_EQ(r.right - r.left, at(entry.width));
            }
            EXPECT_EQ(r.bottom - r.top, at(entry.height));
            if (entry.kind == Kind::Line) continue;  // no text, no font
            const auto font = reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0));
            LOGFONTW lf{};
            ASSERT_TRUE(::GetObjectW(font, sizeof lf, &lf));
            EXPECT_EQ(lf.lfHeight, -at(MainUnit::kFontPixelHeight));
            EXPECT_EQ(std::wstring(lf.lfFaceName), Wide(MainUnit::kFontFamily));
            if (entry.kind != Kind::Label && entry.kind != Kind::Button) continue;
            const HDC dc = ::GetDC(c);
            const HGDIOBJ old = ::SelectObject(dc, font);
            const std::wstring text = Wide(entry.text);
            SIZE extent{};
            ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            ::SelectObject(dc, old);
            ::ReleaseDC(c, dc);
            // A button's face keeps its border and a pixel on each side.
            const int margin = entry.kind == Kind::Button ? at(3) : 0;
            EXPECT_LE(extent.cx + 2 * margin, r.right - r.left) << "text cut off at the sides";
            EXPECT_LE(extent.cy + 2 * margin, r.bottom - r.top) << "text cut off at the bottom";
        }
    }

    std::unique_ptr<platform::win32::Win32Services> services_;
    std::unique_ptr<TForm1Window> window_;
};

TEST_F(FaceTest, TheWindowIsTheLayoutTable) {
    const HWND w = window_->Handle();
    // tests/win32/run.sh names the DPI it set for the display; the window
    // must have it, not the 96 of a program the system scales as a bitmap.
    const UINT dpi = WindowDpi(w);
    if (const char* display = std::getenv("CMUX_DISPLAY_DPI")) {
        EXPECT_EQ(dpi, std::stoul(display));
    }
    SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
    ExpectLaidOutAt(dpi);
    EXPECT_EQ(TextOf(w), Wide(MainUnit::kCaption));
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "fixed border";
    RECT outer{}, work{};
    ::GetWindowRect(w, &outer);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((outer.left + outer.right) - (work.left + work.right)), 2) << "centred";
    EXPECT_LE(std::abs((outer.top + outer.bottom) - (work.top + work.bottom)), 2) << "centred";
    EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNoConnection));

    for (const LayoutEntry& entry : MainUnit::kComponents) {
        if (entry.kind == Kind::Timer) continue;
        SCOPED_TRACE(std::string(entry.name));
        const HWND c = Ctl(entry.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(::IsWindowEnabled(c) != FALSE, entry.enabled);
        EXPECT_EQ(::GetDlgCtrlID(c), TForm1Window::ControlId(entry.id));
        if (entry.kind == Kind::Label || entry.kind == Kind::Button) {
            EXPECT_EQ(TextOf(c), Wide(entry.text));
        }
        if (entry.kind == Kind::ComboList) {
            ASSERT_EQ(::SendMessageW(c, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(entry.items.size()));
            for (std::size_t i = 0; i < entry.items.size(); ++i) {
                wchar_t item[32] = {};
                ::SendMessageW(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                EXPECT_EQ(std::wstring(item), Wide(entry.items[i]));
            }
            EXPECT_EQ(::SendMessageW(c, CB_GETCURSEL, 0, 0), entry.itemIndex);
        }
        if (entry.kind == Kind::Edit) {
            EXPECT_EQ(::SendMessageW(c, EM_GETLIMITTEXT, 0, 0), entry.maxLength);
        }
        if (entry.kind == Kind::ReceiveBox) {
            EXPECT_TRUE(::GetWindowLongPtrW(c, GWL_STYLE) & ES_READONLY);
        }
    }

    // The tab order is the order of the controls; the dialog manager skips
    // the disabled ones.
    std::vector<int> order;
    for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (!(::GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP)) continue;
        const auto id = static_cast<Component>(::GetDlgCtrlID(c) - TForm1Window::ControlId(Component::Label1));
        order.push_back(MainUnit::EntryOf(id).tabOrder);
    }
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(::GetNextDlgTabItem(w, Ctl(Component::Find), FALSE), Ctl(Component::NoCom));
    EXPECT_EQ(::GetNextDlgTabItem(w, Ctl(Component::Number), FALSE), Ctl(Component::BitRate));
    EXPECT_EQ(::GetNextDlgTabItem(w, Ctl(Component::BitRate), FALSE), Ctl(Component::Pri1));
}

// The keyboard through the real message loop: Tab and Shift+Tab go round
// the table's tab order, out of the multi-line boxes too, and Escape, in a
// box after another key or anywhere else, closes nothing; the close button
// still closes.
TEST_F(FaceTest, TabGoesRoundTheTabOrderAndEscapeClosesNothing) {
    const HWND w = window_->Handle();
    ::SetForegroundWindow(w);
    // At start the focus is on the first control of the order that takes it.
    EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == Ctl(Component::Pri1); }));

    std::vector<const LayoutEntry*> order;
    for (const LayoutEntry& entry : MainUnit::kComponents) {
        if (entry.tabOrder < 0) continue;
        order.push_back(&entry);
        window_->SetEnabled(entry.id, true);  // all of them, to go the whole round
    }
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
    const std::size_t n = order.size();
    for (bool back : {false, true}) {
        ::SetFocus(Ctl(order[0]->id));
        for (std::size_t i = 1; i <= n; ++i) {
            const LayoutEntry& from = *order[back ? (n - i + 1) % n : i - 1];
            const LayoutEntry& to = *order[back ? n - i : i % n];
            Press(VK_TAB, back);
            EXPECT_TRUE(PumpUntil([&] { return ::GetFocus() == Ctl(to.id); }))
                << (back ? "Shift+Tab from " : "Tab from ") << from.name << " goes to " << to.name;
            if (::GetFocus() != Ctl(to.id)) ::SetFocus(Ctl(to.id));
        }
    }

    for (Component c : {Component::Pere1, Component::Pri1, Component::Pere2, Component::Pri2, Component::Button1}) {
        ::SetFocus(Ctl(c));
        Press(VK_END);
        Press(VK_ESCAPE);
        PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        ASSERT_TRUE(::IsWindow(w)) << "Escape in " << MainUnit::EntryOf(c).name << " closed the window";
    }
    ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(w); })) << "the close button closes";
}

// A monitor of another DPI (the window moved, or its scaling changed): the
// window lays itself out again at the DPI the system names and sizes itself
// where the system suggests.
TEST_F(FaceTest, TheLayoutFollowsTheMonitorsDpi) {
    const HWND w = window_->Handle();
    const UINT first = WindowDpi(w);
    for (UINT dpi : {first == 96 ? 144u : 96u, 192u, first}) {
        SCOPED_TRACE("moved to " + std::to_string(dpi) + " dpi");
        RECT suggested{40, 30, 40 + ::MulDiv(600, dpi, 96), 30 + ::MulDiv(520, dpi, 96)};
        ::SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        ExpectLaidOutAt(dpi);
        RECT outer{};
        ::GetWindowRect(w, &outer);
        EXPECT_EQ(outer.left, suggested.left);
        EXPECT_EQ(outer.top, suggested.top);
        // The icons at the sizes the system draws them at that DPI.
        for (const auto& [kind, metric] : {std::pair{ICON_SMALL, SM_CXSMICON}, std::pair{ICON_BIG, SM_CXICON}}) {
            const auto icon = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, kind, 0));
            ASSERT_TRUE(icon);
            ICONINFO info{};
            ASSERT_TRUE(::GetIconInfo(icon, &info));
            BITMAP bitmap{};
            ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
            EXPECT_EQ(bitmap.bmWidth, MetricAt(metric, dpi));
            if (info.hbmColor) ::DeleteObject(info.hbmColor);
            ::DeleteObject(info.hbmMask);
        }
    }
}

// A screen reader names each channel box by the label created just before
// it, as the system's accessibility layer reads it.
TEST_F(FaceTest, EachBoxIsNamedByItsLabel) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::pair<Component, Component> boxes[] = {{Component::Pere1, Component::Label1},
                                                     {Component::Pri1, Component::Label3},
                                                     {Component::Pere2, Component::Label2},
                                                     {Component::Pri2, Component::Label4}};
    window_->AppendReceived(Component::Pri1, "OK");  // a name, not the text the box holds
    for (const auto& [box, label] : boxes) {
        SCOPED_TRACE(std::string(MainUnit::EntryOf(box).name));
        EXPECT_EQ(::GetWindow(Ctl(box), GW_HWNDPREV), Ctl(label)) << "created just before its box";
        IAccessible* accessible = nullptr;
        ASSERT_EQ(::AccessibleObjectFromWindow(Ctl(box), static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                               reinterpret_cast<void**>(&accessible)),
                  S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
        EXPECT_EQ(std::wstring(name ? name : L""), Wide(MainUnit::EntryOf(label).text));
        ::SysFreeString(name);
        // And reads the text the box holds as its value.
        BSTR value = nullptr;
        EXPECT_EQ(accessible->get_accValue(self, &value), S_OK);
        EXPECT_EQ(std::wstring(value ? value : L""), box == Component::Pri1 ? L"OK" : L"");
        ::SysFreeString(value);
        VARIANT role{};
        EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
        EXPECT_EQ(role.vt == VT_I4 ? role.lVal : 0, ROLE_SYSTEM_TEXT);
        accessible->Release();
    }
    ::CoUninitialize();
}

// Enter and Space on a focused button press it, from the keyboard through
// the program's own message loop.
TEST_F(FaceTest, EnterAndSpacePressAFocusedButton) {
    ::SetForegroundWindow(window_->Handle());
    const std::pair<Component, Component> buttons[] = {{Component::BitBtn4, Component::Pri1},
                                                       {Component::BitBtn5, Component::Pri2}};
    for (const auto& [button, box] : buttons) {
        for (const WORD key : {WORD(VK_RETURN), WORD(VK_SPACE)}) {
            SCOPED_TRACE(std::string(MainUnit::EntryOf(button).name) + (key == VK_RETURN ? " Enter" : " Space"));
            window_->AppendReceived(box, "OK");
            ASSERT_EQ(TextOf(Ctl(box)), L"OK");
            ::SetFocus(Ctl(button));
            ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == Ctl(button); }));
            Press(key);
            EXPECT_TRUE(PumpUntil([&] { return TextOf(Ctl(box)).empty(); }));
            EXPECT_EQ(::GetFocus(), Ctl(button));
        }
    }
}

// The two clear buttons have the same text; a screen reader tells them
// apart by their descriptions, which name the channel.
TEST_F(FaceTest, TheClearButtonsDescriptionsNameTheirChannel) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::pair<Component, const wchar_t*> buttons[] = {{Component::BitBtn4, L"первого канала"},
                                                            {Component::BitBtn5, L"второго канала"}};
    for (const auto& [button, channel] : buttons) {
        SCOPED_TRACE(std::string(MainUnit::EntryOf(button).name));
        IAccessible* accessible = nullptr;
        ASSERT_EQ(::AccessibleObjectFromWindow(Ctl(button), static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                               reinterpret_cast<void**>(&accessible)),
                  S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr, description = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
        EXPECT_EQ(accessible->get_accDescription(self, &description), S_OK);
        // The name stays the button's own text.
        EXPECT_EQ(std::wstring(name ? name : L""), Wide(MainUnit::EntryOf(button).text));
        EXPECT_NE(std::wstring(description ? description : L"").find(channel), std::wstring::npos);
        ::SysFreeString(name);
        ::SysFreeString(description);
        accessible->Release();
    }
    ::CoUninitialize();
}

TEST_F(FaceTest, TheNumberFieldKeepsDigitsAndPlus) {
    Type(Component::Number, u"5a+Ж7");
    EXPECT_EQ(TextOf(Ctl(Component::Number)), L"5+7");
    Type(Component::Number, u"\b");
    EXPECT_EQ(TextOf(Ctl(Component::Number)), L"5+");
    Type(Component::Number, u"12345678901234567890");
    EXPECT_EQ(TextOf(Ctl(Component::Number)).size(), 15u);
}

TEST_F(FaceTest, ReceiveBoxesShowLinesAndClearButtonsEmptyThem) {
    window_->AppendReceived(Component::Pri1, "\r\nOK\r");
    window_->AppendReceived(Component::Pri1, "\nAT\x01");
    window_->AppendReceived(Component::Pri2, "\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in Windows-1251
    std::u16string shown = u"\r\nOK\r\nAT";
    shown += MainUnit::ShownChar(0x01);
    EXPECT_EQ(TextOf(Ctl(Component::Pri1)), std::wstring(shown.begin(), shown.end()));
    EXPECT_EQ(TextOf(Ctl(Component::Pri2)), L"Привет");
    // What the operator selected stays selected while more comes.
    ::SendMessageW(Ctl(Component::Pri2), EM_SETSEL, 1, 3);
    window_->AppendReceived(Component::Pri2, "\r\n!");
    DWORD from = 0, to = 0;
    ::SendMessageW(Ctl(Component::Pri2), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(to, 3u);
    EXPECT_EQ(TextOf(Ctl(Component::Pri2)), L"Привет\r\n!");

    Click(Component::BitBtn4);
    EXPECT_EQ(TextOf(Ctl(Component::Pri1)), L"");
    EXPECT_EQ(TextOf(Ctl(Component::Pri2)), L"Привет\r\n!");
    Click(Component::BitBtn5);
    EXPECT_EQ(TextOf(Ctl(Component::Pri2)), L"");
}

// Started from the desktop the program has neither a standard output nor a
// console to write its help to: it goes into a message box, laid out for the
// box's proportional font rather than in a console's columns.
TEST_F(FaceTest, HelpWithoutAConsoleIsABoxLaidOutForIt) {
    const std::string console = MainUnit::StartHelp("cmux-demo.exe");
    const std::string box = MainUnit::StartHelp("cmux-demo.exe", platform::HelpLayout::Box);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    MessageBoxAnswerer answerer;
    win32face::Tell(console, false, box);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], Wide(box));
    EXPECT_NE(answerer.texts[0].find(L"\n--scrollback <lines>\n    "), std::wstring::npos);
}

// A box takes what comes in pieces of any size and puts it into its control
// in one change when read or when the handler has finished; once more than
// the scrollback has come, the control holds the newest lines, at least nine
// tenths of the scrollback, and an operator's selection stays on its text
// while the front is cut.
TEST_F(FaceTest, ReceiveBoxesKeepTheNewestLinesAndTheSelectionAsTheFrontIsCut) {
    for (const std::size_t scrollback : {std::size_t{1}, std::size_t{10}, std::size_t{37}, std::size_t{200}}) {
        SCOPED_TRACE(scrollback);
        window_.reset();
        window_ = std::make_unique<TForm1Window>(scrollback);
        const HWND box = Ctl(Component::Pri1);
        std::vector<std::wstring> sent;
        std::string pending;
        auto give = [&](std::size_t pieces) {
            for (std::size_t k = 0; k < pieces; ++k) {
                const std::string line = "line " + std::to_string(sent.size()) + " of the stream\r\n";
                sent.push_back(Wide(line.substr(0, line.size() - 2)));
                pending += line;
                // Pieces that end inside a line, inside a CR LF and on a break.
                const std::size_t take = std::min(pending.size(), 1 + (sent.size() * 7) % 23);
                window_->AppendReceived(Component::Pri1, pending.substr(0, take));
                pending.erase(0, take);
            }
            window_->AppendReceived(Component::Pri1, pending);
            pending.clear();
        };
        auto lines = [&] {
            std::vector<std::wstring> shown;
            const std::wstring text = TextOf(box);
            for (std::size_t at = 0;;) {
                const std::size_t end = text.find(L"\r\n", at);
                shown.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
                if (end == std::wstring::npos) break;
                at = end + 2;
            }
            return shown;
        };
        for (int round = 0; round < 6; ++round) {
            give(scrollback + 3);
            const std::vector<std::wstring> shown = lines();
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), L"") << "after the last line break";
            const std::size_t whole = shown.size() - 1;
            EXPECT_LE(whole + 1, std::max<std::size_t>(scrollback, 1));
            EXPECT_GE(whole + 1, scrollback - scrollback / 10);
            for (std::size_t k = 0; k < whole; ++k)
                ASSERT_EQ(shown[k], sent[sent.size() - whole + k]) << "line " << k << " of the box";
        }
        if (scrollback < 10) continue;
        // A word of the newest line is selected; as much again comes as
        // the box holds less a line, so its front is cut.
        const std::wstring text = TextOf(box);
        const std::wstring word = sent.back().substr(0, 4 + std::to_wstring(sent.size() - 1).size() + 1);
        const auto from = static_cast<DWORD>(text.rfind(word));
        ::SendMessageW(box, EM_SETSEL, from, from + static_cast<DWORD>(word.size()));
        give(scrollback / 2);
        DWORD start = 0, end = 0;
        ::SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(TextOf(box).substr(start, end - start), word);
    }
}

// What a handler hands to a box reaches the control when the message loop
// has dispatched the message that ran it, not frame by frame before. Seen
// through the scroll bar's range, which the control keeps to its lines and
// which is read without asking the control (asking it brings it up to date).
TEST_F(FaceTest, ABoxIsUpdatedOnceTheHandlerHasFinished) {
    const HWND box = Ctl(Component::Pri1);
    auto range = [box] {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE;
        ::GetScrollInfo(box, SB_VERT, &si);
        return si.nMax;
    };
    const int before = range();
    for (int k = 0; k < 60; ++k) window_->AppendReceived(Component::Pri1, "a line of the stream\r\n");
    EXPECT_EQ(range(), before) << "put into the control frame by frame";
    ::PostMessageW(window_->Handle(), WM_NULL, 0, 0);
    ::PostQuitMessage(0);
    platform::win32::RunMessageLoop();
    EXPECT_GE(range(), before + 59) << "not put into the control once the handler had finished";
}

void SetClipboardText(HWND owner, const std::wstring& text);

std::wstring ClipboardText() {
    std::wstring text;
    if (!::OpenClipboard(nullptr)) return text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) text = p;
        ::GlobalUnlock(data);
    }
    ::CloseClipboard();
    return text;
}

std::wstring SelectedText(HWND box) {
    DWORD from = 0, to = 0;
    ::SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return TextOf(box).substr(from, to - from);
}

SCROLLINFO BarOf(HWND box, int bar) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(box, bar, &si);
    return si;
}

// A receive box selects from the keyboard as a read-only edit does, through
// the program's message loop: each case starts with the caret where
// Ctrl+Home puts it, or on the second line, and says what is then selected;
// Ctrl+C and Ctrl+Insert copy it, lines joined by CR LF, Ctrl+A takes
// everything.
TEST_F(FaceTest, AReceiveBoxSelectsWithTheKeysAndCopiesAsAnEdit) {
    const HWND box = Ctl(Component::Pri1);
    std::string stream;
    for (int n = 0; n < 60; ++n) stream += "line " + std::to_string(n) + " \tof the stream\r\n";
    window_->AppendReceived(Component::Pri1, stream + "last");
    window_->FlushBoxes();
    ::SetForegroundWindow(window_->Handle());
    ::SetFocus(box);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == box; }));
    const std::wstring all = TextOf(box);
    ASSERT_EQ(all.substr(0, 21), L"line 0 \tof the stream");
    struct Key {
        WORD vk;
        bool shift = false, control = false;
    };
    struct Case {
        const char* what;
        bool fromSecondLine;
        std::vector<Key> keys;
        std::wstring selected;
    };
    const std::wstring line1 = L"line 1 \tof the stream";
    const Case cases[] = {
        {"Shift+End", false, {{VK_END, true}}, L"line 0 \tof the stream"},
        {"Shift+Right twice", false, {{VK_RIGHT, true}, {VK_RIGHT, true}}, L"li"},
        {"Shift+Down", false, {{VK_DOWN, true}}, L"line 0 \tof the stream\r\n"},
        {"Shift+End, Shift+Right", false, {{VK_END, true}, {VK_RIGHT, true}}, L"line 0 \tof the stream\r\n"},
        {"Shift+Home from the second line's end", true, {{VK_END}, {VK_HOME, true}}, line1},
        {"Shift+Up from the second line", true, {{VK_UP, true}}, L"line 0 \tof the stream\r\n"},
        {"Shift+Left from the second line", true, {{VK_LEFT, true}}, L"\r\n"},
        {"Ctrl+Shift+End", false, {{VK_END, true, true}}, all},
        {"Ctrl+End, Ctrl+Shift+Home", false, {{VK_END, false, true}, {VK_HOME, true, true}}, all},
        {"Ctrl+A", true, {{'A', false, true}}, all},
        {"Shift+Left after Ctrl+End", false, {{VK_END, false, true}, {VK_LEFT, true}}, L"t"},
        {"a selection given up by Right", false, {{VK_END, true}, {VK_RIGHT}}, L""},
        {"Ctrl+Shift+Right twice", false, {{VK_RIGHT, true, true}, {VK_RIGHT, true, true}}, L"line 0 \t"},
        {"Ctrl+Shift+Left from the second line's end", true, {{VK_END}, {VK_LEFT, true, true}}, L"stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Press(VK_HOME, false, true);
        if (c.fromSecondLine) Press(VK_DOWN);
        for (const Key& k : c.keys) Press(k.vk, k.shift, k.control);
        PumpUntil([] { return false; }, std::chrono::milliseconds(150));
        EXPECT_EQ(SelectedText(box), c.selected);
    }
    // A page down and back, with Shift: the view moves with the caret.
    Press(VK_HOME, false, true);
    Press(VK_NEXT, true);
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    const SCROLLINFO down = BarOf(box, SB_VERT);
    EXPECT_GT(down.nPos, 0) << "PgDn scrolls";
    const std::wstring page = SelectedText(box);
    EXPECT_EQ(page.find(L"line 0 \tof the stream\r\nline 1"), 0u);
    EXPECT_EQ(std::count(page.begin(), page.end(), L'\n'), static_cast<long>(down.nPage));
    Press(VK_PRIOR, true);
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(SelectedText(box), L"");
    EXPECT_EQ(BarOf(box, SB_VERT).nPos, 0);

    for (const WORD copy : {WORD('C'), WORD(VK_INSERT)}) {
        SetClipboardText(window_->Handle(), L"before");
        Press(VK_HOME, false, true);
        Press(VK_DOWN, true);
        Press(VK_RIGHT, true);
        Press(copy, false, true);
        PumpUntil([] { return false; }, std::chrono::milliseconds(150));
        EXPECT_EQ(ClipboardText(), L"line 0 \tof the stream\r\nl") << (copy == 'C' ? "Ctrl+C" : "Ctrl+Insert");
    }
    ::SendMessageW(box, EM_SETSEL, 0, -1);
    ::SendMessageW(box, WM_COPY, 0, 0);
    EXPECT_EQ(ClipboardText(), all) << "WM_COPY";
    // Read-only: neither a character nor a paste changes anything.
    Type(Component::Pri1, u"x\b");
    ::SendMessageW(box, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(box), all);
}

// The mouse: a press and a drag select from the place pressed to where it
// is let go, a double click takes a word, the wheel scrolls.
TEST_F(FaceTest, AReceiveBoxSelectsWithTheMouse) {
    const HWND box = Ctl(Component::Pri2);
    std::string stream;
    for (int n = 0; n < 40; ++n) stream += "word" + std::to_string(n) + " second third\r\n";
    window_->AppendReceived(Component::Pri2, stream);
    window_->FlushBoxes();
    ::SendMessageW(box, WM_VSCROLL, SB_TOP, 0);
    const HDC dc = ::GetDC(box);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    SIZE word{};
    ::GetTextExtentPoint32W(dc, L"word0 sec", 9, &word);
    ::SelectObject(dc, old);
    ::ReleaseDC(box, dc);
    const int margin = LOWORD(::SendMessageW(Ctl(Component::Pere1), EM_GETMARGINS, 0, 0));
    auto at = [&](int x, int row) { return MAKELPARAM(margin + x, row * tm.tmHeight + tm.tmHeight / 2); };
    ::PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, at(0, 0));
    ::PostMessageW(box, WM_MOUSEMOVE, MK_LBUTTON, at(word.cx, 0));
    ::PostMessageW(box, WM_MOUSEMOVE, MK_LBUTTON, at(word.cx, 1));
    ::PostMessageW(box, WM_LBUTTONUP, 0, at(word.cx, 1));
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(::GetFocus(), box) << "a click takes the focus";
    EXPECT_EQ(SelectedText(box), L"word0 second third\r\nword1 sec");
    ::PostMessageW(box, WM_LBUTTONDBLCLK, MK_LBUTTON, at(word.cx, 2));
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(SelectedText(box), L"second");
    // Where a character is drawn and the character at a point, as an edit
    // tells them.
    const LRESULT third = ::SendMessageW(box, EM_LINEINDEX, 2, 0);
    EXPECT_EQ(::SendMessageW(box, EM_POSFROMCHAR, static_cast<WPARAM>(third) + 9, 0),
              MAKELRESULT(margin + word.cx, 2 * tm.tmHeight));
    EXPECT_EQ(LOWORD(::SendMessageW(box, EM_CHARFROMPOS, 0, at(word.cx, 2))), third + 9);
    EXPECT_EQ(HIWORD(::SendMessageW(box, EM_CHARFROMPOS, 0, at(word.cx, 2))), 2);
    ::PostMessageW(box, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(150));
    UINT lines = 3;
    ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    EXPECT_EQ(::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0), static_cast<LRESULT>(lines));
}

// What the open context menu holds (command, state); then Up to its last
// item and Enter.
std::vector<std::pair<UINT, UINT>> g_menuItems;
bool g_menuAnswered = false;
void CALLBACK AnswerContextMenu(HWND, UINT, UINT_PTR, DWORD) {
    const HWND menu = ::FindWindowW(L"#32768", nullptr);
    if (!menu || g_menuAnswered || !::IsWindowVisible(menu)) return;
    const auto hmenu = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; i < ::GetMenuItemCount(hmenu); ++i)
        g_menuItems.emplace_back(::GetMenuItemID(hmenu, i), ::GetMenuState(hmenu, static_cast<UINT>(i), MF_BYPOSITION));
    g_menuAnswered = true;
    Press(VK_UP);
    Press(VK_RETURN);
}

// The context menu is the edit's in a read-only box: Undo, Cut, Paste and
// Delete greyed, Copy only with a selection, Select All. Chosen from the
// keyboard (Shift+F10, Up to the last item, Enter), Select All selects all.
TEST_F(FaceTest, AReceiveBoxHasTheReadOnlyEditsContextMenu) {
    const HWND box = Ctl(Component::Pri1);
    window_->AppendReceived(Component::Pri1, "one\r\ntwo");
    window_->FlushBoxes();
    ::SetForegroundWindow(window_->Handle());
    ::SetFocus(box);
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == box; }));
    g_menuItems.clear();
    g_menuAnswered = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &AnswerContextMenu);
    Press(VK_F10, true);
    EXPECT_TRUE(PumpUntil([] { return g_menuAnswered; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    ::KillTimer(nullptr, timer);
    std::vector<std::pair<UINT, bool>> shown;  // command, can be chosen
    for (const auto& [id, state] : g_menuItems)
        if (!(state & MF_SEPARATOR)) shown.emplace_back(id, !(state & (MF_GRAYED | MF_DISABLED)));
    const std::vector<std::pair<UINT, bool>> expected = {{WM_UNDO, false},  {WM_CUT, false},   {WM_COPY, false},
                                                         {WM_PASTE, false}, {WM_CLEAR, false}, {EM_SETSEL, true}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(SelectedText(box), L"one\r\ntwo") << "Select All";
}

// The view follows the end while it is there; scrolled back, it shows the
// same lines while more come and the oldest go, and follows again once
// brought back to the end. Both bars stay, as an edit's do.
TEST_F(FaceTest, AReceiveBoxFollowsTheEndUnlessScrolledBack) {
    window_.reset();
    window_ = std::make_unique<TForm1Window>(100);
    window_->Show(SW_SHOWNORMAL);
    const HWND box = Ctl(Component::Pri1);
    const auto style = ::GetWindowLongPtrW(box, GWL_STYLE);
    EXPECT_TRUE((style & WS_VSCROLL) && (style & WS_HSCROLL));
    int next = 0;
    auto give = [&](int lines) {
        std::string text;
        for (int k = 0; k < lines; ++k) text += "line " + std::to_string(next++) + "\r\n";
        window_->AppendReceived(Component::Pri1, text);
        window_->FlushBoxes();
    };
    auto firstShown = [&] {
        wchar_t line[64] = {};
        *reinterpret_cast<WORD*>(line) = 63;
        const auto first = static_cast<WPARAM>(::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0));
        line[::SendMessageW(box, EM_GETLINE, first, reinterpret_cast<LPARAM>(line))] = 0;
        return std::wstring(line);
    };
    auto atEnd = [&] {
        const SCROLLINFO si = BarOf(box, SB_VERT);
        return si.nPos + static_cast<int>(si.nPage) >= si.nMax + 1;
    };
    give(80);
    EXPECT_TRUE(atEnd());
    EXPECT_GT(BarOf(box, SB_VERT).nPos, 0);
    give(10);
    EXPECT_TRUE(atEnd()) << "follows the end";
    ::SendMessageW(box, WM_VSCROLL, SB_LINEUP, 0);
    ::SendMessageW(box, WM_VSCROLL, SB_LINEUP, 0);
    const std::wstring shown = firstShown();
    give(5);
    EXPECT_FALSE(atEnd());
    EXPECT_EQ(firstShown(), shown) << "scrolled back, the view stays";
    ::SendMessageW(box, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(firstShown(), L"line 0");
    give(30);  // the oldest lines go: 100 are kept, the last one empty
    EXPECT_EQ(firstShown(), L"line " + std::to_wstring(next + 1 - 100)) << "the oldest line kept";
    ::SendMessageW(box, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_TRUE(atEnd());
    give(3);
    EXPECT_TRUE(atEnd()) << "follows again";
    // A line wider than the view can be scrolled to sideways.
    window_->AppendReceived(Component::Pri1, std::string(300, 'w'));
    window_->FlushBoxes();
    const SCROLLINFO wide = BarOf(box, SB_HORZ);
    EXPECT_GT(wide.nMax + 1, static_cast<int>(wide.nPage));
    ::SendMessageW(box, WM_HSCROLL, SB_PAGEDOWN, 0);
    EXPECT_GT(BarOf(box, SB_HORZ).nPos, 0);
}

TEST_F(FaceTest, AnAbsentPortIsReportedInAMessageBox) {
    CMUX_NEED_WINE_PORTS();
    platform::SetComDevice(3, "COM77");
    ::SendMessageW(Ctl(Component::NoCom), CB_SETCURSEL, 2, 0);
    MessageBoxAnswerer answerer;
    Click(Component::Find);
    platform::SetComDevice(3, "COM3");
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0].find(Wide(MainUnit::PortMissingText(2))), 0u);
    EXPECT_NE(answerer.texts[0].find(L"Устройства COM77 нет"), std::wstring::npos) << "the reason under the text";
    EXPECT_TRUE(::IsWindowEnabled(Ctl(Component::Find)));
    EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNoConnection));
}

TEST_F(FaceTest, WhatIsNoSerialPortIsRefusedBeforeAnOctetIsWritten) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string file = std::string(temp) + "cmux-notes.txt", folder = std::string(temp) + "cmux-folder";
    const std::string notes = "notes the operator keeps\r\n";
    {
        std::ofstream out(file, std::ios::binary);
        out << notes;
    }
    ::CreateDirectoryA(folder.c_str(), nullptr);
    const char* pipe = "\\\\.\\pipe\\cmux-not-a-port";
    const HANDLE server = ::CreateNamedPipeA(pipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);

    for (const std::string& device : {file, std::string("NUL"), folder, std::string(pipe)}) {
        SCOPED_TRACE(device);
        platform::SetComDevice(1, device);
        MessageBoxAnswerer answerer;
        Click(Component::Find);
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0].find(Wide(MainUnit::PortMissingText(0))), 0u);
        const std::string named = device == pipe ? device.substr(4) : device;  // without \\.\, as with COM7
        EXPECT_NE(answerer.texts[0].find(Wide(named + " не последовательный порт")), std::wstring::npos)
            << "the reason under the text";
        EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNoConnection));
    }
    platform::SetComDevice(1, "COM1");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), notes) << "the file is as it was";
    in.close();
    ::CloseHandle(server);
    ::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(folder.c_str());
}

TEST_F(FaceTest, TypingGoesOutAndTheEchoComesBack) {
    CMUX_NEED_WINE_PORTS();
    MessageBoxAnswerer answerer;
    Click(Component::Find);
    ASSERT_EQ(window_->StatusText(), Wide(MainUnit::kStatusModemConnected));
    Click(Component::OpenM);
    ASSERT_EQ(window_->StatusText(), Wide(MainUnit::kStatusMuxOn));
    EXPECT_TRUE(answerer.texts.empty());
    ASSERT_TRUE(::IsWindowEnabled(Ctl(Component::Pere1)));

    Type(Component::Pere1, u"AЖ\b");
    ::SendMessageW(Ctl(Component::Pere1), WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(TextOf(Ctl(Component::Pere1)), L"AЖ") << "shows what was sent; deletes nothing";
    Type(Component::Pere2, u"Мир\r");
    EXPECT_EQ(TextOf(Ctl(Component::Pere2)), L"Мир\r\n");
    EXPECT_TRUE(PumpUntil([&] { return TextOf(Ctl(Component::Pri1)) == L"AЖ"; }));
    EXPECT_TRUE(PumpUntil([&] { return TextOf(Ctl(Component::Pri2)).find(L"Мир\r\n") == 0; }));

    Click(Component::CloseM);
    EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNormalMode));
    Click(Component::Free);
    EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNoConnection));
    EXPECT_TRUE(answerer.texts.empty());
}

// Puts text on the clipboard, as another program's copy does.
void SetClipboardText(HWND owner, const std::wstring& text) {
    ASSERT_TRUE(::OpenClipboard(owner));
    ::EmptyClipboard();
    const HGLOBAL data = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(::GlobalLock(data), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(data);
    ::SetClipboardData(CF_UNICODETEXT, data);
    ::CloseClipboard();
}

// When each write of the window came back, to find the one that waited for
// the line.
struct WriteTimes : platform::ILineObserver {
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> last{0}, longest{0};
    std::atomic<std::size_t> octets{0};
    void OnLine(platform::LineDirection d, const std::uint8_t*, std::size_t count,
                std::chrono::system_clock::time_point) override {
        if (d != platform::LineDirection::ToModem) return;
        const Clock::rep now = Clock::now().time_since_epoch().count(), before = last.exchange(now);
        if (before != 0) longest = std::max<Clock::rep>(longest, now - before);
        octets += count;
    }
    Clock::duration Longest() const { return Clock::duration(longest.load()); }
};

// COM4's modem as the other tests find it, whatever a stall left: it may be
// inside a frame that was cut short, still in multiplexer mode, with the echo
// of what it took still to send. Flags end that frame for it, the window's
// close-down brings it back to commands, and its "OK" to an "AT" comes after
// everything else it had to say.
void BringModem4Back() {
    uRS232::TCommPortDriver drv;
    drv.SetComPort(uRS232::pnCOM4);
    ASSERT_TRUE(drv.Connect());
    const std::string flags(120, '\xF9'), closeDown("\xF9\x03\xFF\x03\xC3\x03\xF9", 7);
    EXPECT_TRUE(drv.SendData(flags.data(), static_cast<std::uint32_t>(flags.size())));
    EXPECT_TRUE(drv.SendData(closeDown.data(), static_cast<std::uint32_t>(closeDown.size())));
    EXPECT_TRUE(drv.SendString("\rAT\r"));
    std::string heard;
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::uint32_t in = 0, out = 0;
            uRS232::GetComQueueCounts(drv.ComHandle(), in, out);
            std::string part;
            if (in > 0) drv.ReadString(part, static_cast<std::uint16_t>(std::min<std::uint32_t>(in, 4096)));
            heard += part;
            return heard.find("OK\r\n") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << heard.size() << " octets heard";
}

class StalledModemTest : public FaceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FaceTest::SetUp();
        if (std::getenv("CMUX_COM4_STOP")) BringModem4Back();
    }
    void TearDown() override {
        FaceTest::TearDown();  // the window lets go of the port
        if (std::getenv("CMUX_COM4_STOP")) BringModem4Back();
    }
};

// COM4's modem stops reading mid-session and the operator pastes more than
// the line holds for a reader that does not read (2000 frames). For good:
// the write that finds no room gives up at the bound (kernel32's write
// time-outs, set by the driver), the error box tells it, and clicks,
// "Освободить модем" and the close button work once it has. Reading again
// within the bound: the write goes on, nothing is reported, every frame
// reaches the modem.
TEST_P(StalledModemTest, TheWindowWaitsForAModemThatStopsReadingOnlyForTheBound) {
    CMUX_NEED_WINE_PORTS();
    if (!std::getenv("CMUX_COM4_STOP")) GTEST_SKIP() << "run.sh gives COM4 a modem that can stop";
    const bool readsAgainInTime = GetParam();
    ::SendMessageW(Ctl(Component::NoCom), CB_SETCURSEL, 3, 0);
    MessageBoxAnswerer answerer;
    Click(Component::Find);
    ASSERT_EQ(window_->StatusText(), Wide(MainUnit::kStatusModemConnected))
        << (answerer.texts.empty() ? 0 : static_cast<int>(answerer.texts[0] == Wide(MainUnit::PortMissingText(3))) + 1)
        << " (0: no box, 1: another box, 2: the port is missing)";
    Click(Component::OpenM);
    ASSERT_EQ(window_->StatusText(), Wide(MainUnit::kStatusMuxOn));
    ASSERT_TRUE(answerer.texts.empty());
    const std::size_t before = winetest::SentOctets("CMUX_COM4_LOG").size();

    const int frames = 2000;
    SetClipboardText(window_->Handle(), std::wstring(frames * 97, L'x'));
    WriteTimes writes;
    platform::SetLineObserver(&writes);
    std::atomic<bool> pasting{true}, resumed{false};
    std::thread resumer;
    auto pasteTook = std::chrono::steady_clock::duration::zero();
    {
        winetest::StoppedModem4 stopped;
        ASSERT_TRUE(stopped.Stopped());
        if (readsAgainInTime) {
            // A write that has not come back for 200 ms waits for the line:
            // the modem reads again then.
            resumer = std::thread([&] {
                while (pasting && !resumed) {
                    const auto last = WriteTimes::Clock::duration(writes.last.load());
                    if (last.count() != 0 &&
                        WriteTimes::Clock::now().time_since_epoch() - last > std::chrono::milliseconds(200))
                        resumed = stopped.Resume();
                    std::this_thread::yield();
                }
            });
        }
        const auto start = std::chrono::steady_clock::now();
        ::SendMessageW(Ctl(Component::Pere1), WM_PASTE, 0, 0);
        pasteTook = std::chrono::steady_clock::now() - start;
        pasting = false;
        if (resumer.joinable()) resumer.join();
    }
    platform::SetLineObserver(nullptr);

    const HWND w = window_->Handle();
    if (readsAgainInTime) {
        EXPECT_TRUE(resumed);
        EXPECT_GT(writes.Longest(), std::chrono::milliseconds(200)) << "a write waited for the line";
        EXPECT_LT(writes.Longest(), std::chrono::milliseconds(1100)) << "and went on before the bound";
        EXPECT_TRUE(answerer.texts.empty());
        EXPECT_EQ(writes.octets.load(), static_cast<std::size_t>(frames) * 103);
        // Every frame reaches the modem, whole and in order.
        const std::string frame = std::string("\xF9\x07\xFF\xC3", 4) + std::string(97, 'x');
        auto arrived = [&] {
            const std::string sent = winetest::SentOctets("CMUX_COM4_LOG").substr(before);
            int n = 0;
            for (std::size_t at = sent.find(frame); at != std::string::npos; at = sent.find(frame, at + frame.size()))
                ++n;
            return n;
        };
        EXPECT_TRUE(PumpUntil([&] { return arrived() == frames; }, std::chrono::seconds(30))) << arrived();
        EXPECT_TRUE(window_->Form().Timer1->Enabled());
        Click(Component::CloseM);
        EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNormalMode));
    } else {
        // 103 octets at 1 ms each and a second; Wine's timers are not exact.
        EXPECT_GE(pasteTook, std::chrono::milliseconds(900));
        EXPECT_LT(pasteTook, std::chrono::seconds(10));
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0], L"RS232.SendData: Send not possible !");
        EXPECT_LT(writes.octets.load(), static_cast<std::size_t>(frames) * 103);
        // The port is treated as lost: no more polling, and it can be released.
        EXPECT_FALSE(window_->Form().Timer1->Enabled());
        EXPECT_TRUE(::IsWindowEnabled(Ctl(Component::Free)));
        ::SetWindowTextW(Ctl(Component::Pere1), L"typed");
        Click(Component::BitBtn4);
        EXPECT_EQ(TextOf(Ctl(Component::Pere1)), L"") << "a click is answered at once";
        Click(Component::Free);
        EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusNoConnection));
        EXPECT_EQ(answerer.texts.size(), 1u);
    }
    ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(w); })) << "the close button closes";
}

INSTANTIATE_TEST_SUITE_P(ForGoodOrInTime, StalledModemTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "ReadsAgainInTime" : "ForGood"; });

// The port list's tooltip names what the chosen entry stands for, and
// follows the choice made with the keyboard.
TEST_F(FaceTest, ThePortListsTooltipNamesTheChosenPort) {
    CMUX_NEED_WINE_PORTS();
    EXPECT_EQ(window_->ToolTipText(Component::NoCom).find(L"COM1: "), 0u) << window_->ToolTipText(Component::NoCom);
    ::SendMessageW(Ctl(Component::NoCom), WM_KEYDOWN, VK_DOWN, 0);
    ASSERT_EQ(window_->ItemIndex(Component::NoCom), 1);
    EXPECT_EQ(window_->ToolTipText(Component::NoCom).find(L"COM2: "), 0u) << window_->ToolTipText(Component::NoCom);
    ::SendMessageW(Ctl(Component::NoCom), CB_SETCURSEL, 0, 0);
}

// tests/win32/run.sh maps only COM7 for this one, as a USB modem's port is
// numbered: the window's COM1 stands for it, and an entry that stands for
// nothing says how to reach it.
TEST_F(FaceTest, OnlyCom7MappedTheWindowsCom1StandsForIt) {
    if (!std::getenv("CMUX_WINE_ONLY_COM7")) GTEST_SKIP() << "run by tests/win32/run.sh with only COM7 mapped";
    EXPECT_EQ(platform::ComDevicePath("COM1"), "\\\\.\\COM7");
    EXPECT_NE(window_->ToolTipText(Component::NoCom).find(L"COM7: "), std::wstring::npos)
        << window_->ToolTipText(Component::NoCom);
    ::SendMessageW(Ctl(Component::NoCom), CB_SETCURSEL, 1, 0);
    {
        MessageBoxAnswerer answerer;
        Click(Component::Find);
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0].find(Wide(MainUnit::PortMissingText(1))), 0u);
        EXPECT_NE(answerer.texts[0].find(L"--com1 COM7"), std::wstring::npos) << answerer.texts[0];
    }
    ::SendMessageW(Ctl(Component::NoCom), CB_SETCURSEL, 0, 0);
    MessageBoxAnswerer answerer;
    Click(Component::Find);
    EXPECT_EQ(window_->StatusText(), Wide(MainUnit::kStatusModemConnected));
    Click(Component::Free);
    for (const std::wstring& text : answerer.texts) {
        std::string utf8(text.size() * 3 + 1, '\0');
        utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.c_str(),
                                                                   static_cast<int>(text.size()), utf8.data(),
                                                                   static_cast<int>(utf8.size()), nullptr, nullptr)));
        ADD_FAILURE() << "the program said: " << utf8;
    }
}

}  // namespace
