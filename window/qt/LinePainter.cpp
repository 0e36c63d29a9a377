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
// Words kept as pictures: at most so long, and so many bytes of pictures
// and so many words seen once, a box.
constexpr std::size_t kLongestWord = 256;
constexpr std::size_t kPictureBytes = std::size_t{4} << 20;
constexpr std::size_t kSeenWords = 8192;

// Off only for the benchmark row that weighs the pictures against the
// glyph runs alone.
bool wordPictures = true;

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void LinePainter::UseWordPictures(bool use) { wordPictures = use; }

void LinePainter::SetFont(const QFont& font) {
    font_ = font;
    advances_.fill(-1);
    glyphs_.fill(kUnknown);
    pairAdvances_.clear();
    rawFont_ = QRawFont();
    baseline_ = QFontMetricsF(font_).ascent();
    lineHeight_ = QFontMetrics(font_).height();
    inRow_.fill(false);
    seenWords_.clear();
    pictures_.clear();
    pictureBytes_ = 0;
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

void LinePainter::DrawRun(QPainter& painter, QPointF at, const QList<quint32>& glyphs,
                          const QList<QPointF>& positions) const {
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(at, run);
}

// Whether the glyph's pixels all fall inside its row, drawn once alone onto
// a larger field (its rows do not depend on where in a pixel it starts).
bool LinePainter::InkStaysInRow(std::uint32_t glyph, const QRectF& outline) const {
    const int pad = lineHeight_;
    QImage field(static_cast<int>(std::ceil(outline.right() - std::min(0.0, outline.left()))) + 2 * pad,
                 lineHeight_ + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    field.fill(Qt::transparent);
    {
        QPainter painter(&field);
        painter.setPen(Qt::black);
        DrawRun(painter, QPointF(pad, pad), {glyph}, {QPointF(0, baseline_)});
    }
    for (int y = 0; y < field.height(); ++y) {
        if (y >= pad && y < pad + lineHeight_) continue;
        const auto* row = reinterpret_cast<const QRgb*>(field.constScanLine(y));
        for (int x = 0; x < field.width(); ++x)
            if (qAlpha(row[x]) != 0) return false;
    }
    return true;
}

std::uint32_t LinePainter::MeasureGlyph(unsigned char octet) {
    std::uint32_t& glyph = glyphs_[octet];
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
        inRow_[octet] = InkStaysInRow(glyph, ink);
    }
    return glyph;
}

void LinePainter::MeasurePairsWith(unsigned char octet) {
    // The octet beside every printable ASCII character, both ways, in one
    // layout: "o!o\"o#...o~o". Taken only if it comes out as one run of
    // the characters' own glyphs; pairs it does not give are measured
    // alone.
    std::string octets(1, static_cast<char>(octet));
    for (unsigned char c = 0x20; c < 0x7F; ++c) {
        octets.push_back(static_cast<char>(c));
        octets.push_back(static_cast<char>(octet));
    }
    std::u16string line;
    for (const char c : octets) {
        if (GlyphOf(static_cast<unsigned char>(c)) == kNotPlain) return;
        line.push_back(MainUnit::ShownChar(static_cast<std::uint8_t>(c)));
    }
    QTextLayout layout(QString(), font_, device_);
    LayOut(layout, line);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].rawFont() != rawFont_ ||
        runs[0].glyphIndexes().size() != static_cast<qsizetype>(line.size()))
        return;
    const QList<quint32> glyphs = runs[0].glyphIndexes();
    const QList<QPointF> positions = runs[0].positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i)
        if (glyphs[i] != glyphs_[static_cast<unsigned char>(octets[static_cast<std::size_t>(i)])]) return;
    for (std::size_t i = 1; i < octets.size(); ++i) {
        float& advance =
            pairAdvances_[static_cast<unsigned char>(octets[i - 1]) * 256u + static_cast<unsigned char>(octets[i])];
        if (std::isnan(advance))
            advance = static_cast<float>(positions[static_cast<qsizetype>(i)].x() -
                                         positions[static_cast<qsizetype>(i - 1)].x());
    }
}

