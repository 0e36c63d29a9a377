#include "window/win32/Win32Form.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "platform/Cp1251.h"
#include "platform/win32/Win32Ui.h"

namespace win32face {

using MainUnit::Component;
using MainUnit::ComponentSpec;
using MainUnit::Kind;

namespace {

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr wchar_t kMessageCaption[] = L"cmux-demo";
constexpr int kComboListRows = 13;  // every speed shows without scrolling

DWORD EditStyle(Kind kind) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
    if (kind == Kind::ReceiveBox) style |= ES_READONLY;
    return style;
}

std::wstring Join(const MainUnit::BoxText& text, std::size_t from) {
    std::wstring all;
    for (std::size_t i = from; i < text.LineCount(); ++i) {
        if (i > from) all += L"\r\n";
        const std::u16string& line = text.Line(i);
        all.append(line.begin(), line.end());
    }
    return all;
}

std::u16string ClipboardText(HWND owner) {
    std::u16string text;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(owner)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const char16_t*>(::GlobalLock(data))) {
            text = p;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

std::u16string WindowText(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), length + 1)));
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// ---- TextBox --------------------------------------------------------------------

// Puts one change of the text into the edit control: lines that went out of
// the scrollback are cut from the front, the rest is added at the end, so the
// cost follows the change and not what the box holds. A selection the
// operator made stays where it was; otherwise the end is brought into view.
void TextBox::Show(std::string_view octets) {
    const MainUnit::BoxText::Change change = text.Append(octets);
    if (change.None()) return;
    DWORD selStart = 0, selEnd = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    bool keepSelection = selStart != selEnd;
    const auto shown = static_cast<std::size_t>(::SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    if (change.dropped >= shown) {
        ::SetWindowTextW(edit, Join(text, 0).c_str());
        keepSelection = false;
    } else {
        if (change.dropped > 0) {
            const auto cut = static_cast<DWORD>(::SendMessageW(edit, EM_LINEINDEX, change.dropped, 0));
            ::SendMessageW(edit, EM_SETSEL, 0, cut);
            ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
            keepSelection = keepSelection && selStart >= cut;
            selStart -= cut;
            selEnd -= cut;
        }
        std::wstring added;
        if (change.grown > 0) {
            const std::u16string& line = text.Line(text.LineCount() - change.added - 1);
            added.append(line.end() - static_cast<std::ptrdiff_t>(change.grown), line.end());
        }
        if (change.added > 0) added += L"\r\n" + Join(text, text.LineCount() - change.added);
        const int end = ::GetWindowTextLengthW(edit);
        ::SendMessageW(edit, EM_SETSEL, end, end);
        ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
    }
    if (keepSelection) {
        ::SendMessageW(edit, EM_SETSEL, selStart, selEnd);
        return;
    }
    const int end = ::GetWindowTextLengthW(edit);
    ::SendMessageW(edit, EM_SETSEL, end, end);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

void TextBox::ClearAll() {
    text.Clear();
    ::SetWindowTextW(edit, L"");
}

// ---- The window -----------------------------------------------------------------

TForm1Window::TForm1Window(std::size_t scrollback)
    : pere1_(scrollback), pere2_(scrollback), pri1_(scrollback), pri2_(scrollback) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm1Window::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);  // the button-face colour
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);  // fails harmlessly when a second window registers again

    // Fixed single border, system menu and minimise only; the table's client
    // area, centred in the work area.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    RECT r{0, 0, MainUnit::kClientWidth, MainUnit::kClientHeight};
    ::AdjustWindowRectEx(&r, style, FALSE, 0);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    hwnd_ = ::CreateWindowExW(0, kWindowClass, Wide(MainUnit::kCaption).c_str(), style, x, y, width, height, nullptr,
                              nullptr, instance, this);

    font_ = ::CreateFontW(-MainUnit::kFontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          Wide(MainUnit::kFontFamily).c_str());
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    form_ = std::make_unique<MainUnit::TForm1>(*this);
    Build();
    form_->FormCreate();
    platform::win32::SetDialogWindow(hwnd_);
}

