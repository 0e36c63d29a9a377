// Draws a receive box's lines, one row each, in the box's font. Laying a
// line out shapes it, and at the full line rate every paint shows lines
// never drawn before, so laying them out cost more than all else the
// program does. A line of characters that the font draws one glyph each and
// that shaping moves only by pairs (kerning) is drawn from what single
// characters and pairs came out as, to the same pixels; one with a tab, a
// character from another font, or a selection is laid out as before.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    // screen.
    void Draw(QPainter& painter, QPointF at, const MainUnit::BoxText& text, std::size_t i,
              const std::optional<BoxSelection::Span>& selected, const QPalette& palette, int lineHeight,
              const QRect& clip);

private:
    void LayOut(QTextLayout& layout, const std::u16string& line) const;
    // The width of the character an octet shows as, measured once.
    double Advance(unsigned char octet);
    // Draws a line as its glyphs, placed as a layout of the line places
    // them; false when the line needs a layout of its own. Glyphs whose ink
    // falls outside [left, right] of the view are left out: a line wider
    // than the box would otherwise cost its whole width every time.
    bool DrawGlyphs(QPainter& painter, QPointF at, const std::string& octets, double left, double right);
    // What the font draws an octet as, and where the glyph of the octet
    // behind it goes, both taken once from a layout of the octet alone and
    // of the pair.
    std::uint32_t GlyphOf(unsigned char octet);
    float PairAdvance(unsigned char first, unsigned char second);

    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF, kNotPlain = 0xFFFFFFFE;

    QPaintDevice* device_;
    QFont font_;
    std::array<double, 256> advances_ = Filled<double>(-1);
    std::array<std::uint32_t, 256> glyphs_ = Filled<std::uint32_t>(kUnknown);
    // How far a glyph's ink reaches left and right of where it is placed.
    std::array<float, 256> inkLeft_ = Filled<float>(0), inkRight_ = Filled<float>(0);
    qreal baseline_ = 0;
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
