/*
 * Shows a growing text in a window of its own class that answers the messages of a read-only
 * multi-line edit. Take appends octets without touching the window; Flush then measures the
 * changed lines, moves the view and caret, sets the scroll bars and tells assistive tools. Lines
 * are addressed by running numbers that need not start at zero, since old lines can leave the
 * front, while the edit messages speak of offsets from the first held line with CR LF breaks;
 * OffsetOf and PositionAt convert. Proc ties the window to its object and passes messages to
 * OnMessage, from which keys, mouse and bars end in Select or ScrollTo.
 */
#include "window/win32/ReceiveBox.h"

#include <windowsx.h>

#include <algorithm>
#include <string>

#include "platform/Messages.h"

namespace win32face {

namespace {

constexpr wchar_t kClass[] = L"CmuxReceiveBox";
// Timer ids need to differ only within this window; WM_TIMER tells the two apart by them.
constexpr UINT_PTR kAutoscrollTimer = 1;
constexpr UINT kAutoscrollMs = 50;
constexpr UINT_PTR kNoticeTimer = 2;
constexpr DWORD kNoticeMs = 500;  // a screen reader cannot speak faster
// Lines measured exactly in one change; the rest of a larger one (a box
// filled at once) are reckoned at the font's widest character.
constexpr std::size_t kMeasuredLines = 2000;

// Both character types are 16 bits wide on Windows, so the text can be passed on without a copy.
// The pointer is valid as long as s is unchanged.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Width in pixels of the first n characters, tabs included, with the font now selected in dc.
// Measuring from the line's start matters, because a tab's width depends on where it begins. With
// no tab stops given, the system puts one at every eight average character widths.
int Extent(HDC dc, const std::u16string& s, std::size_t n) {
    if (n == 0) return 0;
    // The result holds the height in the high word and the width in the low one.
    return LOWORD(::GetTabbedTextExtentW(dc, W(s), static_cast<int>(n), 0, nullptr));
}

// The system's accessibility layer makes the standard object of a control
// of its own classes for a window that names the class by its index in the
// layer's list; the box names the edit's.
constexpr LRESULT kEditClassIndex = 65536 + 4;

// The texts of the edit's own context menu, from the system where it has
// them (user32's menu resource), so that the box's menu reads as every
// edit's does in the user's language.
std::wstring EditMenuText(UINT command, const std::string& english) {
    // Loaded once, at the first call, and kept for the life of the process.
    static const HMENU menu = [] {
        const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        HMENU m = ::LoadMenuW(user32, MAKEINTRESOURCEW(1));
        if (!m) m = ::LoadMenuW(user32, L"EDITMENU");
        return m;
    }();
    if (menu) {
        const HMENU items = ::GetSubMenu(menu, 0);
        wchar_t text[128] = {};
        // An item that is missing or has no text falls through to the program's own wording below.
        if (items && ::GetMenuStringW(items, command, text, 128, MF_BYCOMMAND) > 0) return text;
    }
    // Two passes: the first asks for the length, the second fills a string of just that size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, english.data(), static_cast<int>(english.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, english.data(), static_cast<int>(english.size()), wide.data(), n);
    return wide;
}

}  // namespace

HWND ReceiveBox::Create(HWND parent, HMENU id, DWORD style) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS the second press would come as another WM_LBUTTONDOWN and words could not
    // be selected by double click.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &ReceiveBox::Proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
    wc.lpszClassName = kClass;
    ::RegisterClassExW(&wc);  // fails harmlessly for the second box
    // ES_MULTILINE and ES_READONLY say what it is to whoever reads the style.
    ::CreateWindowExW(WS_EX_CLIENTEDGE, kClass, L"",
                      style | WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, 0, 0, parent, id,
                      instance, this);
    // Proc sets hwnd_ during WM_NCCREATE, that is, while CreateWindowExW is still running, so the
    // handle is read from the member.
    return hwnd_;
}

// ---- The text -------------------------------------------------------------------

void ReceiveBox::Take(std::string_view octets) {
    // The last line may be unfinished and grow with the new octets, so measuring must begin with
    // it and not after it. Further calls before the next Flush leave the mark at the earliest
    // change.
    if (!pending_) changedFrom_ = LastNumber();
    text_.Append(octets);
    pending_ = true;
}

// Brings the window up to date with what Take has gathered. Without a window the change stays
// pending. The view follows the text only if it stood at the end before; otherwise it stays on the
// same line numbers.
void ReceiveBox::Flush() {
    if (!pending_ || !hwnd_) return;
    pending_ = false;
    // AtEnd compares with the end as it was at the last SetBars, so this must be asked before
    // SetBars runs below, though the text has already grown.
    const bool atEnd = AtEnd();
    // A caret without a selection goes along to the new end; a selection stays where the user made
    // it.
    const bool following = atEnd && anchor_ == cursor_;
    MeasureFrom(changedFrom_);
    if (following) anchor_ = cursor_ = Position{LastNumber(), text_.LineLength(text_.LineCount() - 1)};
    // Lines may have been dropped from the front. Ends that lay in them move to the first
    // character still held.
    anchor_ = std::max(anchor_, Position{text_.FirstNumber(), 0});
    cursor_ = std::max(cursor_, Position{text_.FirstNumber(), 0});
    // The top line that puts the last one in the lowest full row: with last number 99 and 20 rows,
    // 100 - 20 = 80. The comparison first keeps the unsigned subtraction from wrapping when there
    // are fewer lines than rows.
    if (atEnd) top_ = LastNumber() + 1 > static_cast<std::uint64_t>(FullRows()) ? LastNumber() + 1 - FullRows() : 0;
    top_ = std::max(top_, text_.FirstNumber());
    SetBars();
    PlaceCaret();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
    // The tick counter wraps after some 49 days; the unsigned difference below stays right across
    // that.
    const DWORD now = ::GetTickCount();
    // A change told too soon after the last one is told when the pause is
    // over, so the last change of a burst is told too.
    if (now - noticed_ >= kNoticeMs) {
        noticed_ = now;
        ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
    } else {
        ::SetTimer(hwnd_, kNoticeTimer, kNoticeMs, nullptr);
    }
}