TForm1Window::~TForm1Window() {
    form_.reset();  // FormDestroy: the port is closed
    platform::win32::SetDialogWindow(nullptr);
    if (hwnd_ && ::IsWindow(hwnd_)) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
}

void TForm1Window::Show(int showCommand) {
    ::ShowWindow(hwnd_, showCommand);
    ::UpdateWindow(hwnd_);
}

void TForm1Window::Build() {
    // The dialog manager moves the focus in the order the controls were
    // created, so they are created in the table's tab order, the rest after.
    std::vector<const ComponentSpec*> order;
    for (const ComponentSpec& entry : MainUnit::kComponents) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const ComponentSpec* a, const ComponentSpec* b) {
        const int ka = a->tabOrder < 0 ? 1000 : a->tabOrder, kb = b->tabOrder < 0 ? 1000 : b->tabOrder;
        return ka < kb;
    });
    for (const ComponentSpec* entry : order) controls_[static_cast<std::size_t>(entry->id)] = Make(*entry);
}

HWND TForm1Window::Make(const ComponentSpec& entry) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(entry.id)));
    DWORD style = WS_CHILD | WS_VISIBLE | (entry.tabOrder >= 0 ? WS_TABSTOP : 0) | (entry.enabled ? 0 : WS_DISABLED);
    int height = entry.height;
    HWND w = nullptr;
    auto create = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD extra) {
        return ::CreateWindowExW(exStyle, cls, text.c_str(), style | extra, entry.left, entry.top, entry.width, height,
                                 hwnd_, id, instance, nullptr);
    };
    switch (entry.kind) {
        case Kind::Timer: return nullptr;
        case Kind::Label: w = create(0, WC_STATICW, Wide(entry.text), SS_LEFT | SS_NOPREFIX); break;
        case Kind::Line: w = create(0, WC_STATICW, L"", SS_BLACKRECT); break;
        case Kind::SendBox:
        case Kind::ReceiveBox: {
            w = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"", EditStyle(entry.kind) | (style & ~WS_VISIBLE),
                                  entry.left, entry.top, entry.width, entry.height, hwnd_, id, instance, nullptr);
            ::SendMessageW(w, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
            TextBox* box = nullptr;
            switch (entry.id) {
                case Component::Pere1: box = &pere1_; break;
                case Component::Pere2: box = &pere2_; break;
                case Component::Pri1: box = &pri1_; break;
                default: box = &pri2_; break;
            }
            box->edit = w;
            ::SetWindowSubclass(w, &TForm1Window::BoxProc, static_cast<UINT_PTR>(entry.id),
                                reinterpret_cast<DWORD_PTR>(this));
            break;
        }
        case Kind::Button: w = create(0, WC_BUTTONW, Wide(entry.text), BS_PUSHBUTTON); break;
        case Kind::ComboList: {
            // A drop-down list's window is its field and the list below it;
            // the field keeps the table's height.
            height = entry.height + kComboListRows * (entry.height - 6) + 2;
            w = create(0, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL);
            for (std::string_view item : entry.items)
                ::SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
            ::SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(entry.itemIndex), 0);
            break;
        }
        case Kind::Edit: {
            w = create(WS_EX_CLIENTEDGE, WC_EDITW, L"", ES_AUTOHSCROLL);
            if (entry.maxLength > 0) ::SendMessageW(w, EM_SETLIMITTEXT, static_cast<WPARAM>(entry.maxLength), 0);
            ::SetWindowSubclass(w, &TForm1Window::NumberProc, static_cast<UINT_PTR>(entry.id),
                                reinterpret_cast<DWORD_PTR>(this));
            break;
        }
        case Kind::StatusLine: {
            // One panel over the whole width: its text is also the control's
            // window text, which WM_GETTEXT reads from other programs too.
            w = create(0, STATUSCLASSNAMEW, L"", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER);
            int whole = -1;
            ::SendMessageW(w, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&whole));
            break;
        }
    }
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (entry.kind == Kind::ComboList)
        ::SendMessageW(w, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), entry.height - 6);
    ::ShowWindow(w, SW_SHOWNA);
    return w;
}

