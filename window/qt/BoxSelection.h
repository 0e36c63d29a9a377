// What of a receive box's text the operator selected, in the text's own
// places (line numbers that keep meaning the same line while older lines
// go), so the selection stays on its lines while the view moves. The widget
// turns the mouse into places; this says what is selected and how each line
// shows it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "window/BoxText.h"

namespace qtface {

class BoxSelection {
public:
    using Position = MainUnit::BoxText::Position;

    // The columns [from, to) of a line that show as selected, and whether
    // its line break is selected too (drawn as a blank's width).
    struct Span {
        std::size_t from = 0, to = 0;
        bool lineBreak = false;
    };

    Position Anchor() const { return anchor_; }
    Position Cursor() const { return cursor_; }
    // Start first.
    std::pair<Position, Position> Range() const { return std::minmax(anchor_, cursor_); }
    bool Empty() const { return anchor_ == cursor_; }
    // False when nothing changed.
    bool Set(Position anchor, Position cursor) {
        if (anchor == anchor_ && cursor == cursor_) return false;
        anchor_ = anchor;
        cursor_ = cursor;
        return true;
    }
    // Whether any of line n is selected (its break included).
    bool Touches(std::uint64_t n) const {
        const auto [from, to] = Range();
        return !Empty() && from.line <= n && n <= to.line;
    }
    // How line n, of `length` characters, shows the selection; nothing when
    // it shows none.
    std::optional<Span> SpanOn(std::uint64_t n, std::size_t length) const {
        if (!Touches(n)) return std::nullopt;
        const auto [from, to] = Range();
        Span s;
        s.from = n == from.line ? std::min(from.column, length) : 0;
        s.to = n == to.line ? std::min(to.column, length) : length;
        s.to = std::max(s.to, s.from);
        s.lineBreak = n < to.line;
        return s;
    }

private:
    Position anchor_, cursor_;
};

}  // namespace qtface
