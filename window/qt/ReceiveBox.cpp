#include "window/qt/ReceiveBox.h"

#include "window/qt/Accessible.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qtface {

namespace {

constexpr std::uint64_t kNothing = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kTheEnd = std::numeric_limits<std::uint64_t>::max();
constexpr int kAutoscrollMs = 50;
// What a tab takes at most, as QTextOption lays it out by default.
constexpr double kTabStop = 80;

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ---- LeanScrollBar ----------------------------------------------------------------

LeanScrollBar::Look LeanScrollBar::Shown() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}

void LeanScrollBar::Set(int maximum, int page, int value) {
    setting_ = true;
    setRange(0, maximum);
    setPageStep(page);
    setValue(value);
    setting_ = false;
    if (Shown() != drawn_) update();
}

void LeanScrollBar::sliderChange(SliderChange change) {
    if (setting_ || Shown() == drawn_) return;
    QScrollBar::sliderChange(change);
}

void LeanScrollBar::paintEvent(QPaintEvent* e) {
    drawn_ = Shown();
    QScrollBar::paintEvent(e);
}

// ---- ReceiveBox -----------------------------------------------------------------

ReceiveBox::ReceiveBox(QWidget* parent, std::size_t maxLines) : QAbstractScrollArea(parent), text_(maxLines) {
    setVerticalScrollBar(new LeanScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new LeanScrollBar(Qt::Horizontal, this));
    // Both bars always, as a memo without word wrap.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With both bars always there, a change of range has nothing to show or
    // hide; the scroll area would still lay its parts out again, and draw
    // both bars, on every one.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    setFocusPolicy(Qt::StrongFocus);
    // The box fills what it draws itself.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    SetBars(0);
    GiveAccessibleFace(this);
}

void ReceiveBox::AppendOctets(const std::string& octets) {
    if (octets.empty()) return;
    const std::uint64_t lastBefore = text_.FirstNumber() + text_.LineCount() - 1;
    const std::size_t countBefore = text_.LineCount();
    const MainUnit::BoxText::Change change = text_.Append(octets);
    if (change.None()) return;
    std::uint64_t from = change.grown > 0 ? lastBefore : lastBefore + 1;
    if (change.dropped >= countBefore) from = text_.FirstNumber();
    changedFrom_ = stale_ ? std::min(changedFrom_, from) : from;
    stale_ = true;
    HoldRepaint();
}

// The lines that came during the hold reach the screen together when it ends.
void ReceiveBox::HoldRepaint() {
    if (repaintHeld_) return;
    repaintHeld_ = true;
    QTimer::singleShot(kRepaintMs, this, [this] {
        repaintHeld_ = false;
        Flush();
    });
}

void ReceiveBox::Flush() {
    if (!stale_) return;
    stale_ = false;
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    TakeWidths(changedFrom_);
    SetBars(atEnd ? kTheEnd : top_);
    ShowBars(changedFrom_);
    NoticeChange();
}

// ---- Accessibility tools ----------------------------------------------------------

void ReceiveBox::NoticeChange() {
    if (QAccessible::isActive() && !notice_.isActive()) notice_.start(kNoticeMs, this);
}

// Tells accessibility tools what came since the last notice, as text
// inserted at the end (its newest kNoticeCharacters).
void ReceiveBox::SendNotice() {
    notice_.stop();
    const std::uint64_t end = text_.EndOffset();
    const std::uint64_t from = std::max({noticedTo_, text_.FirstOffset(), end - std::min<std::uint64_t>(end, kNoticeCharacters)});
    noticedTo_ = end;
    if (from >= end || !QAccessible::isActive()) return;
    const QString added = Q(text_.TextBetween(text_.PositionAt(from), text_.PositionAt(end)));
    QAccessibleTextInsertEvent event(this, static_cast<int>(from - text_.FirstOffset()), added);
    QAccessible::updateAccessibility(&event);
}

QString ReceiveBox::LinesInView() const {
    const std::uint64_t first = text_.FirstNumber();
    const std::uint64_t from = std::max(top_, first);
    const std::uint64_t to = std::min<std::uint64_t>(top_ + static_cast<std::uint64_t>(Rows()), first + text_.LineCount());
    if (from >= to) return {};
    return Q(text_.TextBetween({from, 0}, {to - 1, text_.LineLength(static_cast<std::size_t>(to - 1 - first))}));
}

