#include "window/qt/LinePainter.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <cmath>
#include <limits>

namespace qtface {

namespace {

// What a tab takes at most, as QTextOption lays it out by default.
constexpr double kTabStop = 80;
// Pixels of ink a glyph may have beyond its outline's bounds.
constexpr double kInkMargin = 2;

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void LinePainter::SetFont(const QFont& font) {
    font_ = font;
    advances_.fill(-1);
    glyphs_.fill(kUnknown);
    pairAdvances_.clear();
    rawFont_ = QRawFont();
    baseline_ = QFontMetricsF(font_).ascent();
}

void LinePainter::LayOut(QTextLayout& layout, const std::u16string& line) const {
    layout.setText(Q(line));
    layout.setFont(font_);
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

std::unique_ptr<QTextLayout> LinePainter::LaidOut(const std::u16string& line) const {
    auto layout = std::make_unique<QTextLayout>(QString(), font_, device_);
    LayOut(*layout, line);
    return layout;
}

double LinePainter::Advance(unsigned char octet) {
    double& advance = advances_[octet];
    if (advance < 0)
        advance = octet == '\t' ? kTabStop : QFontMetricsF(font_).horizontalAdvance(QChar(MainUnit::ShownChar(octet)));
    return advance;
}

double LinePainter::RoughWidth(const std::string& octets) {
    double width = 0;
    for (const char octet : octets) {
        const double advance = advances_[static_cast<unsigned char>(octet)];
        width += advance >= 0 ? advance : Advance(static_cast<unsigned char>(octet));
    }
    return width;
}

std::uint32_t LinePainter::GlyphOf(unsigned char octet) {
    std::uint32_t& glyph = glyphs_[octet];
    if (glyph != kUnknown) return glyph;
    glyph = kNotPlain;
    if (octet == '\t') return glyph;  // its width depends on where it stands
    if (!rawFont_.isValid()) rawFont_ = QRawFont::fromFont(font_);
    QTextLayout layout(QString(), font_, device_);
    LayOut(layout, std::u16string(1, MainUnit::ShownChar(octet)));
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].rawFont() == rawFont_ &&
        runs[0].positions().at(0).x() == 0) {
        glyph = runs[0].glyphIndexes().at(0);
        // The outline's bounds; antialiasing and hinting take a pixel more
        // at most, and a margin of two keeps every glyph that can touch the
        // view.
        const QRectF ink = rawFont_.boundingRect(glyph);
        inkLeft_[octet] = static_cast<float>(ink.left() - kInkMargin);
        inkRight_[octet] = static_cast<float>(ink.right() + kInkMargin);
    }
    return glyph;
}

float LinePainter::PairAdvance(unsigned char first, unsigned char second) {
    if (pairAdvances_.empty()) pairAdvances_.assign(256 * 256, std::numeric_limits<float>::quiet_NaN());
    float& advance = pairAdvances_[first * 256u + second];
    if (std::isnan(advance)) {
        QTextLayout layout(QString(), font_, device_);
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

bool LinePainter::DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets, double left, double right) {
    if (octets.empty()) return true;
    runGlyphs_.clear();
    runPositions_.clear();
    double x = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const auto octet = static_cast<unsigned char>(octets[i]);
        if (GlyphOf(octet) == kNotPlain) return false;
        if (i > 0) {
            const float advance = PairAdvance(static_cast<unsigned char>(octets[i - 1]), octet);
            if (advance < 0) return false;
            x += advance;
        }
        if (at.x() + x + inkRight_[octet] < left || at.x() + x + inkLeft_[octet] > right) continue;
        runGlyphs_.push_back(glyphs_[octet]);
        runPositions_.push_back(QPointF(x, baseline_));
    }
    if (runGlyphs_.isEmpty()) return true;
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(runGlyphs_);
    run.setPositions(runPositions_);
    painter.drawGlyphRun(at, run);
    return true;
}

void LinePainter::Draw(QPainter& painter, QPointF at, const MainUnit::BoxText& text, std::size_t i,
                       const std::optional<BoxSelection::Span>& selected, const QPalette& palette, int lineHeight,
                       const QRect& clip) {
    if (!selected && DrawGlyphs(painter, at, text.LineOctets(i), clip.left(), clip.right() + 1)) return;
    QTextLayout layout(QString(), font_, device_);
    LayOut(layout, text.Line(i));
    QList<QTextLayout::FormatRange> ranges;
    if (selected && selected->to > selected->from) {
        QTextCharFormat format;
        format.setBackground(palette.brush(QPalette::Highlight));
        format.setForeground(palette.brush(QPalette::HighlightedText));
        ranges.push_back({static_cast<int>(selected->from), static_cast<int>(selected->to - selected->from), format});
    }
    layout.draw(&painter, at, ranges, clip);
    // A selected line break shows as a blank's width of selection.
    if (selected && selected->lineBreak)
        painter.fillRect(QRectF(at.x() + layout.lineAt(0).naturalTextWidth(), at.y(),
                                QFontMetricsF(font_).horizontalAdvance(QLatin1Char(' ')), lineHeight),
                         palette.brush(QPalette::Highlight));
}

}  // namespace qtface
