// Draws a receive box's lines, one row each, in the box's font. Laying a
// line out shapes it, and at the full line rate every paint shows lines
// never drawn before, so laying them out cost more than all else the
// program does. A line of characters that the font draws one glyph each and
// that shaping moves only by pairs (kerning) is drawn from what single
// characters and pairs came out as, to the same pixels; one with a tab, a
// character from another font, or a selection is laid out as before.
//
// Streams repeat themselves: the same words come at the same places line
// after line. A word (a run of characters between blanks) seen twice at the
// same fraction of a pixel is kept as the picture it draws to, and copied
// rather than drawn glyph by glyph, where the copy gives the same pixels:
// its glyphs stay inside their row and clear of the other words' glyphs, so
// they would have been drawn onto nothing but the background (see
// WordPicture). At the line rate this saves a fifth of the program's
// instructions per received octet: the rows "with word pictures against
// glyph runs alone" of scripts/bench.sh show it.
#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "window/BoxText.h"
#include "window/qt/BoxSelection.h"

class QPaintDevice;
class QPainter;
class QPalette;
class QRect;
class QTextLayout;

namespace qtface {

class LinePainter {
public:
    // Lines are laid out for `device` (the view they are drawn on).
    explicit LinePainter(QPaintDevice* device) : device_(device) {}

    // Whether repeated words are copied as pictures (the default) or every
    // line is drawn as its glyphs; only the benchmarks that weigh them
    // (bench/window/line_rate.cpp, instructions.cpp) turn them off, to show
    // what they save. Applies to every box from its next paint.
    static void UseWordPictures(bool use);

    // Forgets all that was measured in the font before.
    void SetFont(const QFont& font);

    // A layout of a line as one row at (0, 0), as the box draws it: what
    // the mouse and accessibility tools place characters by.
    std::unique_ptr<QTextLayout> LaidOut(const std::u16string& line) const;

    // The sum of the characters' own widths: what the line takes without
    // kerning, which only ever narrows it. Enough for the sideways bar, and
    // costs a lookup a character rather than a layout a line.
    double RoughWidth(const std::string& octets);

    // Draws line i of `text` with its top left at `at`, showing `selected`
    // in the palette's highlight; only what falls in `clip` need reach the
    // screen. Words may be copied as pictures (onto the background the
    // painter filled) when `aboveStaysInRow`: no glyph of the line above,
    // drawn before, reached into this line's row. Says whether this line
    // stayed inside its own row.
    bool Draw(QPainter& painter, QPointF at, const MainUnit::BoxText& text, std::size_t i,
              const std::optional<BoxSelection::Span>& selected, const QPalette& palette, int lineHeight,
              const QRect& clip, bool aboveStaysInRow);
    // Whether a line, drawn unselected, puts ink only inside its own row.
    bool StaysInRow(const std::string& octets);

private:
    void LayOut(QTextLayout& layout, const std::u16string& line) const;
    // The width of the character an octet shows as, measured once.
    double Advance(unsigned char octet);
    // Draws a line as its glyphs, placed as a layout of the line places
    // them; false when the line needs a layout of its own. Glyphs whose ink
    // falls outside [left, right] of the view are left out: a line wider
    // than the box would otherwise cost its whole width every time.
    bool DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets, double left, double right, bool pictures);
    // The picture of octets [from, to) of a line placed at xs_ (a word),
    // the word starting at `x` in the view; null while the word was seen
    // only once there.
    struct WordPicture {
        QImage image;  // the columns the word's ink takes, the row's height
        int dx = 0;    // its left edge from the pixel the word starts in
    };
    const WordPicture* PictureOf(const std::string& octets, std::size_t from, std::size_t to, double x);
    // The ink of glyphs [from, to) placed at xs_, the line starting at x:
    // its right edge, with the margin a glyph's pixels may take.
    double InkRight(const std::string& octets, std::size_t from, std::size_t to, double x) const;
    // What the font draws an octet as, and where the glyph of the octet
    // behind it goes, both taken once from a layout of the octet alone and
    // of the pair.
    std::uint32_t GlyphOf(unsigned char octet) {
        const std::uint32_t glyph = glyphs_[octet];
        return glyph != kUnknown ? glyph : MeasureGlyph(octet);
    }
    float PairAdvance(unsigned char first, unsigned char second) {
        if (!pairAdvances_.empty()) {
            const float advance = pairAdvances_[first * 256u + second];
            if (advance == advance) return advance;  // measured (not NaN)
        }
        return MeasurePair(first, second);
    }
    std::uint32_t MeasureGlyph(unsigned char octet);
    bool InkStaysInRow(std::uint32_t glyph, const QRectF& outline) const;
    void DrawRun(QPainter& painter, QPointF at, const QList<quint32>& glyphs, const QList<QPointF>& positions) const;
    float MeasurePair(unsigned char first, unsigned char second);
    void MeasurePairsWith(unsigned char octet);

    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF, kNotPlain = 0xFFFFFFFE;

    QPaintDevice* device_;
    QFont font_;
    std::array<double, 256> advances_ = Filled<double>(-1);
    std::array<std::uint32_t, 256> glyphs_ = Filled<std::uint32_t>(kUnknown);
    // How far a glyph's ink reaches left and right of where it is placed.
    std::array<float, 256> inkLeft_ = Filled<float>(0), inkRight_ = Filled<float>(0);
    // Whether a glyph's ink stays inside the row it is drawn in.
    std::array<bool, 256> inRow_ = Filled<bool>(false);
    qreal baseline_ = 0;
    int lineHeight_ = 0;
    // Words by their octets and the 64ths of a pixel they start at: those
    // seen once, and the pictures of those seen again. Both are bounded
    // and forgotten whole when full (a stream that repeats itself fills
    // them again at once).
    std::unordered_set<std::string> seenWords_;
    std::unordered_map<std::string, WordPicture> pictures_;
    std::size_t pictureBytes_ = 0;
    std::string key_;  // a word's key, built where it was built before
    QRgb pictureText_ = 0, pictureBackground_ = 0;
    std::vector<double> xs_;           // where each glyph of the line goes
    bool stayed_ = true;               // the line DrawGlyphs drew stayed in its row
    std::vector<float> pairAdvances_;  // 256 x 256, NaN until measured
    QRawFont rawFont_;
    QList<quint32> runGlyphs_;
    QList<QPointF> runPositions_;

    template <typename T>
    static std::array<T, 256> Filled(T value) {
        std::array<T, 256> a;
        a.fill(value);
        return a;
    }
};

}  // namespace qtface