// Positions are reset to the text's first number after clearing rather than to zero, because line
// numbers need not start there. The members are set even without a window; the bars, caret and
// notice need one.
void ReceiveBox::ClearAll() {
    text_.Clear();
    pending_ = false;
    anchor_ = cursor_ = Position{text_.FirstNumber(), 0};
    top_ = text_.FirstNumber();
    left_ = 0;
    widest_ = 0;
    wantedX_ = -1;
    if (!hwnd_) return;
    SetBars();
    PlaceCaret();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
    ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

// Turns a position into an edit-style offset from the first held character. The text counts a
// break as one character, so one more is added for each line before p. If the third held line
// starts at 10 by the text's count, its offset here is 10 + 2 = 12.
std::uint64_t ReceiveBox::OffsetOf(Position p) const {
    const std::uint64_t lf = text_.OffsetOf(p) - text_.FirstOffset();
    const std::uint64_t line = std::clamp(p.line, text_.FirstNumber(), LastNumber());
    return lf + (line - text_.FirstNumber());  // each break is two characters
}

// The reverse of OffsetOf, by binary search over the line starts. An offset inside a break gives
// the end of the line before it: with lines "ab" and "cd" the starts are 0 and 4, so offset 3
// finds the first line, and column 3 is cut to 2.
ReceiveBox::Position ReceiveBox::PositionAt(std::uint64_t offset) const {
    std::size_t low = 0, high = text_.LineCount() - 1;
    auto start = [this](std::size_t i) { return OffsetOf(Position{text_.FirstNumber() + i, 0}); };
    while (low < high) {  // the last line that starts at or before the offset
        // Rounded up, so that low = mid moves on when only two lines are left; rounded down, the
        // loop would not end.
        const std::size_t mid = (low + high + 1) / 2;
        if (start(mid) <= offset)
            low = mid;
        else
            high = mid - 1;
    }
    const std::uint64_t column = offset - start(low);
    return Position{text_.FirstNumber() + low,
                    static_cast<std::size_t>(std::min<std::uint64_t>(column, text_.LineLength(low)))};
}

// ---- Geometry -------------------------------------------------------------------

int ReceiveBox::FullRows() const {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    // A row cut off at the bottom does not count. At least one is given, so that paging and the
    // top line work in a box smaller than a row.
    return std::max(1, static_cast<int>(r.bottom) / lineHeight_);
}

int ReceiveBox::TextWidth() const {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    return std::max(1, static_cast<int>(r.right) - marginLeft_ - marginRight_);
}

// Measured against barsEnd_, the end recorded by SetBars, and not against the text, which Take may
// have extended since.
bool ReceiveBox::AtEnd() const { return top_ + FullRows() >= barsEnd_; }

// Pixels from the line's start, before margin and horizontal scroll. The caller must have selected
// the box's font into dc.
int ReceiveBox::ColumnX(HDC dc, std::uint64_t line, std::size_t column) const {
    const std::u16string s = text_.Line(Index(line));
    return Extent(dc, s, std::min(column, s.size()));
}

// The position nearest to a client point. Points above, below or beside the text give the closest
// line and column, so callers need no check of their own.
ReceiveBox::Position ReceiveBox::At(int x, int y) const {
    // Rounds down for negative y too: with rows 16 high, y = -1 gives row -1, where plain division
    // would give 0, and y = -17 gives -2.
    const int row = y >= 0 ? y / lineHeight_ : -((-y + lineHeight_ - 1) / lineHeight_);
    // Signed, because a point above the first line would make an unsigned number wrap to a huge
    // one.
    const auto wanted = static_cast<std::int64_t>(top_) + row;
    const std::uint64_t line = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
        wanted, static_cast<std::int64_t>(text_.FirstNumber()), static_cast<std::int64_t>(LastNumber())));
    const std::u16string s = text_.Line(Index(line));
    const int px = x - marginLeft_ + left_;
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    // The last column that starts at or before the point, or the next one
    // when the point is nearer to it.
    std::size_t low = 0, high = s.size();
    // Extents do not shrink as columns are added, which is what lets this search halve the range.
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (Extent(dc, s, mid) <= px)
            low = mid;
        else
            high = mid - 1;
    }
    // If column 3 starts at 20 and column 4 at 28, a point at 25 is 5 from one and 3 from the
    // other, so 4 is taken. Exactly halfway the earlier column stays.
    if (low < s.size() && px - Extent(dc, s, low) > Extent(dc, s, low + 1) - px) ++low;
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    return Position{line, low};
}

