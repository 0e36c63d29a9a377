// The Win32 face of the window: plain Win32 controls built from the layout
// table, the view the logic talks to, and every event forwarded to the
// logic's entry points. What a box shows and accepts is window/BoxText's.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/Serial.h"  // <windows.h>
#include "window/BoxText.h"
#include "window/MainUnit.h"
#include "window/win32/ReceiveBox.h"

namespace win32face {

// A send box: a multi-line edit control and the text it shows, built by
// BoxText from the octets the box sent. What comes is taken into the text at once and put into
// the control in one change when the handler that brought it has finished
// (Flush): every EM_REPLACESEL makes the control lay out, scroll and paint,
// so a tick's frames go in together, not one by one.
struct TextBox {
    explicit TextBox(std::size_t maxLines) : text(maxLines) {}
    HWND edit = nullptr;
    MainUnit::BoxText text;
    void Take(std::string_view octets);
    void Flush();
    void Show(std::string_view octets) {
        Take(octets);
        Flush();
    }
    void ClearAll();

private:
    // What the control shows: the number of its first line in the text,
    // its lines, and the octets of its last line.
    std::uint64_t shownFirst_ = 0;
    std::size_t shownLines_ = 1;
    std::size_t shownLastLength_ = 0;
    bool pending_ = false;
};

class TForm1Window final : public MainUnit::IFormView {
public:
    // Creates the window, centred on the screen, not yet shown; each channel
    // box keeps `scrollback` lines.
    explicit TForm1Window(std::size_t scrollback = MainUnit::BoxText::kDefaultMaxLines);
    ~TForm1Window() override;
    TForm1Window(const TForm1Window&) = delete;
    TForm1Window& operator=(const TForm1Window&) = delete;

    void Show(int showCommand);
    HWND Handle() const noexcept { return hwnd_; }
    HWND Control(MainUnit::Component c) const { return controls_[static_cast<std::size_t>(c)]; }
    MainUnit::TForm1& Form() { return *form_; }
    std::wstring StatusText() const;

    // The control identifier of a component, as WM_COMMAND and GetDlgItem
    // know it.
    static int ControlId(MainUnit::Component c) { return kFirstControlId + static_cast<int>(c); }

    // IFormView
    void SetEnabled(MainUnit::Component c, bool enabled) override;
    bool IsEnabled(MainUnit::Component c) const override;
    void SetStatusText(std::string_view text) override;
    int ItemIndex(MainUnit::Component c) const override;
    void SetItemDescription(MainUnit::Component c, int index, std::string_view text) override;
    // What the drop-down list's tooltip shows now: its chosen item's description.
    std::wstring ToolTipText(MainUnit::Component c) const;
    std::string EditText(MainUnit::Component c) const override;
    void AppendReceived(MainUnit::Component c, const std::string& octets) override;
    void ClearText(MainUnit::Component c) override;
    void ShowMessage(std::string_view text, std::string_view detail) override;
    void ShowError(std::string_view message) override;
    void CloseWindow() override;

private:
    static constexpr int kFirstControlId = 100;  // clear of IDOK and IDCANCEL

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK NumberProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnBoxMessage(MainUnit::Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnSendBoxMessage(MainUnit::Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnNumberMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Build();
    void Make(const MainUnit::LayoutEntry& entry);
    int Scaled(int pixels) const;
    void SetFontAndIcons();
    void Place(const MainUnit::LayoutEntry& entry);
    void Fit(const RECT* suggested);
    TextBox* BoxOf(MainUnit::Component c);
    ReceiveBox* ReceiveBoxOf(MainUnit::Component c);
    void ShowChosenDescription(MainUnit::Component c);

public:
    // Puts what the boxes took into their controls (done when the handler
    // that brought it has finished).
    void FlushBoxes();

private:

    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;  // the window's dots per inch, which the layout is scaled to
    HFONT font_ = nullptr;
    std::array<HICON, 2> icons_{};  // small, big
    HWND focus_ = nullptr;          // the control with the focus when the window was last active
    std::array<HWND, MainUnit::kComponentCount> controls_{};
    HWND tooltip_ = nullptr;                                                         // the drop-down lists' tooltips
    std::array<std::vector<std::wstring>, MainUnit::kComponentCount> descriptions_;  // per item of a list
    TextBox pere1_, pere2_;
    ReceiveBox pri1_, pri2_;
    std::unique_ptr<MainUnit::TForm1> form_;
};

// UTF-8 to the wide text the controls take.
std::wstring Wide(std::string_view utf8);

}  // namespace win32face
