// A channel's receive box: the octets of the channel's frames, added at the
// end, drawn by the box itself from its BoxText.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QRawFont>
#include <QScrollBar>
#include <array>
#include <cstdint>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "window/BoxText.h"

class QTextLayout;

namespace qtface {

// A scroll bar that is drawn again only when what it shows changed: the
// slider's place and length, and whether it stands at either end. A box that
// follows a stream moves its range and value with every batch of lines, but
// once it holds a few hundred lines that seldom moves the slider by a pixel.
class LeanScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Range, page and value together: drawn again once if that shows
    // differently, and never for the way between (a range that grew before
    // the value follows it would move the slider for nothing).
    void Set(int maximum, int page, int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Look {
        QRect slider;
        bool atMinimum = false, atMaximum = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look Shown() const;

    Look drawn_;
    bool setting_ = false;
};

// What the box shows is always its text; the view (scroll bars, what lies
// on the screen) follows at most every kRepaintMs while frames keep coming,
// because the receive tick lets the event loop run after every octet it
// reads. When the view is brought up to the text, a view that stays where
// it was draws only the lines that changed, and one that moves (to follow
// the end) draws the rows it has, a handful of lines, never the whole text;
// a view the operator scrolled back keeps showing the same lines while older
// ones go. A text document would lay out every line that comes and draw the
// whole box again, which at the full line rate costs more than receiving
// the frames does.
//
// Like a read-only memo it scrolls with the bars, the wheel and the keys,
// selects with the mouse (a double click takes a word), and copies with
// Ctrl+C and its menu.
class ReceiveBox : public QAbstractScrollArea {
public:
    static constexpr int kRepaintMs = 40;
    // Between the frame and the text, as in the send boxes.
    static constexpr int kMargin = 4;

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
    std::pair<Position, Position> Selection() const { return std::minmax(anchor_, cursor_); }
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
    static std::array<double, 256> Unmeasured() {
        std::array<double, 256> a;
        a.fill(-1);
        return a;
    }

    void HoldRepaint();
    // Rows of the view: those that show a line whole, and those that show
    // any part of one.
    int FullRows() const;
    int Rows() const;
    QRect RowsRect(int fromRow) const;
    LeanScrollBar* VerticalBar() const { return static_cast<LeanScrollBar*>(verticalScrollBar()); }
    LeanScrollBar* HorizontalBar() const { return static_cast<LeanScrollBar*>(horizontalScrollBar()); }
    // Sets the bars for the text as it is; the view goes to `top`.
    void SetBars(std::uint64_t top);
    // Puts on the screen what the bars say; the lines from `changedFrom` on
    // are drawn again wherever they are.
    void ShowBars(std::uint64_t changedFrom);
    // The width of the character an octet shows as, measured once.
    double Advance(unsigned char octet);
    double RoughWidth(const std::string& octets);
    void TakeWidths(std::uint64_t from);
    void LayOut(QTextLayout& layout, const std::u16string& line) const;
    // Draws a line as its glyphs, placed as a layout of the line places
    // them; false when the line needs a layout of its own (see kPlain).
    bool DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets);
    // What the font draws an octet as, and where the glyph of the octet
    // behind it goes, both taken once from a layout of the octet alone and
    // of the pair.
    std::uint32_t GlyphOf(unsigned char octet);
    float PairAdvance(unsigned char first, unsigned char second);
    void ForgetGlyphs();
    void OfferSelection() const;
    void NoticeChange();
    void SendNotice();
    void Autoscroll();

    MainUnit::BoxText text_;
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
    std::array<double, 256> advances_ = Unmeasured();
    // Laying a line out shapes it, and at the full line rate every paint
    // shows lines never drawn before, so laying them out cost more than all
    // else the program does. A line of characters that the box's own font
    // draws one glyph each and that shaping moves only by pairs (kerning)
    // is drawn from what single characters and pairs came out as, to the
    // same pixels; one with a tab, a character from another font, or a
    // selection is laid out as before.
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF, kNotPlain = 0xFFFFFFFE;
    std::array<std::uint32_t, 256> glyphs_ = [] {
        std::array<std::uint32_t, 256> a;
        a.fill(kUnknown);
        return a;
    }();
    std::vector<float> pairAdvances_;  // 256 x 256, NaN until measured
    QRawFont rawFont_;
    QList<quint32> runGlyphs_;
    QList<QPointF> runPositions_;
    Position anchor_, cursor_;
    bool selecting_ = false;
    QPoint dragAt_;
    QBasicTimer autoscroll_;
    // What accessibility tools were last told the text ends at (an offset),
    // and the hold before they are told again.
    std::uint64_t noticedTo_ = 0;
    QBasicTimer notice_;
};

}  // namespace qtface