TextBox* TForm1Window::BoxOf(Component c) {
    switch (c) {
        case Component::Pere1: return &pere1_;
        case Component::Pere2: return &pere2_;
        case Component::Pri1: return &pri1_;
        case Component::Pri2: return &pri2_;
        default: return nullptr;
    }
}

// ---- Events ---------------------------------------------------------------------

LRESULT CALLBACK TForm1Window::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TForm1Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->OnMessage(msg, wp, lp);
}

LRESULT TForm1Window::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int index = LOWORD(wp) - kFirstControlId;
            if (HIWORD(wp) == BN_CLICKED && index >= 0 && index < static_cast<int>(MainUnit::kComponentCount) &&
                form_) {
                const Component c = static_cast<Component>(index);
                if (MainUnit::EntryOf(c).kind == Kind::Button) form_->Click(c);
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            // Read-only edits are drawn as the receive boxes they are: a
            // window-coloured field, not the face of the form.
            const auto child = reinterpret_cast<HWND>(lp);
            if (child == pri1_.edit || child == pri2_.edit) {
                ::SetBkColor(reinterpret_cast<HDC>(wp), ::GetSysColor(COLOR_WINDOW));
                ::SetTextColor(reinterpret_cast<HDC>(wp), ::GetSysColor(COLOR_WINDOWTEXT));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        }
        case WM_ACTIVATE:
            // As a dialog does: the control that had the focus gets it back
            // when the window is active again; at first the first control
            // of the tab order that takes it.
            if (LOWORD(wp) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (focus && ::IsChild(hwnd_, focus)) focus_ = focus;
            } else if (!HIWORD(wp)) {  // not minimised
                HWND focus = focus_ && ::IsWindow(focus_) ? focus_ : nullptr;
                if (!focus || !::IsWindowEnabled(focus)) focus = ::GetNextDlgTabItem(hwnd_, focus, FALSE);
                ::SetFocus(focus);
            }
            return 0;
        case WM_CLOSE:
            if (!form_ || form_->CloseRequested()) ::DestroyWindow(hwnd_);
            return 0;  // otherwise closed once the running handler has finished
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK TForm1Window::BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self) {
    return reinterpret_cast<TForm1Window*>(self)->OnBoxMessage(static_cast<Component>(id), hwnd, msg, wp, lp);
}

LRESULT CALLBACK TForm1Window::NumberProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
    return reinterpret_cast<TForm1Window*>(self)->OnNumberMessage(hwnd, msg, wp, lp);
}

// Keys in all four boxes. A multi-line edit wants every key, so Tab would
// stay in it and Escape, once the dialog manager has asked it about a key,
// would close the window. Here Tab and Shift+Tab move to the next and the
// previous control, as everywhere else in the window, and Escape does
// nothing; the other keys of a send box go on to OnSendBoxMessage.
LRESULT TForm1Window::OnBoxMessage(Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETDLGCODE: {
            LRESULT code = ::DefSubclassProc(hwnd, msg, wp, lp);
            const auto* m = reinterpret_cast<const MSG*>(lp);
            if (m && m->message == WM_KEYDOWN && (m->wParam == VK_TAB || m->wParam == VK_ESCAPE))
                code &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
            return code;
        }
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE) return 0;
            break;
        case WM_CHAR:
            if (wp == 0x1B) return 0;  // the Escape key's character
            break;
        default: break;
    }
    if (MainUnit::EntryOf(c).kind == Kind::SendBox) return OnSendBoxMessage(c, hwnd, msg, wp, lp);
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