QRect ReceiveBox::CharacterRect(Position p) const {
    const std::uint64_t first = text_.FirstNumber();
    if (p.line < first || p.line >= first + text_.LineCount()) return {};
    const std::u16string line = text_.Line(static_cast<std::size_t>(p.line - first));
    QTextLayout layout(QString(), font(), viewport());
    LayOut(layout, line);
    const QTextLine row = layout.lineAt(0);
    const int column = static_cast<int>(std::min(p.column, line.size()));
    const qreal x = row.cursorToX(column);
    const qreal right = column < static_cast<int>(line.size()) ? row.cursorToX(column + 1) : x + fontMetrics().averageCharWidth();
    const int y = kMargin + static_cast<int>(static_cast<std::int64_t>(p.line) - static_cast<std::int64_t>(top_)) *
                               fontMetrics().height();
    return QRectF(kMargin - left_ + x, y, right - x, fontMetrics().height()).toAlignedRect();
}

void ReceiveBox::ShowLine(std::uint64_t line) {
    const std::uint64_t first = text_.FirstNumber();
    if (line < top_ || line >= top_ + static_cast<std::uint64_t>(FullRows()))
        verticalScrollBar()->setValue(static_cast<int>(std::max(line, first) - first));
}

void ReceiveBox::ClearAll() {
    text_.Clear();
    noticedTo_ = 0;
    notice_.stop();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, QString());
        QAccessible::updateAccessibility(&event);
    }
    anchor_ = cursor_ = {};
    selecting_ = false;
    autoscroll_.stop();
    stale_ = false;
    widest_ = 0;
    SetBars(0);
    top_ = 0;
    left_ = 0;
    viewport()->update();
}

QString ReceiveBox::toPlainText() const { return Q(text_.Text()); }

QString ReceiveBox::SelectedText() const { return anchor_ == cursor_ ? QString() : Q(text_.TextBetween(anchor_, cursor_)); }

void ReceiveBox::SelectAll() {
    const std::uint64_t last = text_.FirstNumber() + text_.LineCount() - 1;
    Select({text_.FirstNumber(), 0}, {last, text_.LineLength(text_.LineCount() - 1)});
    OfferSelection();
}

void ReceiveBox::Copy() const {
    if (anchor_ != cursor_) QGuiApplication::clipboard()->setText(SelectedText());
}

// As text widgets do on X11, what the mouse selected is offered to a middle
// click elsewhere.
void ReceiveBox::OfferSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (anchor_ != cursor_ && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ReceiveBox::Select(Position anchor, Position cursor) {
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
    if (QAccessible::isActive()) {
        const auto [from, to] = Selection();
        QAccessibleTextSelectionEvent event(this, static_cast<int>(text_.OffsetOf(from) - text_.FirstOffset()),
                                            static_cast<int>(text_.OffsetOf(to) - text_.FirstOffset()));
        event.setCursorPosition(static_cast<int>(text_.OffsetOf(cursor_) - text_.FirstOffset()));
        QAccessible::updateAccessibility(&event);
    }
}

// ---- Geometry -------------------------------------------------------------------

int ReceiveBox::FullRows() const { return std::max(1, (viewport()->height() - kMargin) / fontMetrics().height()); }

int ReceiveBox::Rows() const {
    const int lineHeight = fontMetrics().height();
    return std::max(1, (viewport()->height() - kMargin + lineHeight - 1) / lineHeight);
}

QRect ReceiveBox::RowsRect(int fromRow) const {
    const int top = kMargin + fromRow * fontMetrics().height();
    return QRect(0, top, viewport()->width(), std::max(0, viewport()->height() - top));
}

double ReceiveBox::Advance(unsigned char octet) {
    double& advance = advances_[octet];
    if (advance < 0)
        advance = octet == '\t' ? kTabStop
                                : QFontMetricsF(font()).horizontalAdvance(QChar(MainUnit::ShownChar(octet)));
    return advance;
}

// The sum of the characters' own widths: what the line takes without
// kerning, which only ever narrows it. Enough for the sideways bar, and
// costs a lookup a character rather than a layout a line.
double ReceiveBox::RoughWidth(const std::string& octets) {
    double width = 0;
    for (const char octet : octets) {
        const double advance = advances_[static_cast<unsigned char>(octet)];
        width += advance >= 0 ? advance : Advance(static_cast<unsigned char>(octet));
    }
    return width;
}

void ReceiveBox::TakeWidths(std::uint64_t from) {
    const std::uint64_t first = text_.FirstNumber();
    for (std::uint64_t n = std::max(from, first); n < first + text_.LineCount(); ++n)
        widest_ = std::max(widest_, RoughWidth(text_.LineOctets(static_cast<std::size_t>(n - first))));
}

void ReceiveBox::SetBars(std::uint64_t top) {
    const std::uint64_t first = text_.FirstNumber();
    const int full = FullRows();
    const int count = static_cast<int>(text_.LineCount());
    const int most = count > full ? count - full : 0;
    const std::uint64_t wanted = std::clamp(top, first, first + static_cast<std::uint64_t>(most));
    const int width = viewport()->width();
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
    if (top != top_ || left != left_) {
        // Every row shows another line now: all are drawn again, a handful
        // of lines. (Moving the pixels instead, with QWidget::scroll, left
        // stale pixels in the scroll bar beside the view under X11.)
        top_ = top;
        left_ = left;
        viewport()->update();
        return;
    }
    if (changedFrom < top_ + static_cast<std::uint64_t>(Rows()))
        viewport()->update(RowsRect(changedFrom > top_ ? static_cast<int>(changedFrom - top_) : 0));
}

void ReceiveBox::scrollContentsBy(int, int) {
    if (!settingBars_) ShowBars(kNothing);
}

void ReceiveBox::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QScrollBar* bar = verticalScrollBar();
    SetBars(bar->value() >= bar->maximum() ? kTheEnd : top_);
    ShowBars(kNothing);
}

