/*
 * Shows incoming octets as scrolling text that can be selected and copied. Appending changes the
 * text at once but only marks the view stale; after a short hold, Flush measures the changed
 * lines, sets the scroll bars and has the affected rows painted. Lines go by absolute numbers, so
 * a line keeps its number when older ones are dropped, while the bars count from the oldest line
 * still held. The top line and sideways offset record what is on the screen; painting, mouse hits
 * and character rectangles all reckon from them. Mouse, keys and accessibility tools work through
 * the same selection and bars.
 */
#include "window/qt/ReceiveBox.h"

#include "window/qt/Accessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qtface {

namespace {

// As a changed-from line this lies past the bottom of the view, so ShowBars redraws no row on
// account of changed text.
constexpr std::uint64_t kNothing = std::numeric_limits<std::uint64_t>::max();
// As a wanted top this is clamped by SetBars to the last position the bar allows, so callers need
// not work out where the end is.
constexpr std::uint64_t kTheEnd = std::numeric_limits<std::uint64_t>::max();
constexpr int kAutoscrollMs = 50;

// The size is passed explicitly, so a NUL character among the received octets does not cut the
// string short.
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

ReceiveBox::ReceiveBox(QWidget* parent, std::size_t maxLines)
    : QAbstractScrollArea(parent), text_(maxLines), linePainter_(viewport()) {
    // VerticalBar and HorizontalBar cast to LeanScrollBar without a check, so both bars must be
    // replaced here before the first SetBars, and must stay of this type.
    setVerticalScrollBar(new LeanScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new LeanScrollBar(Qt::Horizontal, this));
    // Both bars always, as a memo without word wrap (see LeanScrollBar::Set).
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // The box fills what it draws itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    linePainter_.SetFont(font());
    SetBars(0);
    GiveAccessibleFace(this);
}

RowGeometry ReceiveBox::Geometry() const { return {fontMetrics().height(), viewport()->size()}; }

// ---- The text and the view --------------------------------------------------------

void ReceiveBox::AppendOctets(const std::string& octets) {
    if (octets.empty()) return;
    const std::uint64_t lastBefore = text_.FirstNumber() + text_.LineCount() - 1;
    const std::size_t countBefore = text_.LineCount();
    const MainUnit::BoxText::Change change = text_.Append(octets);
    if (change.None()) return;
    std::uint64_t from = change.grown > 0 ? lastBefore : lastBefore + 1;
    if (change.dropped >= countBefore) from = text_.FirstNumber();
    // Several appends can fall within one hold, so the earliest changed line is kept until Flush
    // uses it.
    changedFrom_ = stale_ ? std::min(changedFrom_, from) : from;
    stale_ = true;
    HoldRepaint();
}

// The lines that came during the hold reach the screen together when it ends.
void ReceiveBox::HoldRepaint() {
    // Later lines do not restart a running hold; otherwise a steady stream would put the repaint
    // off for as long as it lasted.
    if (repaintHeld_) return;
    repaintHeld_ = true;
    // Passing this as the context drops the call if the box is destroyed during the hold.
    QTimer::singleShot(kRepaintMs, this, [this] {
        repaintHeld_ = false;
        Flush();
    });
}

void ReceiveBox::Flush() {
    // A direct Flush leaves the hold's timer pending; when that fires with nothing new, it ends
    // here.
    if (!stale_) return;
    stale_ = false;
    // Must be read before SetBars: the bars still describe the old text, and so tell whether the
    // operator was following the end. Once the range grows, the old value would no longer be at
    // the maximum.
    const bool atEnd = AtEnd();
    TakeWidths(changedFrom_);
    SetBars(atEnd ? kTheEnd : top_);
    ShowBars(changedFrom_);
    NoticeChange();
}

void ReceiveBox::ClearAll() {
    text_.Clear();
    noticedTo_ = 0;
    notice_.stop();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, QString());
        QAccessible::updateAccessibility(&event);
    }
    selection_.Set({}, {});
    selecting_ = false;
    autoscroll_.stop();
    // A repaint still held from before the clear then finds nothing to do.
    stale_ = false;
    widest_ = 0;
    SetBars(0);
    // SetBars keeps scrollContentsBy from acting, so the drawn position has to be reset by hand,
    // and the whole viewport updated.
    top_ = 0;
    left_ = 0;
    viewport()->update();
}

QString ReceiveBox::toPlainText() const { return Q(text_.Text()); }

bool ReceiveBox::AtEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    // Text that fits gives a maximum of 0, so an unfilled box counts as being at its end and
    // starts to follow once it overflows.
    return bar->value() >= bar->maximum();
}