// The font's line height and widths, and the margins an edit keeps with it.
void ReceiveBox::SetMetrics() {
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old = ::SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : ::GetStockObject(SYSTEM_FONT));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    // The lower limits of one matter: the height is a divisor in FullRows, At and Paint.
    lineHeight_ = std::max(1, static_cast<int>(tm.tmHeight));
    charWidth_ = std::max(1, static_cast<int>(tm.tmAveCharWidth));
    maxCharWidth_ = std::max(charWidth_, static_cast<int>(tm.tmMaxCharWidth));
    // A hidden edit is made for a moment, given the font and asked for its margins, so that text
    // here starts where an edit's would. If it cannot be made, the margins stay as they were.
    const HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE, 0, 0, 100, 100, hwnd_, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (edit) {
        ::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        const auto margins = static_cast<DWORD>(::SendMessageW(edit, EM_GETMARGINS, 0, 0));
        marginLeft_ = LOWORD(margins);
        marginRight_ = HIWORD(margins);
        ::DestroyWindow(edit);
    }
    // Widths measured with another font mean nothing now, so the maximum starts again and the
    // whole text is measured.
    widest_ = 0;
    MeasureFrom(text_.FirstNumber());
}

// Raises widest_ to cover the lines from the given one to the end. It does not lower it, so the
// horizontal range stays when a wide line leaves the text; ClearAll and SetMetrics are what reset
// it.
void ReceiveBox::MeasureFrom(std::uint64_t line) {
    line = std::max(line, text_.FirstNumber());
    const std::uint64_t count = LastNumber() + 1 - line;
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    for (std::uint64_t n = line; n <= LastNumber(); ++n) {
        const std::size_t i = Index(n);
        // Lines still to go, this one included. With 5000 changed lines the first 3000 are
        // reckoned and the last 2000 measured, which leaves the exact work to the end of the text.
        if (count - (n - line) > kMeasuredLines) {
            const std::string& octets = text_.LineOctets(i);
            const auto tabs = static_cast<int>(std::count(octets.begin(), octets.end(), '\t'));
            // Each octet is taken as one character of the greatest width, and each tab as a full
            // stop's width more. No device call is needed, at the price of a range that may be too
            // wide.
            widest_ = std::max(widest_, static_cast<int>(octets.size()) * maxCharWidth_ + tabs * 8 * charWidth_);
        } else {
            const std::u16string s = text_.Line(i);
            widest_ = std::max(widest_, Extent(dc, s, s.size()));
        }
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
}

// Forces top_ and left_ into the range the text allows and shows them in the bars. Code that
// changes the text, the size or the scroll position relies on this for its limits.
void ReceiveBox::SetBars() {
    const int full = FullRows();
    const auto count = static_cast<int>(text_.LineCount());
    const std::uint64_t most = count > full ? static_cast<std::uint64_t>(count - full) : 0;
    // Remembered for AtEnd, which thereby knows the end the user last saw.
    barsEnd_ = LastNumber() + 1;
    top_ = std::clamp(top_, text_.FirstNumber(), text_.FirstNumber() + most);
    const int width = TextWidth();
    left_ = std::clamp(left_, 0, std::max(0, widest_ + 1 - width));
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    // SIF_DISABLENOSCROLL greys a bar that is not needed instead of hiding it, so the client area
    // does not change size as text arrives.
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    // The maximum is inclusive, and the system stops the thumb at nMax - nPage + 1. For 100 lines
    // and 20 rows that is 99 - 20 + 1 = 80, the same limit as set for top_ above.
    si.nMax = count - 1;
    si.nPage = static_cast<UINT>(full);
    si.nPos = static_cast<int>(top_ - text_.FirstNumber());
    ::SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
    // The range runs from 0 to widest_ inclusive, which matches the widest_ + 1 - width limit of
    // left_. The spare pixel leaves room for the caret after the widest line.
    si.nMax = widest_;
    si.nPage = static_cast<UINT>(width);
    si.nPos = left_;
    ::SetScrollInfo(hwnd_, SB_HORZ, &si, TRUE);
}

// Takes a signed top, so callers can subtract without care for the start. The lower limit is
// applied here and the upper ones by SetBars.
void ReceiveBox::ScrollTo(std::int64_t top, int left) {
    const std::uint64_t before = top_;
    const int leftBefore = left_;
    top_ = static_cast<std::uint64_t>(std::max<std::int64_t>(top, static_cast<std::int64_t>(text_.FirstNumber())));
    left_ = left;
    SetBars();
    // Compared after SetBars has applied the limits: a request past either end that moves nothing
    // causes no repaint.
    if (top_ == before && left_ == leftBefore) return;
    PlaceCaret();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
}

// Brings the caret into view.
void ReceiveBox::ShowCursor() {
    std::int64_t top = static_cast<std::int64_t>(top_);
    const int full = FullRows();
    if (cursor_.line < top_) top = static_cast<std::int64_t>(cursor_.line);
    if (cursor_.line >= top_ + full) top = static_cast<std::int64_t>(cursor_.line) - full + 1;
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    const int x = ColumnX(dc, cursor_.line, cursor_.column);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    int left = left_;
    const int width = TextWidth();
    // Sideways the view jumps a third of its width further than needed, so that typing an arrow
    // key at the edge does not scroll at each step. For width 300, left 0 and x 500 the new left
    // is 300, and the caret stands at 200, unless SetBars limits it.
    if (x < left) left = std::max(0, x - width / 3);
    if (x >= left + width) left = x - width + width / 3;
    ScrollTo(top, left);
}

void ReceiveBox::PlaceCaret() {
    // The system has one caret for the thread's input; without the focus it belongs to some other
    // control and must not be moved.
    if (!focused_) return;
    const HDC dc = ::GetDC(hwnd_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    const int x = marginLeft_ - left_ + ColumnX(dc, cursor_.line, cursor_.column);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd_, dc);
    const auto row = static_cast<std::int64_t>(cursor_.line) - static_cast<std::int64_t>(top_);
    // A caret far outside the view is parked above it. Multiplying a great row distance by the
    // line height could overflow an int.
    const int y = row < -1 || row > FullRows() + 1 ? -10 * lineHeight_ : static_cast<int>(row) * lineHeight_;
    ::SetCaretPos(x, y);
}

// Sets both ends of the selection: anchor stays put while a selection is extended, cursor is where
// the caret is. Equal ends mean no selection. Any positions may be passed in, as both are first
// brought into the text.
void ReceiveBox::Select(Position anchor, Position cursor, bool show) {
    const Position first{text_.FirstNumber(), 0};
    const Position last{LastNumber(), text_.LineLength(text_.LineCount() - 1)};
    auto kept = [&](Position p) {
        p = std::clamp(p, first, last);
        // The clamp above settles the line; a column past the end of a line in the middle still
        // has to be cut to that line's length.
        p.column = std::min(p.column, text_.LineLength(Index(p.line)));
        return p;
    };
    anchor_ = kept(anchor);
    cursor_ = kept(cursor);
    if (show) ShowCursor();
    PlaceCaret();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void ReceiveBox::SelectAll() {
    // The view is not scrolled, so the user keeps his place although the caret goes to the end.
    Select(Position{text_.FirstNumber(), 0}, Position{LastNumber(), text_.LineLength(text_.LineCount() - 1)}, false);
}

// As the edit copies: the selection, lines joined by CR LF.
void ReceiveBox::Copy() const {
    if (anchor_ == cursor_) return;
    const std::u16string lf = text_.TextBetween(anchor_, cursor_);
    std::wstring text;
    // A guess at the number of breaks that spares most reallocations; the string grows if there
    // are more.
    text.reserve(lf.size() + lf.size() / 32);
    for (char16_t c : lf) {
        if (c == u'\n') text += L'\r';
        text += static_cast<wchar_t>(c);
    }
    // The text is ready before the clipboard is opened, so other programs are shut out as briefly
    // as possible. If it cannot be opened, its old contents remain.
    if (!::OpenClipboard(hwnd_)) return;
    ::EmptyClipboard();
    // One more character for the terminating zero, which CF_UNICODETEXT requires.
    if (const HGLOBAL data = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
        if (void* p = ::GlobalLock(data)) {
            std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(p));
            ::GlobalUnlock(data);
            // On success the system owns the memory and it must not be freed here; on failure it
            // is still ours.
            if (!::SetClipboardData(CF_UNICODETEXT, data)) ::GlobalFree(data);
        } else {
            ::GlobalFree(data);
        }
    }
    ::CloseClipboard();
}

// ---- Drawing --------------------------------------------------------------------

// Only the rows in the area are drawn, each line of them in up to three runs:
// before the selection, the selection, after it. Drawn off the screen first,
// so nothing flickers while the view follows the end.
void ReceiveBox::Paint(HDC target, const RECT& area) {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    // The bitmap is just as large as the area. The shifted origin below lets the drawing code go
    // on using client coordinates, and BitBlt reads through the same shift.
    const HDC dc = ::CreateCompatibleDC(target);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
    ::SetViewportOrgEx(dc, -area.left, -area.top, nullptr);
    const HGDIOBJ oldFont = ::SelectObject(dc, font_);
    // The colours the parent gives a read-only edit.
    auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(hwnd_), WM_CTLCOLORSTATIC,
                                                         reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_)));
    // A parent that gives no brush has perhaps set no colours either, so the system's window
    // colours are used for both.
    if (!brush) {
        brush = ::GetSysColorBrush(COLOR_WINDOW);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    }
    if (!::IsWindowEnabled(hwnd_)) ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    // Read after the parent and the disabled state have had their say, because the runs below
    // change the colour and plain ones must come back to it.
    const COLORREF textColour = ::GetTextColor(dc);
    ::FillRect(dc, &area, brush);
    ::SetBkMode(dc, TRANSPARENT);

    const auto [from, to] = std::minmax(anchor_, cursor_);
    // Hidden without the focus but not lost: anchor_ and cursor_ are kept, and WM_SETFOCUS
    // repaints.
    const bool selection = focused_ && from != to;
    const int firstRow = std::max(0, static_cast<int>(area.top) / lineHeight_);
    // The area's bottom is exclusive, hence the - 1. With rows 16 high, an area from 20 to 48
    // needs rows 1 to 2, and rows touched in part are drawn whole within it.
    const int lastRow = (static_cast<int>(area.bottom) - 1) / lineHeight_;
    const int x0 = marginLeft_ - left_;
    for (int row = firstRow; row <= lastRow; ++row) {
        const std::uint64_t n = top_ + static_cast<std::uint64_t>(row);
        if (n > LastNumber()) break;
        const std::u16string s = text_.Line(Index(n));
        const int y = row * lineHeight_;
        // Starting both at the line's end makes the first run the whole line and the other two
        // empty when no selection crosses it.
        std::size_t selFrom = s.size(), selTo = s.size();
        if (selection && from.line <= n && n <= to.line) {
            // A line between the ends is selected from 0 to its length; the first and last ones
            // are cut at the selection's columns.
            selFrom = n == from.line ? std::min(from.column, s.size()) : 0;
            selTo = n == to.line ? std::min(to.column, s.size()) : s.size();
        }
        auto run = [&](std::size_t a, std::size_t b, bool selected) {
            if (b <= a) return;
            const int xa = x0 + Extent(dc, s, a), xb = x0 + Extent(dc, s, b);
            if (xb < area.left || xa > area.right) return;
            if (selected) {
                const RECT r{xa, y, xb, y + lineHeight_};
                ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_HIGHLIGHT));
                ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
            } else {
                ::SetTextColor(dc, textColour);
            }
            // The whole line up to the run's end, clipped to the run, so
            // tabs stop where they would in the whole line.
            const RECT clip{xa, y, xb, y + lineHeight_};
            // Saved for each run because a clip can only be narrowed by IntersectClipRect; without
            // the restore the next run would fall outside it and vanish.
            const int saved = ::SaveDC(dc);
            ::IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
            ::TabbedTextOutW(dc, x0, y, W(s), static_cast<int>(b), 0, nullptr, x0);
            ::RestoreDC(dc, saved);
        };
        run(0, selFrom, false);
        run(selFrom, selTo, true);
        run(selTo, s.size(), false);
    }
    ::BitBlt(target, area.left, area.top, width, height, dc, area.left, area.top, SRCCOPY);
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
}

