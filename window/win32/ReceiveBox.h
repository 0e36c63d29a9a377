// A channel's receive box in the Win32 face: a window that draws only the
// lines in view, over its BoxText, and otherwise answers as the read-only
// multi-line edit it stands in for. An edit control lays out its whole text
// again whenever its front is cut and scrolls through all of it, so what a
// change costs it grows with what it holds; here a change costs what it adds
// and what the view shows.
//
// Kept from the edit: its look (the client edge, the font, the read-only
// field's colours, which the parent gives through WM_CTLCOLORSTATIC, the
// edit's own margins), selection with the mouse (a double click takes a
// word) and the keys (the arrows, Home/End, PgUp/PgDn, Ctrl+Home/End, with
// Shift to extend), Ctrl+A, Ctrl+C and Ctrl+Insert, its context menu, both
// scroll bars and the wheel, the caret, the dialog codes, and the messages
// other programs read a box's text and selection by (WM_GETTEXT, EM_GETSEL,
// EM_SETSEL, EM_GETLINE and the line messages), in the edit's terms: lines
// joined by CR LF, offsets counted from the first line the box holds. A
// screen reader gets the system's accessible object of an edit for it
// (OBJID_QUERYCLASSNAMEIDX), which reads the label before it as the name and
// WM_GETTEXT as the value.
//
// The view follows the end while it is at the end; scrolled back, it keeps
// showing the same lines while older ones go.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Serial.h"  // <windows.h>
#include "window/BoxText.h"

namespace win32face {

class ReceiveBox {
public:
    using Position = MainUnit::BoxText::Position;

    explicit ReceiveBox(std::size_t maxLines) : text_(maxLines) {}
    ReceiveBox(const ReceiveBox&) = delete;
    ReceiveBox& operator=(const ReceiveBox&) = delete;

    // The box as a child of `parent`, with the control identifier `id`;
    // `style` as for an edit (WS_TABSTOP, WS_DISABLED ...).
    HWND Create(HWND parent, HMENU id, DWORD style);
    HWND Handle() const noexcept { return hwnd_; }
    const MainUnit::BoxText& Text() const noexcept { return text_; }

    // What came goes into the text at once; the view, the bars and the
    // screen follow in Flush, once the handler that brought it has finished.
    void Take(std::string_view octets);
    void Flush();
    void ClearAll();

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);

    // The rows and the width the view has for text.
    int FullRows() const;
    int TextWidth() const;
    std::uint64_t LastNumber() const { return text_.FirstNumber() + text_.LineCount() - 1; }
    std::size_t Index(std::uint64_t line) const { return static_cast<std::size_t>(line - text_.FirstNumber()); }
    // Whether the view is at the end of the text the bars were last set for
    // (what came since is not yet in view).
    bool AtEnd() const;
    // Where a column of a line is drawn, from the line's start, in pixels.
    int ColumnX(HDC dc, std::uint64_t line, std::size_t column) const;
    Position At(int x, int y) const;
    // The edit's offsets: lines joined by CR LF, from the first line held.
    std::uint64_t OffsetOf(Position p) const;
    Position PositionAt(std::uint64_t offset) const;

    void SetMetrics();
    void MeasureFrom(std::uint64_t line);
    void SetBars();
    void ScrollTo(std::int64_t top, int left);
    void ShowCursor();
    void PlaceCaret();
    void Select(Position anchor, Position cursor, bool show = true);
    void SelectAll();
    void Copy() const;
    void Paint(HDC dc, const RECT& area);
    void OnKey(WPARAM key);
    void OnScroll(int bar, WORD request);
    void ContextMenu(int x, int y);
    void Dragged(int x, int y);

    HWND hwnd_ = nullptr;
    MainUnit::BoxText text_;
    HFONT font_ = nullptr;
    int lineHeight_ = 16, charWidth_ = 7, maxCharWidth_ = 14;
    int marginLeft_ = 1, marginRight_ = 1;
    // The first line in view and how far the view is scrolled sideways.
    std::uint64_t top_ = 0;
    int left_ = 0;
    std::uint64_t barsEnd_ = 1;  // the line behind the last one when the bars were set
    Position anchor_, cursor_;
    int wantedX_ = -1;  // where Up and Down keep the caret, from the line's start
    // The first line that changed since the last Flush.
    std::uint64_t changedFrom_ = 0;
    bool pending_ = false;
    int widest_ = 0;  // the widest line seen, in pixels; it never shrinks
    bool selecting_ = false;
    POINT dragAt_{};
    int wheel_ = 0;
    bool focused_ = false;
    DWORD noticed_ = 0;  // when a screen reader was last told of a change
};

}  // namespace win32face
