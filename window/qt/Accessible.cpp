/*
 * Shows a receive box to accessibility tools as read-only text. The tools speak in int offsets and
 * the box in line and column places, so calls pass through At on the way in and OffsetOf on the
 * way out, both measured from the oldest line still kept. The calls for text at, before and after
 * an offset find a range with Unit and hand it to Answer. No text is stored here, so the same
 * offset can mean another character once old lines have gone.
 */
#include "window/qt/Accessible.h"

#include <algorithm>

namespace qtface {

namespace {

// Null for an object that is no receive box leaves the toolkit to find that object's interface
// elsewhere.
QAccessibleInterface* ReceiveBoxFactory(const QString&, QObject* object) {
    auto* box = dynamic_cast<ReceiveBox*>(object);
    return box ? new ReceiveBoxAccessible(box) : nullptr;
}

}  // namespace

void GiveAccessibleFace(ReceiveBox* box) {
    // A static's initialiser runs once, so later boxes do not install the factory again. The comma
    // gives the flag a value, since installFactory returns none.
    static const bool installed = (QAccessible::installFactory(ReceiveBoxFactory), true);
    (void)installed;
    if (!QAccessible::isActive()) return;
    // An interface made while the box was still being built is the plain
    // scroll area's: dropped, so that the next one asked for is the box's.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(box);
    // With the factory already installed, the query may itself have made the right interface; that
    // one is kept.
    if (made && !dynamic_cast<ReceiveBoxAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

ReceiveBoxAccessible::ReceiveBoxAccessible(ReceiveBox* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

QAccessible::State ReceiveBoxAccessible::state() const {
    // Starts from the widget's own state, so that focus and the like stay right. The role is
    // EditableText, so the flags must say that nothing can be typed here.
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString ReceiveBoxAccessible::text(QAccessible::Text t) const {
    // The value is what is in view; the whole is read through the text
    // interface, a piece at a time.
    if (t == QAccessible::Value) return Box()->LinesInView();
    return QAccessibleWidget::text(t);  // the name is the label's (its buddy)
}

void* ReceiveBoxAccessible::interface_cast(QAccessible::InterfaceType t) {
    // The cast has to come before the pointer turns into void*: the text interface is a second
    // base class, at an address of its own within the object.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// With FirstOffset at 500, offset 20 asks for place 520. A negative offset is raised to 0 before
// the cast, which would otherwise make it a huge unsigned number.
ReceiveBoxAccessible::Position ReceiveBoxAccessible::At(int offset) const {
    return Text().PositionAt(Text().FirstOffset() + static_cast<std::uint64_t>(std::max(0, offset)));
}

int ReceiveBoxAccessible::OffsetOf(Position p) const {
    return static_cast<int>(Text().OffsetOf(p) - Text().FirstOffset());
}

int ReceiveBoxAccessible::characterCount() const { return static_cast<int>(Text().EndOffset() - Text().FirstOffset()); }

void ReceiveBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const auto [from, to] = Box()->Selection();
    // The box has one selection at most, so an index other than 0 is answered like an empty
    // selection, with 0 and 0.
    const bool any = selectionIndex == 0 && from != to;
    *startOffset = any ? OffsetOf(from) : 0;
    *endOffset = any ? OffsetOf(to) : 0;
}

int ReceiveBoxAccessible::selectionCount() const {
    const auto [from, to] = Box()->Selection();
    return from != to ? 1 : 0;
}

// Replaces the present selection, as there is no second one to add.
void ReceiveBoxAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

// Selects from the cursor to the cursor, which leaves nothing selected and the cursor where it
// was.
void ReceiveBoxAccessible::removeSelection(int) { setCursorPosition(cursorPosition()); }

void ReceiveBoxAccessible::setSelection(int, int startOffset, int endOffset) {
    Box()->Select(At(startOffset), At(endOffset));
}

// The cursor is the selection's second place, the one selection() reports as its end.
int ReceiveBoxAccessible::cursorPosition() const { return OffsetOf(Box()->Selection().second); }

void ReceiveBoxAccessible::setCursorPosition(int position) { Box()->Select(At(position), At(position)); }

QString ReceiveBoxAccessible::text(int startOffset, int endOffset) const {
    const std::u16string text = Text().TextBetween(At(startOffset), At(endOffset));
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The range is half open. An offset past the end is brought to count, where a character's range is
// empty: with 10 characters, offset 10 gives {10, 10}.
std::pair<int, int> ReceiveBoxAccessible::Unit(int offset, QAccessible::TextBoundaryType boundaryType) const {
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    const Position at = At(offset);
    switch (boundaryType) {
        case QAccessible::CharBoundary: return {offset, std::min(offset + 1, count)};
        case QAccessible::WordBoundary: {
            const auto [first, second] = Text().WordAround(at);
            // Equal columns mean no word here; one character is given instead.
            if (first == second) return {offset, std::min(offset + 1, count)};
            return {OffsetOf({at.line, first}), OffsetOf({at.line, second})};
        }
        case QAccessible::NoBoundary: return {0, count};
        default: {  // a sentence, a paragraph and a line are the box's line, its break included
            const std::size_t length = Text().LineLength(static_cast<std::size_t>(at.line - Text().FirstNumber()));
            const int end = OffsetOf({at.line, length});
            // The added 1 takes in the line break. A line of 5 characters at offset 100 gives
            // {100, 106}; as the last line, with no break after it, it is cut to {100, 105}.
            return {OffsetOf({at.line, 0}), std::min(end + 1, count)};
        }
    }
}

QString ReceiveBoxAccessible::Answer(std::pair<int, int> unit, int* startOffset, int* endOffset) const {
    *startOffset = unit.first;
    *endOffset = unit.second;
    return text(unit.first, unit.second);
}

QString ReceiveBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                           int* endOffset) const {
    return Answer(Unit(offset, boundaryType), startOffset, endOffset);
}

QString ReceiveBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                               int* endOffset) const {
    // The character just before this unit's start belongs to the previous unit, so Unit is asked
    // about that one. At start 0 there is none, and both offsets become -1.
    const int start = Unit(offset, boundaryType).first;
    if (start == 0 || boundaryType == QAccessible::NoBoundary) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return Answer(Unit(start - 1, boundaryType), startOffset, endOffset);
}

QString ReceiveBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                              int* endOffset) const {
    // The end is exclusive, so it is already the first offset of the next unit.
    const int end = Unit(offset, boundaryType).second;
    if (end >= characterCount() || boundaryType == QAccessible::NoBoundary) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return Answer(Unit(end, boundaryType), startOffset, endOffset);
}

QRect ReceiveBoxAccessible::characterRect(int offset) const {
    const QRect r = Box()->CharacterRect(At(offset));
    // A null rectangle is returned before mapping, which would give it a screen position.
    if (r.isNull()) return {};
    return QRect(Box()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int ReceiveBoxAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint inView = Box()->viewport()->mapFromGlobal(point);
    if (!Box()->viewport()->rect().contains(inView)) return -1;
    return OffsetOf(Box()->At(inView));
}

// The line holding the start is brought into view; the end index is not used.
void ReceiveBoxAccessible::scrollToSubstring(int startIndex, int) { Box()->ShowLine(At(startIndex).line); }

QString ReceiveBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // One font and colour throughout.
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace qtface
