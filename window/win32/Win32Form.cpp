#include "window/win32/Win32Form.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <vector>

#include "platform/Cp1251.h"
#include "platform/win32/Win32Ui.h"
#include "window/win32/Described.h"

namespace win32face {

using MainUnit::Component;
using MainUnit::LayoutEntry;
using MainUnit::Kind;

namespace {

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr wchar_t kMessageCaption[] = L"cmux-demo";
constexpr int kComboListRows = 13;  // every speed shows without scrolling
constexpr int kLayoutDpi = 96;      // the dots per inch the layout table is drawn at
// The characters WM_CHAR brings for Ctrl with a letter (its place in the
// alphabet) and for Escape.
constexpr char16_t CtrlWith(char letter) { return static_cast<char16_t>(letter - 'A' + 1); }
constexpr char16_t kCtrlA = CtrlWith('A'), kCtrlC = CtrlWith('C'), kCtrlV = CtrlWith('V'), kCtrlX = CtrlWith('X');
constexpr char16_t kEscapeChar = 0x1B;
// Fixed single border, system menu and minimise only.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The per-monitor DPI calls came with Windows 10 and are looked up when the
// program runs, so that it still starts on older Windows, where every window
// has the system's DPI.
template <typename Function>
Function User32(const char* name) {
    const FARPROC f = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(f));
}

UINT DpiOf(HWND w) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(w)) return dpi;
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