// A send box shows only what went out: every typed character goes to the
// key handler and is shown when the handler let it through; nothing is
// deleted, cut or undone; a paste goes out as frames and is then shown.
LRESULT TForm1Window::OnSendBoxMessage(Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TextBox& box = *BoxOf(c);
    switch (msg) {
        case WM_CHAR: {
            const auto ch = static_cast<char16_t>(wp);
            if (ch == 0x03) break;  // Ctrl+C copies
            if (ch == 0x01) {       // Ctrl+A selects everything
                ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
                return 0;
            }
            if (ch == 0x16) {  // Ctrl+V
                ::SendMessageW(hwnd, WM_PASTE, 0, 0);
                return 0;
            }
            const std::optional<char> octet = MainUnit::SendKeyOctet(ch);
            if (!octet || !form_) return 0;
            char key = *octet;
            form_->KeyPress(c, key);
            if (key != 0) box.Show(std::string_view(&key, 1));
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_DELETE) return 0;
            break;
        case WM_PASTE: {
            const std::optional<std::string> octets = MainUnit::PasteOctets(ClipboardText(hwnd));
            if (octets && form_ && form_->PasteIntoSendBox(c, *octets)) box.Show(*octets);
            return 0;
        }
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO: return 0;
        default: break;
    }
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

// The number field keeps what the key handler keeps; a paste adds its digits
// and "+" as far as there is room.
LRESULT TForm1Window::OnNumberMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CHAR: {
            const auto ch = static_cast<char16_t>(wp);
            if (ch == 0x03 || ch == 0x01 || ch == 0x16 || ch == 0x18) break;  // copy, select, paste, cut
            std::optional<std::uint8_t> octet = ch == u'\b' ? std::optional<std::uint8_t>(8) : platform::Cp1251Encode(ch);
            if (!octet || !form_) return 0;
            char key = static_cast<char>(*octet);
            form_->KeyPress(Component::Number, key);
            if (key == 0) return 0;
            break;
        }
        case WM_PASTE: {
            const std::u16string text = MainUnit::NumberPaste(WindowText(hwnd), ClipboardText(hwnd));
            ::SetWindowTextW(hwnd, std::wstring(text.begin(), text.end()).c_str());
            const int end = ::GetWindowTextLengthW(hwnd);
            ::SendMessageW(hwnd, EM_SETSEL, end, end);
            return 0;
        }
        default: break;
    }
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

// ---- IFormView ------------------------------------------------------------------

std::wstring TForm1Window::StatusText() const {
    const HWND status = Control(Component::Status);
    const auto length = LOWORD(::SendMessageW(status, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

void TForm1Window::SetEnabled(Component c, bool enabled) {
    const HWND w = Control(c);
    if (!w) return;
    // A control that is disabled with the focus would take the keyboard
    // with it; the focus moves on to the next control, as in the Qt face.
    if (!enabled && ::GetFocus() == w) {
        ::EnableWindow(w, FALSE);
        ::SetFocus(::GetNextDlgTabItem(hwnd_, w, FALSE));
        return;
    }
    ::EnableWindow(w, enabled ? TRUE : FALSE);
}

bool TForm1Window::IsEnabled(Component c) const {
    if (c == Component::Timer1) return form_->Timer1->Enabled();
    const HWND w = Control(c);
    return w && ::IsWindowEnabled(w);
}

void TForm1Window::SetStatusText(std::string_view text) {
    const HWND status = Control(Component::Status);
    const std::wstring wide = Wide(text);
    ::SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

int TForm1Window::ItemIndex(Component c) const {
    const HWND w = Control(c);
    return w ? static_cast<int>(::SendMessageW(w, CB_GETCURSEL, 0, 0)) : -1;
}

std::string TForm1Window::EditText(Component c) const {
    const HWND w = Control(c);
    if (!w) return {};
    return MainUnit::EncodeText(WindowText(w)).value_or(std::string());
}

void TForm1Window::AppendReceived(Component c, const std::string& octets) {
    if (TextBox* box = BoxOf(c)) box->Show(octets);
}

void TForm1Window::ClearText(Component c) {
    if (TextBox* box = BoxOf(c)) box->ClearAll();
}

void TForm1Window::ShowMessage(std::string_view text, std::string_view detail) {
    std::wstring body = Wide(text);
    if (!detail.empty()) body += L"\r\n\r\n" + Wide(detail);
    ::MessageBoxW(hwnd_, body.c_str(), kMessageCaption, MB_OK);
}

void TForm1Window::ShowError(std::string_view message) {
    ::MessageBoxW(hwnd_, Wide(message).c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
}

void TForm1Window::CloseWindow() { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

}  // namespace win32face
