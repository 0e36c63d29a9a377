#include "window/qt/Boxes.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTimer>
#include <array>

#include "window/qt/Cp1251.h"

namespace qtface {

namespace {

// The character each octet stands for in the receive boxes.
const std::array<QChar, 256>& ShownChars() {
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t{};
        for (int i = 0; i < 256; ++i) {
            if (i < 0x20 && i != '\t')
                t[i] = QChar(0x2400 + i);  // control pictures: NUL shows as ␀
            else if (i == 0x7F)
                t[i] = QChar(0x2421);
            else {
                const QString s = Decode(std::string(1, static_cast<char>(i)));
                t[i] = s.size() == 1 && s[0] != QChar::ReplacementCharacter ? s[0] : QChar(0xFFFD);
            }
        }
        return t;
    }();
    return table;
}

bool IsNavigation(int key) {
    switch (key) {
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Tab: case Qt::Key_Backtab:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- SendBox --------------------------------------------------------------------

SendBox::SendBox(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars, as a memo without word wrap
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void SendBox::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::SelectAll) || e->matches(QKeySequence::Paste)) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    if (IsNavigation(e->key())) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    const QString text = e->text();
    e->accept();
    for (const QChar ch : text) {
        // Enter is CR; backspace goes to the handler, which swallows it. Other
        // control characters (Escape, Delete, Ctrl with a letter) are not
        // text for the line and are neither sent nor shown.
        const bool control = ch.unicode() < 0x20 || ch.unicode() == 0x7F;
        if (control && ch != QChar('\r') && ch != QChar('\b')) continue;
        const std::optional<char> octet = EncodeChar(ch);
        if (!octet) continue;  // no octet in the code page: neither sent nor shown
        const char shown = onKey ? onKey(*octet) : 0;
        if (shown == 0) continue;
        moveCursor(QTextCursor::End);
        insertPlainText(shown == '\r' ? QString("\n") : Decode(std::string(1, shown)));
    }
}

bool SendBox::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void SendBox::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText() || !onPaste) return;
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QChar('\n'), QChar('\r'));
    const std::optional<std::string> octets = EncodeText(text);
    if (!octets || octets->empty()) return;  // a character the line cannot carry: refused whole
    if (!onPaste(*octets)) return;
    moveCursor(QTextCursor::End);
    QString shown = text;
    shown.replace(QChar('\r'), QChar('\n'));
    insertPlainText(shown);
}

// ---- ReceiveBox -----------------------------------------------------------------

ReceiveBox::ReceiveBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ReceiveBox::AppendOctets(const std::string& octets) {
    if (octets.empty()) return;
    const auto& chars = ShownChars();
    QString out;
    out.reserve(static_cast<qsizetype>(octets.size()));
    for (const char c : octets) {
        const auto o = static_cast<unsigned char>(c);
        if (o == '\r') {
            out += QChar('\n');
            lastWasCR_ = true;
        } else if (o == '\n') {
            if (!lastWasCR_) out += QChar('\n');
            lastWasCR_ = false;
        } else {
            out += chars[o];
            lastWasCR_ = false;
        }
    }
    if (out.isEmpty()) return;
    HoldRepaint();
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    // Insert at the end through a cursor of our own: the cost does not grow
    // with what the box holds, and the operator's selection stays.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(out);
    if (atBottom) bar->setValue(bar->maximum());
}

void ReceiveBox::HoldRepaint() {
    if (repaintHeld_) return;
    repaintHeld_ = true;
    setUpdatesEnabled(false);
    QTimer::singleShot(kRepaintMs, this, [this] {
        repaintHeld_ = false;
        setUpdatesEnabled(true);  // repaints the box and its scroll bars as they are now
    });
}

void ReceiveBox::ClearAll() {
    clear();
    lastWasCR_ = false;
}

// ---- NumberEdit -----------------------------------------------------------------

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9+]*")), this));
}

void NumberEdit::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    if (text.size() == 1 && onKey) {
        const std::optional<char> octet = EncodeChar(text[0]);
        const char kept = octet ? onKey(*octet) : 0;
        if (kept == 0) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

}  // namespace qtface