// The window's size for a client area at a DPI: caption and border are of
// that DPI too.
SIZE OuterSize(int clientWidth, int clientHeight, UINT dpi) {
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = User32<AdjustFn>("AdjustWindowRectExForDpi");
    RECT r{0, 0, clientWidth, clientHeight};
    if (!adjustForDpi || !adjustForDpi(&r, kWindowStyle, FALSE, 0, dpi)) ::AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

int MetricAt(int metric, UINT dpi) {
    using MetricFn = int(WINAPI*)(int, UINT);
    static const auto metricForDpi = User32<MetricFn>("GetSystemMetricsForDpi");
    if (metricForDpi) return metricForDpi(metric, dpi);
    return ::MulDiv(::GetSystemMetrics(metric), static_cast<int>(dpi), static_cast<int>(DpiOf(nullptr)));
}

constexpr DWORD kSendBoxStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                ES_AUTOHSCROLL;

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

// The accessibility layer's annotations (oleacc), reached through COM alone
// so that the program imports no DLL beyond ole32: a screen reader reads a
// control's description from there.
constexpr GUID kAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kIAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID kDescriptionProperty = {0x4d48dfe4, 0xbd3f, 0x491f, {0xa6, 0x48, 0x49, 0x2d, 0x6f, 0x20, 0xc5, 0x88}};

void AnnotateDescription(HWND w, const std::wstring& text) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccPropServices* services = nullptr;
    if (SUCCEEDED(::CoCreateInstance(kAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIAccPropServices,
                                     reinterpret_cast<void**>(&services))) &&
        services) {
        services->SetHwndPropStr(w, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kDescriptionProperty, text.c_str());
        services->Release();
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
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

void TextBox::Take(std::string_view octets) {
    text.Append(octets);
    pending_ = true;
}

// Puts what came since the last Flush into the edit control as one change,
// drawn once afterwards (the control neither paints nor scrolls meanwhile).
// New text goes at the end, so the cost follows the change and not what the
// box holds. The control lays out all its text again when its front is cut,
// so it is not cut line by line as the scrollback moves on: once it would
// hold more than the scrollback, the oldest tenth goes in one cut (the
// control shows between nine tenths of the scrollback and all of it). A
// selection the operator made stays where it was; otherwise the end is
// brought into view.
void TextBox::Flush() {
    if (!pending_) return;
    pending_ = false;  // before the control is asked anything: reading it flushes
    const std::uint64_t first = text.FirstNumber();
    const std::uint64_t last = first + text.LineCount() - 1;
    const std::uint64_t lastShown = shownFirst_ + shownLines_ - 1;
    const std::size_t maxLines = text.MaxLines();
    std::uint64_t newFirst = shownFirst_;
    if (lastShown < first) {
        newFirst = first;
    } else if (last - shownFirst_ + 1 > maxLines) {
        const std::size_t chunk = maxLines >= 10 ? maxLines / 10 : 0;
        newFirst = std::max(first, last + 1 - (maxLines - chunk));
    }
    const bool whole = newFirst > lastShown;
    std::u16string put;
    if (whole) {
        put = text.Joined(static_cast<std::size_t>(newFirst - first), u"\r\n");
    } else {
        const auto index = static_cast<std::size_t>(lastShown - first);
        if (text.LineLength(index) > shownLastLength_) put = text.Line(index).substr(shownLastLength_);
        if (index + 1 < text.LineCount()) put += u"\r\n" + text.Joined(index + 1, u"\r\n");
    }
    const auto dropped = static_cast<std::size_t>(newFirst - shownFirst_);
    shownFirst_ = newFirst;
    shownLines_ = static_cast<std::size_t>(last - newFirst + 1);
    shownLastLength_ = text.LineLength(text.LineCount() - 1);
    if (!whole && dropped == 0 && put.empty()) return;

    DWORD selStart = 0, selEnd = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    bool keepSelection = selStart != selEnd;
    const std::wstring wide(put.begin(), put.end());
    ::SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
    if (whole) {
        ::SetWindowTextW(edit, wide.c_str());
        keepSelection = false;
    } else {
        if (dropped > 0) {
            const auto cut = static_cast<DWORD>(::SendMessageW(edit, EM_LINEINDEX, dropped, 0));
            ::SendMessageW(edit, EM_SETSEL, 0, cut);
            ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
            keepSelection = keepSelection && selStart >= cut;
            selStart -= cut;
            selEnd -= cut;
        }
        const int end = ::GetWindowTextLengthW(edit);
        ::SendMessageW(edit, EM_SETSEL, end, end);
        ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    if (keepSelection) {
        ::SendMessageW(edit, EM_SETSEL, selStart, selEnd);
    } else {
        const int end = ::GetWindowTextLengthW(edit);
        ::SendMessageW(edit, EM_SETSEL, end, end);
    }
    ::SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
    if (!keepSelection) ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    // The text and the scroll bars, which moved while nothing was drawn.
    ::RedrawWindow(edit, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

void TextBox::ClearAll() {
    text.Clear();
    pending_ = false;
    shownFirst_ = text.FirstNumber();
    shownLines_ = 1;
    shownLastLength_ = 0;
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

    // Made first and sized after: its DPI is that of the monitor it is on.
    hwnd_ = ::CreateWindowExW(0, kWindowClass, Wide(MainUnit::kCaption).c_str(), kWindowStyle, 0, 0,
                              MainUnit::kClientWidth, MainUnit::kClientHeight, nullptr, nullptr, instance, this);
    dpi_ = DpiOf(hwnd_);
    SetFontAndIcons();
    form_ = std::make_unique<MainUnit::TForm1>(*this);
    Build();
    Fit(nullptr);
    form_->FormCreate();
    platform::win32::SetDialogWindow(hwnd_);
    platform::win32::SetSettledHook([this] { FlushBoxes(); });
}

TForm1Window::~TForm1Window() {
    form_.reset();  // FormDestroy: the port is closed
    platform::win32::SetDialogWindow(nullptr);
    platform::win32::SetSettledHook({});
    if (hwnd_ && ::IsWindow(hwnd_)) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (font_) ::DeleteObject(font_);
    for (HICON icon : icons_)
        if (icon) ::DestroyIcon(icon);
}

int TForm1Window::Scaled(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), kLayoutDpi); }

// The font and the window's icons at the window's DPI, given to the window
// and every control.
void TForm1Window::SetFontAndIcons() {
    const HFONT old = font_;
    font_ = ::CreateFontW(-Scaled(MainUnit::kFontPixelHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          Wide(MainUnit::kFontFamily).c_str());
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    for (HWND w : controls_)
        if (w) ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old) ::DeleteObject(old);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const int sizes[2] = {MetricAt(SM_CXSMICON, dpi_), MetricAt(SM_CXICON, dpi_)};
    const WPARAM kinds[2] = {ICON_SMALL, ICON_BIG};
    for (int i = 0; i < 2; ++i) {
        // The nearest of the icon's drawn sizes, scaled when none fits.
        const auto icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, sizes[i], sizes[i],
                                                          LR_DEFAULTCOLOR));
        if (!icon) continue;
        ::SendMessageW(hwnd_, WM_SETICON, kinds[i], reinterpret_cast<LPARAM>(icon));
        if (icons_[i]) ::DestroyIcon(icons_[i]);
        icons_[i] = icon;
    }
}

// Puts a control at its place in the table, scaled to the window's DPI.
void TForm1Window::Place(const LayoutEntry& entry) {
    const HWND w = Control(entry.id);
    if (!w) return;
    int width = Scaled(entry.width), height = Scaled(entry.height);
    if (entry.kind == Kind::Label) {
        // The table's label widths are those of their texts at its DPI. A
        // font does not grow exactly with the DPI, so a text that came out a
        // pixel wider takes it rather than being cut off.
        const std::wstring text = Wide(entry.text);
        const HDC dc = ::GetDC(w);
        const HGDIOBJ old = ::SelectObject(dc, font_);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(w, dc);
        width = std::max(width, static_cast<int>(extent.cx));
    }
    if (entry.kind == Kind::ComboList) {
        // A drop-down list's window is its field and the list below it; the
        // field keeps the table's height. Its frame is the control's own,
        // so the field's item height is what the frame leaves.
        const int field = height;
        int item = field - 6;
        for (int tries = 0; tries < 2; ++tries) {
            ::SendMessageW(w, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item);
            RECT r{};
            ::GetWindowRect(w, &r);
            if (r.bottom - r.top == field) break;
            item += field - (r.bottom - r.top);
        }
        height = field + kComboListRows * static_cast<int>(::SendMessageW(w, CB_GETITEMHEIGHT, 0, 0)) + 2;
    }
    ::SetWindowPos(w, nullptr, Scaled(entry.left), Scaled(entry.top), width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sizes the window to the table's client area at its DPI: where the system
// suggests (it moved to a monitor of another DPI), or centred in the work
// area.
void TForm1Window::Fit(const RECT* suggested) {
    const int clientWidth = Scaled(MainUnit::kClientWidth), clientHeight = Scaled(MainUnit::kClientHeight);
    SIZE size = OuterSize(clientWidth, clientHeight, dpi_);
    POINT at{};
    if (suggested) {
        at = POINT{suggested->left, suggested->top};
    } else {
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        at = POINT{work.left + ((work.right - work.left) - size.cx) / 2,
                   work.top + ((work.bottom - work.top) - size.cy) / 2};
    }
    ::SetWindowPos(hwnd_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // A system that scales the frame otherwise than it says (the first
    // per-monitor Windows) is corrected once by what came out.
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    if (client.right != clientWidth || client.bottom != clientHeight) {
        size.cx += clientWidth - client.right;
        size.cy += clientHeight - client.bottom;
        ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
}

void TForm1Window::Show(int showCommand) {
    ::ShowWindow(hwnd_, showCommand);
    ::UpdateWindow(hwnd_);
}

void TForm1Window::Build() {
    // The dialog manager moves the focus in the order the controls were
    // created, so they are created in the table's tab order, the rest after.
    std::vector<const LayoutEntry*> order;
    for (const LayoutEntry& entry : MainUnit::kComponents) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const LayoutEntry* a, const LayoutEntry* b) {
        const int ka = a->tabOrder < 0 ? 1000 : a->tabOrder, kb = b->tabOrder < 0 ? 1000 : b->tabOrder;
        return ka < kb;
    });
    // A screen reader names an edit by the label created just before it, so
    // each box's label comes right before its box; labels take no focus and
    // leave the tab order as it is.
    for (const LayoutEntry* entry : order) {
        for (const MainUnit::LabelledBy& pair : MainUnit::kLabelled)
            if (entry->id == pair.control) Make(MainUnit::EntryOf(pair.label));
        if (!Control(entry->id)) Make(*entry);
    }
    // Each drop-down list's tooltip names what its chosen item stands for.
    tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                 0, 0, hwnd_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, Scaled(400));
    for (const LayoutEntry& entry : MainUnit::kComponents) {
        if (entry.kind != Kind::ComboList) continue;
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = reinterpret_cast<UINT_PTR>(Control(entry.id));
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void TForm1Window::Make(const LayoutEntry& entry) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(entry.id)));
    DWORD style = WS_CHILD | WS_VISIBLE | (entry.tabOrder >= 0 ? WS_TABSTOP : 0) | (entry.enabled ? 0 : WS_DISABLED);
    HWND w = nullptr;
    // Made at no size; Place puts it where the table says at the window's DPI.
    auto create = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD extra) {
        return ::CreateWindowExW(exStyle, cls, text.c_str(), style | extra, 0, 0, 0, 0, hwnd_, id, instance, nullptr);
    };
    switch (entry.kind) {
        case Kind::Timer: return;
        case Kind::Label: w = create(0, WC_STATICW, Wide(entry.text), SS_LEFT | SS_NOPREFIX); break;
        case Kind::Line: w = create(0, WC_STATICW, L"", SS_BLACKRECT); break;
        case Kind::SendBox: {
            w = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"", kSendBoxStyle | (style & ~WS_VISIBLE), 0, 0, 0, 0,
                                  hwnd_, id, instance, nullptr);
            ::SendMessageW(w, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
            BoxOf(entry.id)->edit = w;
            ::SetWindowSubclass(w, &TForm1Window::BoxProc, static_cast<UINT_PTR>(entry.id),
                                reinterpret_cast<DWORD_PTR>(this));
            break;
        }
        case Kind::ReceiveBox: w = ReceiveBoxOf(entry.id)->Create(hwnd_, id, style & ~WS_VISIBLE); break;
        case Kind::Button:
            w = create(0, WC_BUTTONW, Wide(entry.text), BS_PUSHBUTTON);
            for (const MainUnit::AccessibleDescription& d : MainUnit::kAccessibleDescriptions)
                if (d.control == entry.id) Describe(w, Wide(d.text));
            break;
        case Kind::ComboList: {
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
    controls_[static_cast<std::size_t>(entry.id)] = w;
    Place(entry);
    ::ShowWindow(w, SW_SHOWNA);
}

TextBox* TForm1Window::BoxOf(Component c) {
    switch (c) {
        case Component::Pere1: return &pere1_;
        case Component::Pere2: return &pere2_;
        default: return nullptr;
    }
}

ReceiveBox* TForm1Window::ReceiveBoxOf(Component c) {
    switch (c) {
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
        // Caption and border at the monitor's DPI also where the system
        // gives only the first per-monitor awareness (Windows 10 1607).
        using EnableFn = BOOL(WINAPI*)(HWND);
        static const auto enableNonClientScaling = User32<EnableFn>("EnableNonClientDpiScaling");
        if (enableNonClientScaling) enableNonClientScaling(hwnd);
    }
    auto* self = reinterpret_cast<TForm1Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->OnMessage(msg, wp, lp);
}

LRESULT TForm1Window::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int index = LOWORD(wp) - kFirstControlId;
            if (index < 0 || index >= static_cast<int>(MainUnit::kComponentCount) || !form_) return 0;
            const Component c = static_cast<Component>(index);
            const Kind kind = MainUnit::EntryOf(c).kind;
            if (HIWORD(wp) == BN_CLICKED && kind == Kind::Button) form_->Click(c);
            if (kind == Kind::ComboList && HIWORD(wp) == CBN_DROPDOWN) form_->DropDown(c);
            if (kind == Kind::ComboList && HIWORD(wp) == CBN_SELCHANGE) ShowChosenDescription(c);
            return 0;
        }
        case DM_GETDEFID: {
            // The dialog manager asks which button Enter presses: the
            // focused one, as in a dialog; elsewhere none (Enter is then
            // IDOK, which no control has).
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(hwnd_, focus) && ::IsWindowEnabled(focus) &&
                (::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)))
                return MAKELRESULT(::GetDlgCtrlID(focus), DC_HASDEFID);
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            // The receive boxes ask as a read-only edit does, and are drawn
            // as the boxes they are: a window-coloured field, not the face
            // of the form.
            const auto child = reinterpret_cast<HWND>(lp);
            if (child == pri1_.Handle() || child == pri2_.Handle()) {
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
        case WM_DPICHANGED: {
            // Moved to a monitor of another DPI, or its scaling changed:
            // everything is laid out again at the new one.
            dpi_ = HIWORD(wp);
            SetFontAndIcons();
            for (const LayoutEntry& entry : MainUnit::kComponents) Place(entry);
            Fit(reinterpret_cast<const RECT*>(lp));
            ::InvalidateRect(hwnd_, nullptr, TRUE);
            return 0;
        }
        case WM_CLOSE:
            if (!form_ || form_->CloseRequested()) ::DestroyWindow(hwnd_);
            return 0;  // otherwise closed once the running handler has finished
        case WM_DESTROY: ::PostQuitMessage(0); return 0;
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

// Keys in the send boxes. A multi-line edit wants every key, so Tab would
// stay in it and Escape, once the dialog manager has asked it about a key,
// would close the window. Here Tab and Shift+Tab move to the next and the
// previous control, as everywhere else in the window (and in the receive
// boxes), and Escape does nothing; the other keys go on to
// OnSendBoxMessage.
LRESULT TForm1Window::OnBoxMessage(Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Whoever reads the text (a screen reader, a copy, another program)
        // reads everything the box has taken.
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case EM_GETLINE:
        case EM_GETLINECOUNT:
        case EM_LINEINDEX:
        case EM_LINELENGTH:
        case EM_GETHANDLE:
        case EM_GETSEL:
        case EM_GETFIRSTVISIBLELINE:
        case WM_COPY: BoxOf(c)->Flush(); break;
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
            if (wp == kEscapeChar) return 0;
            break;
        default: break;
    }
    return OnSendBoxMessage(c, hwnd, msg, wp, lp);
}