void ReceiveBox::TakeWidths(std::uint64_t from) {
    const std::uint64_t first = text_.FirstNumber();
    // Starting no earlier than the first held line skips those dropped since the change, whose
    // index would otherwise wrap below zero.
    for (std::uint64_t n = std::max(from, first); n < first + text_.LineCount(); ++n)
        widest_ = std::max(widest_, linePainter_.RoughWidth(text_.LineOctets(static_cast<std::size_t>(n - first))));
}

void ReceiveBox::SetBars(std::uint64_t top) {
    const std::uint64_t first = text_.FirstNumber();
    const int full = Geometry().FullRows();
    const int count = static_cast<int>(text_.LineCount());
    const int most = count > full ? count - full : 0;
    const std::uint64_t wanted = std::clamp(top, first, first + static_cast<std::uint64_t>(most));
    const int width = viewport()->width();
    // Changing a bar's value makes the scroll area call scrollContentsBy. The flag holds that back
    // while only one bar may be set; the caller brings the screen up to date afterwards.
    settingBars_ = true;
    VerticalBar()->setSingleStep(1);
    VerticalBar()->Set(most, full, static_cast<int>(wanted - first));
    HorizontalBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    HorizontalBar()->Set(std::max(0, static_cast<int>(std::ceil(widest_)) + 2 * kMargin - width), width,
                         horizontalScrollBar()->value());
    settingBars_ = false;
}

void ReceiveBox::ShowBars(std::uint64_t changedFrom) {
    const std::uint64_t top = text_.FirstNumber() + static_cast<std::uint64_t>(verticalScrollBar()->value());
    const int left = horizontalScrollBar()->value();
    const RowGeometry rows = Geometry();
    // Signed, because the view can move either way. Moving down 3 lines of 16 pixels shifts the
    // picture by -48.
    const auto moved = static_cast<std::int64_t>(top) - static_cast<std::int64_t>(top_);
    if (left != left_ || std::abs(moved) >= rows.Rows()) {
        // Every row shows another line now: all are drawn again.
        top_ = top;
        left_ = left;
        viewport()->update();
        return;
    }
    if (moved != 0) {
        // The rows that stay in view move rather than being drawn again (the
        // margin above the first row stays); the rows that open are drawn.
        top_ = top;
        viewport()->scroll(0, static_cast<int>(-moved) * rows.lineHeight, rows.RowsRect(0));
    }
    if (changedFrom < top_ + static_cast<std::uint64_t>(rows.Rows()))
        viewport()->update(rows.RowsRect(changedFrom > top_ ? static_cast<int>(changedFrom - top_) : 0));
}

void ReceiveBox::scrollContentsBy(int, int) {
    // The distances are not needed, as ShowBars compares the bars with the position last drawn.
    if (!settingBars_) ShowBars(kNothing);
}

void ReceiveBox::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // Whether the view was at its end is asked before the bars take the new size, so a box
    // following the end still does after a resize.
    SetBars(AtEnd() ? kTheEnd : top_);
    ShowBars(kNothing);
}

void ReceiveBox::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() != QEvent::FontChange) return;
    linePainter_.SetFont(font());
    // Widths measured in the old font no longer hold, so this is the one case besides a clear
    // where the widest line starts again from 0, and all lines are measured.
    widest_ = 0;
    TakeWidths(0);
    SetBars(top_);
    top_ = text_.FirstNumber() + static_cast<std::uint64_t>(verticalScrollBar()->value());
    left_ = horizontalScrollBar()->value();
    viewport()->update();
}

void ReceiveBox::ShowLine(std::uint64_t line) {
    const std::uint64_t first = text_.FirstNumber();
    // A line already wholly in view causes no scrolling. One that has been dropped leads to the
    // oldest line held, and the bar limits lines near the end to its maximum.
    if (line < top_ || line >= top_ + static_cast<std::uint64_t>(Geometry().FullRows()))
        verticalScrollBar()->setValue(static_cast<int>(std::max(line, first) - first));
}