// ---- Keys, mouse, bars ----------------------------------------------------------

void ReceiveBox::OnKey(WPARAM key) {
    const bool shift = ::GetKeyState(VK_SHIFT) < 0, control = ::GetKeyState(VK_CONTROL) < 0;
    if (control && key == 'A') return SelectAll();
    if (control && (key == 'C' || key == VK_INSERT)) return Copy();
    Position p = cursor_;
    const std::uint64_t first = text_.FirstNumber(), last = LastNumber();
    auto lineEnd = [this](std::uint64_t n) { return text_.LineLength(Index(n)); };
    bool vertical = false;
    std::int64_t rows = 0;
    // Ctrl with Left and Right goes by words, as in an edit: to the start of
    // the word before, or of the next one.
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    switch (key) {
        case VK_LEFT:
            if (control) {
                const std::u16string s = text_.Line(Index(p.line));
                // From a line's start, Ctrl+Left stops at the end of the line before and does not
                // look for a word there.
                if (p.column == 0 && p.line > first) {
                    p = Position{p.line - 1, lineEnd(p.line - 1)};
                } else {
                    // Back over blanks, then over the word: in "foo bar" column 7 goes to 4, and 4
                    // goes to 0.
                    std::size_t c = std::min(p.column, s.size());
                    while (c > 0 && blank(s[c - 1])) --c;
                    while (c > 0 && !blank(s[c - 1])) --c;
                    p.column = c;
                }
            } else if (!shift && anchor_ != cursor_)
                p = std::min(anchor_, cursor_);
            else if (p.column > 0)
                --p.column;
            else if (p.line > first)
                p = Position{p.line - 1, lineEnd(p.line - 1)};
            break;
        case VK_RIGHT:
            if (control) {
                const std::u16string s = text_.Line(Index(p.line));
                if (p.column >= s.size() && p.line < last) {
                    p = Position{p.line + 1, 0};
                } else {
                    // Over the rest of the word, then over the blanks: in "foo  bar" with two
                    // spaces, column 0 goes to 5. With no further word it stops at the line's end.
                    std::size_t c = p.column;
                    while (c < s.size() && !blank(s[c])) ++c;
                    while (c < s.size() && blank(s[c])) ++c;
                    p.column = c;
                }
            } else if (!shift && anchor_ != cursor_)
                p = std::max(anchor_, cursor_);
            else if (p.column < lineEnd(p.line))
                ++p.column;
            else if (p.line < last)
                p = Position{p.line + 1, 0};
            break;
        case VK_UP:
            vertical = true;
            rows = -1;
            break;
        case VK_DOWN:
            vertical = true;
            rows = 1;
            break;
        case VK_PRIOR:
            vertical = true;
            rows = -FullRows();
            break;
        case VK_NEXT:
            vertical = true;
            rows = FullRows();
            break;
        case VK_HOME: p = control ? Position{first, 0} : Position{p.line, 0}; break;
        case VK_END: p = control ? Position{last, lineEnd(last)} : Position{p.line, lineEnd(p.line)}; break;
        default: return;
    }
    if (vertical) {
        const HDC dc = ::GetDC(hwnd_);
        const HGDIOBJ old = ::SelectObject(dc, font_);
        // The caret's pixel column is remembered over a series of vertical moves, so passing
        // through a short line does not pull it to the left for good. Other movement keys and a
        // click set it back to -1.
        if (wantedX_ < 0) wantedX_ = ColumnX(dc, p.line, p.column);
        ::SelectObject(dc, old);
        ::ReleaseDC(hwnd_, dc);
        // Reckoned in signed numbers, since a page up near the start would go below zero.
        const auto line = std::clamp<std::int64_t>(static_cast<std::int64_t>(p.line) + rows,
                                                   static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
        // A page moves the view with the caret, as in an edit.
        if (key == VK_PRIOR || key == VK_NEXT) ScrollTo(static_cast<std::int64_t>(top_) + rows, left_);
        const int x = wantedX_;
        // Must come after the page scroll, which changes top_; the row is relative to the top as
        // it is now.
        const int row = static_cast<int>(line - static_cast<std::int64_t>(top_));
        // At takes off the margin and adds the scroll, so both are applied the other way round
        // here to arrive at x again.
        p = At(x + marginLeft_ - left_, row * lineHeight_);
        wantedX_ = x;
    } else {
        wantedX_ = -1;
    }
    // With Shift the anchor stays and the selection stretches to p; without it both ends meet
    // there.
    Select(shift ? anchor_ : p, p);
}

// Turns a scroll bar request into a new top line or left edge. The bar's positions count from 0,
// so the text's first number is added for the vertical one.
void ReceiveBox::OnScroll(int bar, WORD request) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(hwnd_, bar, &si);
    // The vertical bar counts lines, the horizontal one pixels.
    const int step = bar == SB_VERT ? 1 : charWidth_;
    const int page = static_cast<int>(si.nPage);
    int pos = si.nPos;
    switch (request) {
        case SB_LINEUP: pos -= step; break;
        case SB_LINEDOWN: pos += step; break;
        // Sideways a page keeps one character of overlap: width 300 and characters of 8 give 292.
        // The minimum of 1 keeps a very narrow box moving.
        case SB_PAGEUP: pos -= std::max(1, page - (bar == SB_VERT ? 0 : step)); break;
        case SB_PAGEDOWN: pos += std::max(1, page - (bar == SB_VERT ? 0 : step)); break;
        case SB_THUMBTRACK:
        // Taken from the bar because the message itself has only 16 bits for the position.
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        case SB_TOP: pos = 0; break;
        // Past the last possible position; SetBars brings it back when ScrollTo runs.
        case SB_BOTTOM: pos = si.nMax; break;
        default: return;
    }
    if (bar == SB_VERT)
        ScrollTo(static_cast<std::int64_t>(text_.FirstNumber()) + std::max(0, pos), left_);
    else
        ScrollTo(static_cast<std::int64_t>(top_), std::max(0, pos));
}