// A send box shows only what went out: every typed character goes to the
// key handler and is shown when the handler let it through; nothing is
// deleted, cut or undone; a paste goes out as frames and is then shown.
LRESULT TForm1Window::OnSendBoxMessage(Component c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TextBox& box = *BoxOf(c);
    switch (msg) {
        case WM_CHAR: {
            const auto ch = static_cast<char16_t>(wp);
            if (ch == kCtrlC) break;  // copies
            if (ch == kCtrlA) {       // selects everything
                ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
                return 0;
            }
            if (ch == kCtrlV) {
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
            if (ch == kCtrlC || ch == kCtrlA || ch == kCtrlV || ch == kCtrlX) break;  // copy, select, paste, cut
            std::optional<std::uint8_t> octet = ch == u'\b' ? std::optional<std::uint8_t>('\b')
                                                            : platform::Cp1251Encode(ch);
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

void TForm1Window::SetItemDescription(Component c, int index, std::string_view text) {
    std::vector<std::wstring>& items = descriptions_[static_cast<std::size_t>(c)];
    if (index < 0) return;
    if (items.size() <= static_cast<std::size_t>(index)) items.resize(static_cast<std::size_t>(index) + 1);
    items[static_cast<std::size_t>(index)] = Wide(text);
    if (index == ItemIndex(c)) ShowChosenDescription(c);
}

std::wstring TForm1Window::ToolTipText(Component c) const {
    wchar_t text[1024] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(c));
    tool.lpszText = text;
    ::SendMessageW(tooltip_, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return text;
}

// The closed list shows one item, so its tooltip and the description a
// screen reader gives are those of that item.
void TForm1Window::ShowChosenDescription(Component c) {
    const std::vector<std::wstring>& items = descriptions_[static_cast<std::size_t>(c)];
    const int chosen = ItemIndex(c);
    const std::wstring text =
        chosen >= 0 && static_cast<std::size_t>(chosen) < items.size() ? items[static_cast<std::size_t>(chosen)] : L"";
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(c));
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    AnnotateDescription(Control(c), text);
}

std::string TForm1Window::EditText(Component c) const {
    const HWND w = Control(c);
    if (!w) return {};
    return MainUnit::EncodeText(WindowText(w)).value_or(std::string());
}

// Shown once the handler has finished (FlushBoxes), or when the box is read.
void TForm1Window::AppendReceived(Component c, const std::string& octets) {
    if (ReceiveBox* box = ReceiveBoxOf(c)) box->Take(octets);
    if (TextBox* box = BoxOf(c)) box->Take(octets);
}

void TForm1Window::FlushBoxes() {
    pri1_.Flush();
    pri2_.Flush();
    pere1_.Flush();
    pere2_.Flush();
}

void TForm1Window::ClearText(Component c) {
    if (ReceiveBox* box = ReceiveBoxOf(c)) box->ClearAll();
    if (TextBox* box = BoxOf(c)) box->ClearAll();
}

void TForm1Window::ShowMessage(std::string_view text, std::string_view detail) {
    FlushBoxes();  // what came before the box is seen beside it
    std::wstring body = Wide(text);
    if (!detail.empty()) body += L"\r\n\r\n" + Wide(detail);
    ::MessageBoxW(hwnd_, body.c_str(), kMessageCaption, MB_OK);
}

void TForm1Window::ShowError(std::string_view message) {
    FlushBoxes();
    ::MessageBoxW(hwnd_, Wide(message).c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
}

void TForm1Window::CloseWindow() { ::SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

}  // namespace win32face