float LinePainter::MeasurePair(unsigned char first, unsigned char second) {
    if (pairAdvances_.empty()) pairAdvances_.assign(256 * 256, std::numeric_limits<float>::quiet_NaN());
    float& advance = pairAdvances_[first * 256u + second];
    // A stream brings new pairs with one character in common for a while
    // (the digits of a line number): they are measured together.
    if (std::isnan(advance) && first >= 0x20 && first < 0x7F) MeasurePairsWith(second);
    if (std::isnan(advance) && second >= 0x20 && second < 0x7F) MeasurePairsWith(first);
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

bool LinePainter::StaysInRow(const std::string& octets) {
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const auto octet = static_cast<unsigned char>(octets[i]);
        if (GlyphOf(octet) == kNotPlain || !inRow_[octet]) return false;
        if (i > 0 && PairAdvance(static_cast<unsigned char>(octets[i - 1]), octet) < 0) return false;
    }
    return true;
}

double LinePainter::InkRight(const std::string& octets, std::size_t from, std::size_t to, double x) const {
    double right = x;
    for (std::size_t j = from; j < to; ++j)
        right = std::max(right, x + xs_[j] + inkRight_[static_cast<unsigned char>(octets[j])]);
    return right;
}

const LinePainter::WordPicture* LinePainter::PictureOf(const std::string& octets, std::size_t from, std::size_t to,
                                                       double x) {
    const double pixel = std::floor(x);
    const auto sixtyfourths = static_cast<char>(std::lround((x - pixel) * 64));
    key_.assign(octets, from, to - from);
    key_.push_back(sixtyfourths);
    if (const auto it = pictures_.find(key_); it != pictures_.end()) return &it->second;
    if (seenWords_.size() >= kSeenWords) seenWords_.clear();
    if (seenWords_.insert(key_).second) return nullptr;
    seenWords_.erase(key_);
    // Drawn as the view draws it, from the same fraction of a pixel, onto
    // the background, then cut to the columns its ink took.
    const double start = x - pixel;
    double left = start, right = start;
    for (std::size_t j = from; j < to; ++j) {
        const auto octet = static_cast<unsigned char>(octets[j]);
        left = std::min(left, start + xs_[j] - xs_[from] + inkLeft_[octet]);
        right = std::max(right, start + xs_[j] - xs_[from] + inkRight_[octet]);
    }
    const int c0 = static_cast<int>(std::floor(left));
    const int width = static_cast<int>(std::ceil(right)) - c0 + 1;
    QImage drawn(width, lineHeight_, QImage::Format_RGB32);
    drawn.fill(pictureBackground_);
    {
        QPainter painter(&drawn);
        painter.setPen(QColor::fromRgb(pictureText_));
        QList<quint32> glyphs;
        QList<QPointF> positions;
        for (std::size_t j = from; j < to; ++j) {
            glyphs.push_back(glyphs_[static_cast<unsigned char>(octets[j])]);
            positions.push_back(QPointF(xs_[j] - xs_[from], baseline_));
        }
        DrawRun(painter, QPointF(start - c0, 0), glyphs, positions);
    }
    int e0 = width, e1 = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int c = 0; c < width; ++c)
            if (line[c] != pictureBackground_) {
                e0 = std::min(e0, c);
                e1 = std::max(e1, c + 1);
            }
    }
    WordPicture picture;
    if (e1 > e0) {
        picture.image = drawn.copy(e0, 0, e1 - e0, drawn.height());
        picture.dx = c0 + e0;
    }
    if (pictureBytes_ >= kPictureBytes) {
        pictures_.clear();
        pictureBytes_ = 0;
    }
    pictureBytes_ += key_.size() + static_cast<std::size_t>(picture.image.sizeInBytes());
    return &pictures_.emplace(key_, std::move(picture)).first->second;
}