void ReceiveBox::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QRect clip = e->rect();
    // The viewport is marked opaque, so Qt erases nothing beforehand; without this fill the old
    // glyphs would show through.
    painter.fillRect(clip, palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const RowGeometry rows = Geometry();
    const std::uint64_t first = text_.FirstNumber();
    const std::uint64_t end = first + text_.LineCount();
    const auto [fromRow, toRow] = rows.RowsIn(clip);
    // Whether the line above the row being drawn kept its ink in its row.
    bool aboveStays = true;
    const std::uint64_t aboveFirst = top_ + static_cast<std::uint64_t>(fromRow) - 1;
    // The row above the clip is not drawn in this pass, so its state is worked out here for the
    // first Draw; later rows take it from the Draw before them. The first comparison also rules
    // out a line number that wrapped below zero.
    if (top_ + static_cast<std::uint64_t>(fromRow) > first && aboveFirst < end) {
        const auto i = static_cast<std::size_t>(aboveFirst - first);
        aboveStays = !selection_.Touches(aboveFirst) && linePainter_.StaysInRow(text_.LineOctets(i));
    }
    for (int r = fromRow; r <= toRow; ++r) {
        const std::uint64_t n = top_ + static_cast<std::uint64_t>(r);
        // Between an append that drops lines and the next Flush, the top can lie before the first
        // held line; such rows stay blank, as do those past the end.
        if (n < first || n >= end) {
            aboveStays = true;
            continue;
        }
        const auto i = static_cast<std::size_t>(n - first);
        aboveStays = linePainter_.Draw(painter, QPointF(kMargin - left_, rows.RowTop(r)), text_, i,
                                       selection_.SpanOn(n, text_.LineLength(i)), palette(), rows.lineHeight, clip,
                                       aboveStays);
    }
}

// ---- Accessibility tools ----------------------------------------------------------

void ReceiveBox::NoticeChange() {
    // A running timer is left alone, so a constant stream still gets its notices.
    if (QAccessible::isActive() && !notice_.isActive()) notice_.start(kNoticeMs, this);
}

// Tells accessibility tools what came since the last notice, as text
// inserted at the end (its newest kNoticeCharacters).
void ReceiveBox::SendNotice() {
    // A QBasicTimer repeats until stopped; NoticeChange starts it again when more text comes.
    notice_.stop();
    const std::uint64_t end = text_.EndOffset();
    // With the end at 10000, 3000 already told and the oldest held offset 5000, the notice starts
    // at 5904, the newest 4096 characters, and is reported at position 904 of the held text.
    const std::uint64_t from =
        std::max({noticedTo_, text_.FirstOffset(), end - std::min<std::uint64_t>(end, kNoticeCharacters)});
    noticedTo_ = end;
    if (from >= end || !QAccessible::isActive()) return;
    const QString added = Q(text_.TextBetween(text_.PositionAt(from), text_.PositionAt(end)));
    QAccessibleTextInsertEvent event(this, static_cast<int>(from - text_.FirstOffset()), added);
    QAccessible::updateAccessibility(&event);
}

QString ReceiveBox::LinesInView() const {
    const std::uint64_t first = text_.FirstNumber();
    const std::uint64_t from = std::max(top_, first);
    const std::uint64_t to =
        std::min<std::uint64_t>(top_ + static_cast<std::uint64_t>(Geometry().Rows()), first + text_.LineCount());
    // Empty when every line in the view's range has been dropped and the view has not caught up
    // yet.
    if (from >= to) return {};
    return Q(text_.TextBetween({from, 0}, {to - 1, text_.LineLength(static_cast<std::size_t>(to - 1 - first))}));
}

QRect ReceiveBox::CharacterRect(Position p) const {
    const std::uint64_t first = text_.FirstNumber();
    if (p.line < first || p.line >= first + text_.LineCount()) return {};
    const std::u16string line = text_.Line(static_cast<std::size_t>(p.line - first));
    const std::unique_ptr<QTextLayout> layout = linePainter_.LaidOut(line);
    const QTextLine row = layout->lineAt(0);
    const int column = static_cast<int>(std::min(p.column, line.size()));
    // A position at the line's end has no character to measure, so it gets an average character's
    // width.
    const qreal x = row.cursorToX(column);
    const qreal right = column < static_cast<int>(line.size()) ? row.cursorToX(column + 1)
                                                               : x + fontMetrics().averageCharWidth();
    const RowGeometry rows = Geometry();
    const int y = rows.RowTop(static_cast<int>(static_cast<std::int64_t>(p.line) - static_cast<std::int64_t>(top_)));
    return QRectF(kMargin - left_ + x, y, right - x, rows.lineHeight).toAlignedRect();
}

// ---- Selection and copying --------------------------------------------------------

QString ReceiveBox::SelectedText() const {
    return selection_.Empty() ? QString() : Q(text_.TextBetween(selection_.Anchor(), selection_.Cursor()));
}

void ReceiveBox::SelectAll() {
    const std::uint64_t last = text_.FirstNumber() + text_.LineCount() - 1;
    Select({text_.FirstNumber(), 0}, {last, text_.LineLength(text_.LineCount() - 1)});
    OfferSelection();
}

