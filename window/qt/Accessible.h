// What accessibility tools (a screen reader) learn of the window's widgets.
// The stock widgets tell their role and text by themselves; the receive
// boxes draw their own lines, so they say what they are and what they hold
// here: read-only text named by its label, the whole kept text through the
// text interface, the lines in view as the value, the selection, and a
// notice when lines come (see ReceiveBox::kNoticeMs).
#pragma once

#include <QAccessibleWidget>

#include "window/qt/ReceiveBox.h"

namespace qtface {

class ReceiveBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReceiveBoxAccessible(ReceiveBox* box);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // Offsets count characters of the kept text, lines joined by LF, from
    // the start of the oldest line kept. Text asked for at once is at most
    // the newest BoxText::kMaxCopy characters of it.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    using Position = ReceiveBox::Position;
    ReceiveBox* Box() const { return static_cast<ReceiveBox*>(widget()); }
    const MainUnit::BoxText& Text() const { return Box()->Text(); }
    Position At(int offset) const;
    int OffsetOf(Position p) const;
    // The unit of text (character, word, line) an offset lies in.
    std::pair<int, int> Unit(int offset, QAccessible::TextBoundaryType boundaryType) const;
    QString Answer(std::pair<int, int> unit, int* startOffset, int* endOffset) const;
};

// Makes the toolkit use ReceiveBoxAccessible for every receive box (once);
// a box made while accessibility is on takes it at once.
void GiveAccessibleFace(ReceiveBox* box);

}  // namespace qtface