bool LinePainter::DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets, double left, double right,
                             bool pictures) {
    stayed_ = true;
    if (octets.empty()) return true;
    xs_.resize(octets.size());
    double x = 0;
    stayed_ = true;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const auto octet = static_cast<unsigned char>(octets[i]);
        if (GlyphOf(octet) == kNotPlain) return false;
        stayed_ = stayed_ && inRow_[octet];
        if (i > 0) {
            const float advance = PairAdvance(static_cast<unsigned char>(octets[i - 1]), octet);
            if (advance < 0) return false;
            x += advance;
        }
        xs_[i] = x;
    }
    runGlyphs_.clear();
    runPositions_.clear();
    const auto addGlyphs = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            const auto octet = static_cast<unsigned char>(octets[j]);
            if (at.x() + xs_[j] + inkRight_[octet] < left || at.x() + xs_[j] + inkLeft_[octet] > right) continue;
            runGlyphs_.push_back(glyphs_[octet]);
            runPositions_.push_back(QPointF(xs_[j], baseline_));
        }
    };
    if (!pictures) {
        addGlyphs(0, octets.size());
    } else {
        // Word by word, left to right, as the glyphs would be drawn: a
        // picture is copied only where nothing drawn before it (the words
        // to its left) has ink; the words drawn as glyphs go on top after
        // the pictures, as they would have.
        double inkedTo = -std::numeric_limits<double>::infinity();
        for (std::size_t from = 0; from < octets.size();) {
            if (octets[from] == ' ') {
                ++from;
                continue;
            }
            std::size_t to = from;
            bool inRow = true;
            for (; to < octets.size() && octets[to] != ' '; ++to)
                inRow = inRow && inRow_[static_cast<unsigned char>(octets[to])];
            const double wordAt = at.x() + xs_[from];
            const double wordRight = InkRight(octets, from, to, at.x());
            const bool inView = wordRight >= left && at.x() + xs_[from] - lineHeight_ <= right;
            const WordPicture* picture = inRow && inView && to - from <= kLongestWord ? PictureOf(octets, from, to, wordAt)
                                                                                      : nullptr;
            const double pictureAt = picture ? std::floor(wordAt) + picture->dx : 0;
            if (picture && pictureAt >= inkedTo) {
                if (!picture->image.isNull()) painter.drawImage(QPointF(pictureAt, at.y()), picture->image);
                inkedTo = std::max(inkedTo, picture->image.isNull() ? inkedTo : pictureAt + picture->image.width());
            } else {
                addGlyphs(from, to);
                inkedTo = std::max(inkedTo, wordRight);
            }
            from = to;
        }
    }
    if (!runGlyphs_.isEmpty()) DrawRun(painter, at, runGlyphs_, runPositions_);
    return true;
}

bool LinePainter::Draw(QPainter& painter, QPointF at, const MainUnit::BoxText& text, std::size_t i,
                       const std::optional<BoxSelection::Span>& selected, const QPalette& palette, int lineHeight,
                       const QRect& clip, bool aboveStaysInRow) {
    const std::string& octets = text.LineOctets(i);
    if (!selected) {
        // Pictures are the background and the text's colours at one pixel a
        // pixel; anything else draws glyphs.
        const QBrush& background = palette.brush(QPalette::Base);
        bool pictures = wordPictures && aboveStaysInRow && lineHeight == lineHeight_ &&
                        background.style() == Qt::SolidPattern && background.color().alpha() == 255 &&
                        painter.pen().color().alpha() == 255 && painter.device()->devicePixelRatio() == 1 &&
                        painter.transform().isIdentity();
        if (pictures && (background.color().rgb() != pictureBackground_ || painter.pen().color().rgb() != pictureText_)) {
            pictures_.clear();
            seenWords_.clear();
            pictureBytes_ = 0;
            pictureBackground_ = background.color().rgb();
            pictureText_ = painter.pen().color().rgb();
        }
        if (DrawGlyphs(painter, at, octets, clip.left(), clip.right() + 1, pictures)) return stayed_;
    }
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
    return false;
}

}  // namespace qtface