void ReceiveBox::Copy() const {
    if (!selection_.Empty()) QGuiApplication::clipboard()->setText(SelectedText());
}

// As text widgets do on X11, what the mouse selected is offered to a middle
// click elsewhere.
void ReceiveBox::OfferSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!selection_.Empty() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ReceiveBox::Select(Position anchor, Position cursor) {
    // An unchanged selection costs neither a repaint nor an event, which matters as a drag calls
    // this for each mouse move.
    if (!selection_.Set(anchor, cursor)) return;
    viewport()->update();
    if (QAccessible::isActive()) {
        const auto [from, to] = selection_.Range();
        QAccessibleTextSelectionEvent event(this, static_cast<int>(text_.OffsetOf(from) - text_.FirstOffset()),
                                            static_cast<int>(text_.OffsetOf(to) - text_.FirstOffset()));
        event.setCursorPosition(static_cast<int>(text_.OffsetOf(cursor) - text_.FirstOffset()));
        QAccessible::updateAccessibility(&event);
    }
}

// ---- The operator ---------------------------------------------------------------

ReceiveBox::Position ReceiveBox::At(QPoint p) const {
    const std::int64_t n = static_cast<std::int64_t>(top_) + Geometry().RowAt(p.y());
    const auto first = static_cast<std::int64_t>(text_.FirstNumber());
    const auto last = first + static_cast<std::int64_t>(text_.LineCount()) - 1;
    if (n < first) return {text_.FirstNumber(), 0};
    if (n > last) return {static_cast<std::uint64_t>(last), text_.LineLength(text_.LineCount() - 1)};
    const int column =
        linePainter_.LaidOut(text_.Line(static_cast<std::size_t>(n - first)))->lineAt(0).xToCursor(p.x() - (kMargin - left_));
    return {static_cast<std::uint64_t>(n), static_cast<std::size_t>(std::max(0, column))};
}

void ReceiveBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const Position at = At(e->position().toPoint());
    // Shift keeps the old anchor and moves only the cursor end, extending the selection.
    Select(e->modifiers() & Qt::ShiftModifier ? selection_.Anchor() : at, at);
    selecting_ = true;
    dragAt_ = e->position().toPoint();
}

void ReceiveBox::mouseMoveEvent(QMouseEvent* e) {
    if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
    dragAt_ = e->position().toPoint();
    Select(selection_.Anchor(), At(dragAt_));
    if (viewport()->rect().contains(dragAt_))
        autoscroll_.stop();
    else if (!autoscroll_.isActive())
        autoscroll_.start(kAutoscrollMs, this);
}

void ReceiveBox::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !selecting_) return;
    selecting_ = false;
    autoscroll_.stop();
    OfferSelection();
}

void ReceiveBox::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Position at = At(e->position().toPoint());
    const auto [a, b] = text_.WordAround(at);
    // The drag flag stays off here, so moving the mouse before the second release does not disturb
    // the selected word.
    Select({at.line, a}, {at.line, b});
    OfferSelection();
}

// Dragging a selection past an edge scrolls towards it, a line at a time.
void ReceiveBox::Autoscroll() {
    const QRect inside = viewport()->rect();
    if (dragAt_.y() < inside.top()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (dragAt_.y() > inside.bottom()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (dragAt_.x() < inside.left()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (dragAt_.x() > inside.right()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Comes after the bar actions, which update the top line and offset at once through
    // scrollContentsBy, so the pointer is matched to the lines now shown.
    Select(selection_.Anchor(), At(dragAt_));
}

void ReceiveBox::timerEvent(QTimerEvent* e) {
    if (e->timerId() == autoscroll_.timerId())
        Autoscroll();
    else if (e->timerId() == notice_.timerId())
        SendNotice();
    else
        QAbstractScrollArea::timerEvent(e);
}

void ReceiveBox::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        Copy();
    } else if (e->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (e->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    } else if (e->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        horizontalScrollBar()->setValue(0);
    } else {
        // Arrows and pages scroll; anything else is not the box's.
        QAbstractScrollArea::keyPressEvent(e);
        // Returns before the accept below, so a key the scroll area ignored can still go on to the
        // parent.
        return;
    }
    e->accept();
}

void ReceiveBox::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, [this] { Copy(); });
    copy->setEnabled(!selection_.Empty());
    menu.addAction(QStringLiteral("Выделить все"), this, [this] { SelectAll(); });
    // The menu runs its own event loop, so lines may arrive while it is open; Copy therefore
    // checks the selection again when chosen.
    menu.exec(e->globalPos());
}

}  // namespace qtface