void ReceiveBox::ContextMenu(int x, int y) {
    // The selection is painted only with the focus, and the user should see what Copy would take.
    if (::GetFocus() != hwnd_) ::SetFocus(hwnd_);
    if (x == -1 && y == -1) {  // from the keyboard: at the caret
        POINT caret{};
        ::GetCaretPos(&caret);
        // One row lower, so that the menu does not cover the caret's line.
        caret.y += lineHeight_;
        ::ClientToScreen(hwnd_, &caret);
        x = caret.x;
        y = caret.y;
    }
    const HMENU menu = ::CreatePopupMenu();
    // The edit's menu as it is in a read-only box: only Copy (with a
    // selection) and Select All can be chosen.
    const UINT off = MF_STRING | MF_GRAYED;
    ::AppendMenuW(menu, off, WM_UNDO, EditMenuText(WM_UNDO, platform::Tr("&Undo")).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, off, WM_CUT, EditMenuText(WM_CUT, platform::Tr("Cu&t")).c_str());
    ::AppendMenuW(menu, anchor_ != cursor_ ? MF_STRING : off, WM_COPY,
                  EditMenuText(WM_COPY, platform::Tr("&Copy")).c_str());
    ::AppendMenuW(menu, off, WM_PASTE, EditMenuText(WM_PASTE, platform::Tr("&Paste")).c_str());
    ::AppendMenuW(menu, off, WM_CLEAR, EditMenuText(WM_CLEAR, platform::Tr("&Delete")).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, EM_SETSEL, EditMenuText(EM_SETSEL, platform::Tr("Select &All")).c_str());
    // TPM_RETURNCMD gives the choice back instead of posting a command. The item ids are the
    // edit's own message numbers, by which EditMenuText also finds the texts; a dismissed menu
    // gives 0 and matches neither test below.
    const auto chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, hwnd_, nullptr));
    ::DestroyMenu(menu);
    if (chosen == WM_COPY) Copy();
    if (chosen == EM_SETSEL) SelectAll();
}