void ReceiveBox::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() != QEvent::FontChange) return;
    advances_.fill(-1);
    ForgetGlyphs();
    widest_ = 0;
    TakeWidths(0);
    SetBars(top_);
    top_ = text_.FirstNumber() + static_cast<std::uint64_t>(verticalScrollBar()->value());
    left_ = horizontalScrollBar()->value();
    viewport()->update();
}

// ---- Drawing --------------------------------------------------------------------

void ReceiveBox::LayOut(QTextLayout& layout, const std::u16string& line) const {
    layout.setText(Q(line));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    // Keeps the shaped glyphs for drawing, rather than shaping the line
    // again to draw it.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    if (row.isValid()) row.setPosition(QPointF(0, 0));
    layout.endLayout();
}

void ReceiveBox::ForgetGlyphs() {
    glyphs_.fill(kUnknown);
    pairAdvances_.clear();
    rawFont_ = QRawFont();
}

std::uint32_t ReceiveBox::GlyphOf(unsigned char octet) {
    std::uint32_t& glyph = glyphs_[octet];
    if (glyph != kUnknown) return glyph;
    glyph = kNotPlain;
    if (octet == '\t') return glyph;  // its width depends on where it stands
    if (!rawFont_.isValid()) rawFont_ = QRawFont::fromFont(font());
    QTextLayout layout(QString(), font(), viewport());
    LayOut(layout, std::u16string(1, MainUnit::ShownChar(octet)));
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].rawFont() == rawFont_ &&
        runs[0].positions().at(0).x() == 0)
        glyph = runs[0].glyphIndexes().at(0);
    return glyph;
}

float ReceiveBox::PairAdvance(unsigned char first, unsigned char second) {
    if (pairAdvances_.empty()) pairAdvances_.assign(256 * 256, std::numeric_limits<float>::quiet_NaN());
    float& advance = pairAdvances_[first * 256u + second];
    if (std::isnan(advance)) {
        QTextLayout layout(QString(), font(), viewport());
        LayOut(layout, {MainUnit::ShownChar(first), MainUnit::ShownChar(second)});
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Two plain glyphs lay out as one run of the same two glyphs;
        // anything else (a ligature, say) makes the pair not plain.
        const QList<quint32> alone = {GlyphOf(first), GlyphOf(second)};
        advance = runs.size() == 1 && runs[0].glyphIndexes() == alone && runs[0].positions().at(0).x() == 0
                      ? static_cast<float>(runs[0].positions().at(1).x())
                      : -1;
    }
    return advance;
}

