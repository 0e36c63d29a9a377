// A channel's receive box: the octets of the channel's frames, added at the
// end, drawn by the box itself from its BoxText.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <cstdint>
#include <string>
#include <utility>

#include "window/BoxText.h"
#include "window/qt/BoxSelection.h"
#include "window/qt/LeanScrollBar.h"
#include "window/qt/LinePainter.h"
#include "window/qt/RowGeometry.h"

namespace qtface {

// What the box shows is always its text; the view (scroll bars, what lies
// on the screen) follows at most every kRepaintMs while frames keep coming,
// because the receive tick lets the event loop run after every octet it
// reads. When the view is brought up to the text, only the lines that
// changed are drawn: a view that moves (to follow the end) moves the rows
// that stay in it and draws those that open, never the whole text; a view
// the operator scrolled back keeps showing the same lines while older ones
// go. A text document would lay out every line that comes and draw the
// whole box again, which at the full line rate costs more than receiving
// the frames does.
//
// Like a read-only memo it scrolls with the bars, the wheel and the keys,
// selects with the mouse (a double click takes a word), and copies with
// Ctrl+C and its menu.
//
// The box glues its parts together: RowGeometry says where rows lie,
// LinePainter draws a line, BoxSelection keeps what is selected, and
// LeanScrollBar draws the bars only when they show differently.
class ReceiveBox : public QAbstractScrollArea {
public:
    static constexpr int kRepaintMs = 40;
    static constexpr int kMargin = RowGeometry::kMargin;

    explicit ReceiveBox(QWidget* parent, std::size_t maxLines = MainUnit::BoxText::kDefaultMaxLines);

    const MainUnit::BoxText& Text() const { return text_; }
    void AppendOctets(const std::string& octets);
    void ClearAll();
    // Brings the view up to the text now (a test that looks at the screen
    // calls it rather than wait for the hold).
    void Flush();

    // The whole text, lines joined by LF.
    QString toPlainText() const;
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    // The number of the line at the top of the view (see BoxText::Position).
    std::uint64_t TopLine() const { return top_; }

    // What accessibility tools ask of the box (see window/qt/Accessible).
    using Position = MainUnit::BoxText::Position;
    // The selection, its start first; empty when both are the same.
    std::pair<Position, Position> Selection() const { return selection_.Range(); }
    void Select(Position anchor, Position cursor);
    // The lines in view, joined by LF.
    QString LinesInView() const;
    // Where a character is drawn, in the viewport's pixels.
    QRect CharacterRect(Position p) const;
    // The place under a point of the viewport.
    Position At(QPoint p) const;
    // Brings a line into view.
    void ShowLine(std::uint64_t line);
    // At most this often accessibility tools are told of lines that came:
    // a screen reader cannot speak faster, and at the full line rate every
    // notice would cost a copy of the text.
    static constexpr int kNoticeMs = 500;
    // The most characters one notice carries (the newest).
    static constexpr std::size_t kNoticeCharacters = 4096;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    RowGeometry Geometry() const;
    void HoldRepaint();
    LeanScrollBar* VerticalBar() const { return static_cast<LeanScrollBar*>(verticalScrollBar()); }
    LeanScrollBar* HorizontalBar() const { return static_cast<LeanScrollBar*>(horizontalScrollBar()); }
    bool AtEnd() const;
    // Sets the bars for the text as it is; the view goes to `top`.
    void SetBars(std::uint64_t top);
    // Puts on the screen what the bars say; the lines from `changedFrom` on
    // are drawn again wherever they are.
    void ShowBars(std::uint64_t changedFrom);
    void TakeWidths(std::uint64_t from);
    void OfferSelection() const;
    void NoticeChange();
    void SendNotice();
    void Autoscroll();

    MainUnit::BoxText text_;
    LinePainter linePainter_;
    BoxSelection selection_;
    // The first line shown, and how far the view is scrolled sideways, as
    // drawn on the screen.
    std::uint64_t top_ = 0;
    int left_ = 0;
    // The first line that changed since the view was brought up to the text.
    std::uint64_t changedFrom_ = 0;
    bool stale_ = false;
    bool repaintHeld_ = false;
    bool settingBars_ = false;
    // The widest line seen, in pixels; it never shrinks, as in a memo.
    double widest_ = 0;
    // A drag with the mouse that selects, and where it last was.
    bool selecting_ = false;
    QPoint dragAt_;
    QBasicTimer autoscroll_;
    // What accessibility tools were last told the text ends at (an offset),
    // and the hold before they are told again.
    std::uint64_t noticedTo_ = 0;
    QBasicTimer notice_;
};

}  // namespace qtface