// Extends the selection to a point that may lie outside the box. Each call scrolls by one row or
// one character in that direction; repeated calls from WM_TIMER keep it going while the mouse is
// held still.
void ReceiveBox::Dragged(int x, int y) {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    if (y < 0) ScrollTo(static_cast<std::int64_t>(top_) - 1, left_);
    if (y >= r.bottom) ScrollTo(static_cast<std::int64_t>(top_) + 1, left_);
    if (x < 0) ScrollTo(static_cast<std::int64_t>(top_), std::max(0, left_ - charWidth_));
    if (x >= r.right) ScrollTo(static_cast<std::int64_t>(top_), left_ + charWidth_);
    // Brought back inside after scrolling, so the selection ends in a visible row and not far
    // beyond the view.
    const Position p = At(std::clamp(x, 0, static_cast<int>(r.right)), std::clamp(y, 0, static_cast<int>(r.bottom) - 1));
    Select(anchor_, p, false);
}

// ---- Messages -------------------------------------------------------------------

LRESULT CALLBACK ReceiveBox::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // The this pointer that Create passed as the window's creation parameter. It is stored
        // before WM_CREATE comes, which OnMessage handles as a member.
        auto* self = static_cast<ReceiveBox*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ReceiveBox*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages can arrive before WM_NCCREATE, and there is no object for them yet.
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The object outlives its window: with hwnd_ null, Flush and ClearAll leave the window
        // alone while Take still gathers text.
        self->hwnd_ = nullptr;
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    return self->OnMessage(msg, wp, lp);
}