bool ReceiveBox::DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets) {
    if (octets.empty()) return true;
    runGlyphs_.resize(static_cast<qsizetype>(octets.size()));
    runPositions_.resize(static_cast<qsizetype>(octets.size()));
    double x = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const auto octet = static_cast<unsigned char>(octets[i]);
        const std::uint32_t glyph = GlyphOf(octet);
        if (glyph == kNotPlain) return false;
        if (i > 0) {
            const float advance = PairAdvance(static_cast<unsigned char>(octets[i - 1]), octet);
            if (advance < 0) return false;
            x += advance;
        }
        runGlyphs_[static_cast<qsizetype>(i)] = glyph;
        runPositions_[static_cast<qsizetype>(i)] = QPointF(x, 0);
    }
    const qreal baseline = QFontMetricsF(font()).ascent();
    for (QPointF& p : runPositions_) p.setY(baseline);
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(runGlyphs_);
    run.setPositions(runPositions_);
    painter.drawGlyphRun(at, run);
    return true;
}

void ReceiveBox::paintEvent(QPaintEvent* e) {
    QWidget* view = viewport();
    QPainter painter(view);
    const QRect clip = e->rect();
    painter.fillRect(clip, palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const int lineHeight = fontMetrics().height();
    const std::uint64_t first = text_.FirstNumber();
    const std::uint64_t end = first + text_.LineCount();
    const int fromRow = std::max(0, (clip.top() - kMargin) / lineHeight);
    const int toRow = std::max(0, (clip.bottom() - kMargin) / lineHeight);
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    for (int r = fromRow; r <= toRow; ++r) {
        const std::uint64_t n = top_ + static_cast<std::uint64_t>(r);
        if (n < first || n >= end) continue;
        const QPointF at(kMargin - left_, kMargin + r * lineHeight);
        const bool inSelection = from != to && from.line <= n && n <= to.line;
        if (!inSelection && DrawGlyphs(painter, at, text_.LineOctets(static_cast<std::size_t>(n - first)))) continue;
        const std::u16string line = text_.Line(static_cast<std::size_t>(n - first));
        QTextLayout layout(QString(), font(), view);
        LayOut(layout, line);
        QList<QTextLayout::FormatRange> ranges;
        bool breakSelected = false;
        if (from != to && from.line <= n && n <= to.line) {
            const std::size_t a = n == from.line ? std::min(from.column, line.size()) : 0;
            const std::size_t b = n == to.line ? std::min(to.column, line.size()) : line.size();
            if (b > a) ranges.push_back({static_cast<int>(a), static_cast<int>(b - a), selected});
            breakSelected = n < to.line;
        }
        layout.draw(&painter, at, ranges, clip);
        // A selected line break shows as a blank's width of selection.
        if (breakSelected)
            painter.fillRect(QRectF(at.x() + layout.lineAt(0).naturalTextWidth(), at.y(),
                                    QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')), lineHeight),
                             palette().brush(QPalette::Highlight));
    }
}

// ---- The operator ---------------------------------------------------------------

ReceiveBox::Position ReceiveBox::At(QPoint p) const {
    const int lineHeight = fontMetrics().height();
    const int y = p.y() - kMargin;
    const std::int64_t row = y >= 0 ? y / lineHeight : -((-y + lineHeight - 1) / lineHeight);
    const std::int64_t n = static_cast<std::int64_t>(top_) + row;
    const auto first = static_cast<std::int64_t>(text_.FirstNumber());
    const auto last = first + static_cast<std::int64_t>(text_.LineCount()) - 1;
    if (n < first) return {text_.FirstNumber(), 0};
    if (n > last) return {static_cast<std::uint64_t>(last), text_.LineLength(text_.LineCount() - 1)};
    const std::u16string line = text_.Line(static_cast<std::size_t>(n - first));
    QTextLayout layout(QString(), font(), viewport());
    LayOut(layout, line);
    const int column = layout.lineAt(0).xToCursor(p.x() - (kMargin - left_));
    return {static_cast<std::uint64_t>(n), static_cast<std::size_t>(std::max(0, column))};
}

void ReceiveBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const Position at = At(e->position().toPoint());
    Select(e->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    selecting_ = true;
    dragAt_ = e->position().toPoint();
}

void ReceiveBox::mouseMoveEvent(QMouseEvent* e) {
    if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
    dragAt_ = e->position().toPoint();
    Select(anchor_, At(dragAt_));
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
    Select(anchor_, At(dragAt_));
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
        return;
    }
    e->accept();
}

void ReceiveBox::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, [this] { Copy(); });
    copy->setEnabled(anchor_ != cursor_);
    menu.addAction(QStringLiteral("Выделить все"), this, [this] { SelectAll(); });
    menu.exec(e->globalPos());
}

}  // namespace qtface
