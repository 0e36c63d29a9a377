// Where a receive box's lines lie in its view: rows of one line height
// below a margin, the first row showing the line at the top of the view.
// Kept apart so that drawing, the mouse and accessibility tools agree on
// it, and so that it can be reckoned without a widget.
#pragma once

#include <QRect>
#include <QSize>
#include <algorithm>
#include <utility>

namespace qtface {

struct RowGeometry {
    // Between the frame and the text, as in the send boxes.
    static constexpr int kMargin = 4;

    int lineHeight = 1;
    QSize view;

    // Rows that show a line whole (at least one).
    int FullRows() const { return std::max(1, (view.height() - kMargin) / lineHeight); }
    // Rows that show any part of a line (at least one).
    int Rows() const { return std::max(1, (view.height() - kMargin + lineHeight - 1) / lineHeight); }
    int RowTop(int row) const { return kMargin + row * lineHeight; }
    // The row a height of the view falls in; above the first row, negative.
    int RowAt(int y) const {
        const int below = y - kMargin;
        return below >= 0 ? below / lineHeight : -((-below + lineHeight - 1) / lineHeight);
    }
    // The view from a row's top down to its bottom edge.
    QRect RowsRect(int fromRow) const {
        const int top = RowTop(fromRow);
        return QRect(0, top, view.width(), std::max(0, view.height() - top));
    }
    // The rows a part of the view touches (from, to), both included.
    std::pair<int, int> RowsIn(const QRect& r) const {
        return {std::max(0, RowAt(r.top())), std::max(0, RowAt(r.bottom()))};
    }
};

}  // namespace qtface