LRESULT ReceiveBox::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            anchor_ = cursor_ = Position{text_.FirstNumber(), 0};
            top_ = text_.FirstNumber();
            // Must precede any call that counts rows, since it gives the line height its value.
            SetMetrics();
            return 0;
        case WM_SETFONT:
            // The box keeps the handle but does not own it; whoever sent the font must keep it
            // alive while the box uses it.
            font_ = reinterpret_cast<HFONT>(wp);
            SetMetrics();
            SetBars();
            // A caret's height is fixed when it is made, so a new line height needs a new caret.
            if (focused_) {
                ::DestroyCaret();
                ::CreateCaret(hwnd_, nullptr, 1, lineHeight_);
                PlaceCaret();
                ::ShowCaret(hwnd_);
            }
            if (LOWORD(lp)) ::InvalidateRect(hwnd_, nullptr, FALSE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
        case WM_SIZE: {
            if (AtEnd())
                top_ = LastNumber() + 1 > static_cast<std::uint64_t>(FullRows()) ? LastNumber() + 1 - FullRows() : 0;
            SetBars();
            PlaceCaret();
            ::InvalidateRect(hwnd_, nullptr, FALSE);
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // Paint fills every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = ::BeginPaint(hwnd_, &ps);
            Paint(dc, ps.rcPaint);
            ::EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_ENABLE: ::InvalidateRect(hwnd_, nullptr, FALSE); return 0;
        case WM_SETFOCUS:
            focused_ = true;
            ::CreateCaret(hwnd_, nullptr, 1, lineHeight_);
            PlaceCaret();
            ::ShowCaret(hwnd_);
            ::InvalidateRect(hwnd_, nullptr, FALSE);
            return 0;
        case WM_KILLFOCUS:
            focused_ = false;
            ::DestroyCaret();
            ::InvalidateRect(hwnd_, nullptr, FALSE);
            return 0;
        case WM_GETDLGCODE: {
            // As a multi-line edit: every key but Tab and Escape, which
            // move the focus on and close nothing.
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
            // lp is null for a general question and otherwise points to the message at hand, so
            // Tab and Escape can be refused one by one.
            const auto* m = reinterpret_cast<const MSG*>(lp);
            if (m && m->message == WM_KEYDOWN && (m->wParam == VK_TAB || m->wParam == VK_ESCAPE))
                code &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS);
            return code;
        }
        case WM_KEYDOWN: OnKey(wp); return 0;
        case WM_CHAR: return 0;  // read-only: a character changes nothing
        case WM_VSCROLL: OnScroll(SB_VERT, LOWORD(wp)); return 0;
        case WM_HSCROLL: OnScroll(SB_HORZ, LOWORD(wp)); return 0;
        case WM_MOUSEWHEEL: {
            UINT lines = 3;
            ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
            // Fine wheels send parts of a notch, which are added up: three turns of 40 make 120,
            // one notch, or three rows by default. The rest is kept with its sign, so -150 scrolls
            // one notch and leaves -30.
            wheel_ += GET_WHEEL_DELTA_WPARAM(wp);
            const int notches = wheel_ / WHEEL_DELTA;
            wheel_ -= notches * WHEEL_DELTA;
            const int rows = lines == WHEEL_PAGESCROLL ? FullRows() : static_cast<int>(lines);
            // Turning away from the user is positive and moves towards the start, hence the minus.
            ScrollTo(static_cast<std::int64_t>(top_) - static_cast<std::int64_t>(notches) * rows, left_);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            ::SetFocus(hwnd_);
            const Position p = At(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            wantedX_ = -1;
            Select((wp & MK_SHIFT) ? anchor_ : p, p, false);
            // From here until WM_CAPTURECHANGED the mouse belongs to the box, even outside its
            // borders. The timer takes over when it rests there and sends no more moves.
            selecting_ = true;
            ::SetCapture(hwnd_);
            ::SetTimer(hwnd_, kAutoscrollTimer, kAutoscrollMs, nullptr);
            dragAt_ = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            return 0;
        }
        // The second press comes as this message and not as WM_LBUTTONDOWN, so it starts no drag
        // and the word stays selected.
        case WM_LBUTTONDBLCLK: {
            const Position p = At(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            const auto [a, b] = text_.WordAround(p);
            Select(Position{p.line, a}, Position{p.line, b}, false);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (selecting_) {
                dragAt_ = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                Dragged(dragAt_.x, dragAt_.y);
            }
            return 0;
        case WM_TIMER:
            // The timer would repeat, so it is stopped at its first tick; noticed_ then starts a
            // new pause.
            if (wp == kNoticeTimer) {
                ::KillTimer(hwnd_, kNoticeTimer);
                noticed_ = ::GetTickCount();
                ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
            }
            if (wp == kAutoscrollTimer && selecting_) {
                RECT r{};
                ::GetClientRect(hwnd_, &r);
                // Inside the box the mouse moves are enough; only a point outside needs the steady
                // scrolling.
                if (!::PtInRect(&r, dragAt_)) Dragged(dragAt_.x, dragAt_.y);
            }
            return 0;
        case WM_LBUTTONUP:
            // The release brings WM_CAPTURECHANGED, where the drag is ended. That way it also ends
            // cleanly when another window takes the capture.
            if (selecting_) ::ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED:
            selecting_ = false;
            ::KillTimer(hwnd_, kAutoscrollTimer);
            return 0;
        case WM_CONTEXTMENU: ContextMenu(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return 0;
        case WM_COPY: Copy(); return 0;
        case WM_CUT:
        case WM_PASTE:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
        case WM_SETTEXT:
            return 0;  // read-only

        // Whoever reads the text (a screen reader, a copy, another
        // program) reads everything the box holds, as from an edit.
        case WM_GETTEXTLENGTH:
            // Counted with CR LF breaks: for "ab" and "cd" the text's offsets give 5 with single
            // breaks, and one break more makes 6. PositionAt and EM_SETSEL use the same count.
            return static_cast<LRESULT>(text_.EndOffset() - text_.FirstOffset() + (text_.LineCount() - 1));
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<wchar_t*>(lp);
            if (!out || wp == 0) return 0;
            // wp counts the terminating zero, which is kept free here. With wp = 4 and the lines
            // "ab" and "cd" the caller gets "ab" and a CR, and 3 as the result.
            const std::size_t room = wp - 1;
            std::size_t n = 0;
            for (std::size_t i = 0; i < text_.LineCount() && n < room; ++i) {
                if (i > 0) {
                    for (wchar_t c : {L'\r', L'\n'})
                        if (n < room) out[n++] = c;
                }
                const std::u16string s = text_.Line(i);
                const std::size_t take = std::min(s.size(), room - n);
                std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(take), out + n);
                n += take;
            }
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case EM_GETSEL: {
            const auto [from, to] = std::minmax(anchor_, cursor_);
            const auto a = static_cast<DWORD>(OffsetOf(from)), b = static_cast<DWORD>(OffsetOf(to));
            if (wp) *reinterpret_cast<DWORD*>(wp) = a;
            if (lp) *reinterpret_cast<DWORD*>(lp) = b;
            // The result has 16 bits for each end, so a greater offset gives -1; the full values
            // go out through the pointers, either of which may be null.
            return a > 0xFFFF || b > 0xFFFF ? -1 : MAKELRESULT(a, b);
        }
        case EM_SETSEL: {
            // Through int first, so that a -1 passed as 32 bits is still negative when wp is 64
            // bits wide.
            const auto start = static_cast<std::int64_t>(static_cast<int>(wp));
            const auto end = static_cast<std::int64_t>(static_cast<int>(lp));
            const std::uint64_t length = static_cast<std::uint64_t>(OnMessage(WM_GETTEXTLENGTH, 0, 0));
            // A start of -1 drops the selection and leaves the caret in place.
            if (start == -1) {
                Select(cursor_, cursor_, false);
                return 0;
            }
            // A negative offset means the end of the text, so 0 and -1 select everything; too
            // great a one is cut to the length.
            auto at = [&](std::int64_t o) { return PositionAt(o < 0 ? length : std::min<std::uint64_t>(o, length)); };
            // The start becomes the anchor and the end the caret, in the order given. The view
            // stays where it is; EM_SCROLLCARET is the message that moves it.
            Select(at(start), at(end), false);
            return 0;
        }
        case EM_SCROLLCARET: ShowCursor(); return 0;
        case EM_GETLINECOUNT: return static_cast<LRESULT>(text_.LineCount());
        case EM_GETFIRSTVISIBLELINE: return static_cast<LRESULT>(top_ - text_.FirstNumber());
        case EM_LINEINDEX: {
            const auto line = static_cast<int>(wp);
            // A negative line asks for the one with the caret.
            if (line < 0) return static_cast<LRESULT>(OffsetOf(Position{cursor_.line, 0}));
            if (static_cast<std::size_t>(line) >= text_.LineCount()) return -1;
            return static_cast<LRESULT>(OffsetOf(Position{text_.FirstNumber() + static_cast<std::uint64_t>(line), 0}));
        }
        case EM_LINEFROMCHAR:
        case EM_LINELENGTH: {
            const auto at = static_cast<int>(wp);
            // Both messages take a character offset, not a line number; a negative one stands for
            // the caret.
            const Position p = at < 0 ? cursor_ : PositionAt(static_cast<std::uint64_t>(at));
            if (msg == EM_LINEFROMCHAR) return static_cast<LRESULT>(p.line - text_.FirstNumber());
            return static_cast<LRESULT>(text_.LineLength(Index(p.line)));
        }
        case EM_GETLINE: {
            if (wp >= text_.LineCount() || !lp) return 0;
            auto* out = reinterpret_cast<wchar_t*>(lp);
            // The caller puts the buffer's size into its first word, so it must be read before the
            // copy overwrites it. The copied line gets no terminating zero.
            const std::size_t room = *reinterpret_cast<const WORD*>(lp);
            const std::u16string s = text_.Line(static_cast<std::size_t>(wp));
            const std::size_t n = std::min(room, s.size());
            std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), out);
            return static_cast<LRESULT>(n);
        }
        case EM_POSFROMCHAR: {
            const Position p = PositionAt(static_cast<std::uint64_t>(wp));
            const HDC dc = ::GetDC(hwnd_);
            const HGDIOBJ old = ::SelectObject(dc, font_);
            const int x = marginLeft_ - left_ + ColumnX(dc, p.line, p.column);
            ::SelectObject(dc, old);
            ::ReleaseDC(hwnd_, dc);
            const auto y = (static_cast<std::int64_t>(p.line) - static_cast<std::int64_t>(top_)) * lineHeight_;
            // The row's place is limited to what a signed 16-bit word holds; otherwise a line far
            // off could wrap round to a place within the view.
            return MAKELRESULT(static_cast<WORD>(x), static_cast<WORD>(std::clamp<std::int64_t>(y, -32768, 32767)));
        }
        case EM_CHARFROMPOS: {
            const Position p = At(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // The offset goes into the low word and the line, counted from the first held one,
            // into the high word.
            return MAKELRESULT(static_cast<WORD>(OffsetOf(p)), static_cast<WORD>(p.line - text_.FirstNumber()));
        }
        case EM_GETMODIFY:
        case EM_CANUNDO: return 0;
        case WM_GETOBJECT:
            // Other object requests go on to the default procedure.
            if (static_cast<LONG>(lp) == OBJID_QUERYCLASSNAMEIDX) return kEditClassIndex;
            break;
        default: break;
    }
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace win32face
