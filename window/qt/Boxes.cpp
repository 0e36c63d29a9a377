#include "window/qt/Boxes.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QValidator>
#include <QTextBlock>

namespace qtface {

namespace {

using MainUnit::BoxText;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

bool IsNavigation(int key) {
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return true;
        default: return false;
    }
}

// Puts one change of the box's text into the document, through a cursor of
// its own: the cost depends on the change, not on what the box holds, and
// the operator's selection stays.
void ShowChange(QPlainTextEdit& edit, const BoxText& text, const BoxText::Change& change) {
    QTextDocument* doc = edit.document();
    QTextCursor cursor(doc);
    const BoxText::Edit put = text.EditFor(change, static_cast<std::size_t>(doc->blockCount()), u"\n");
    if (put.whole) {
        cursor.select(QTextCursor::Document);
        cursor.insertText(Q(put.text));
        return;
    }
    // Lines gone at the front go by themselves: the document keeps no more
    // blocks than the text keeps lines, and trims its front in a way its
    // layout follows cheaply (removing them through a cursor has the whole
    // box laid out again).
    if (put.text.empty()) return;
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Q(put.text));
}

}  // namespace

// ---- TextBox --------------------------------------------------------------------

TextBox::TextBox(QWidget* parent, std::size_t maxLines) : QPlainTextEdit(parent), text_(maxLines) {
    setUndoRedoEnabled(false);
    setMaximumBlockCount(static_cast<int>(text_.MaxLines()));
    setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars, as a memo without word wrap
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TextBox::Show(std::string_view octets) {
    const BoxText::Change change = text_.Append(octets);
    if (!change.None()) ShowChange(*this, text_, change);
}

void TextBox::ClearAll() {
    clear();
    text_.Clear();
}

// ---- SendBox --------------------------------------------------------------------

SendBox::SendBox(QWidget* parent, std::size_t maxLines) : TextBox(parent, maxLines) { setTabChangesFocus(true); }

void SendBox::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::SelectAll) || e->matches(QKeySequence::Paste)) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    if (IsNavigation(e->key())) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    e->accept();
    for (const QChar ch : e->text()) {
        const std::optional<char> octet = MainUnit::SendKeyOctet(ch.unicode());
        if (!octet) continue;
        const char shown = onKey ? onKey(*octet) : 0;
        if (shown != 0) ShowSent(std::string_view(&shown, 1));
    }
}

bool SendBox::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void SendBox::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText() || !onPaste) return;
    const std::optional<std::string> octets = MainUnit::PasteOctets(source->text().toStdU16String());
    if (!octets) return;  // a character the line cannot carry: refused whole
    if (onPaste(*octets)) ShowSent(*octets);
}

// The standard menu would offer Cut and Delete; the box offers copying and
// pasting only.
void SendBox::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, &QPlainTextEdit::copy);
    copy->setEnabled(textCursor().hasSelection());
    QAction* paste = menu.addAction(QStringLiteral("Вставить"), this, &QPlainTextEdit::paste);
    paste->setEnabled(isEnabled() && canPaste());
    menu.addAction(QStringLiteral("Выделить все"), this, &QPlainTextEdit::selectAll);
    menu.exec(e->globalPos());
}

// The text goes in first and the view follows: the new last line is laid
// out before the scroll bars are set and the cursor is brought into view,
// so the newest character is never left behind the right edge.
void SendBox::ShowSent(std::string_view octets) {
    Show(octets);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    document()->documentLayout()->blockBoundingRect(end.block());
    ensureCursorVisible();
}

// ---- NumberEdit -----------------------------------------------------------------

namespace {
// Whatever reaches the field other than by a typed key (a drop, an undo)
// holds only what the number's own rule keeps.
class NumberValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (const QChar ch : input)
            if (ch.unicode() >= 0x80 || ch == QLatin1Char('\b') || !MainUnit::NumberKeeps(static_cast<char>(ch.unicode())))
                return Invalid;
        return Acceptable;
    }
};
}  // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) { setValidator(new NumberValidator(this)); }

void NumberEdit::keyPressEvent(QKeyEvent* e) {
    // The editing keys carry a control character as their text, which the
    // filter would swallow; none of them puts a character in the field
    // that was not there before.
    for (const auto key :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::SelectAll, QKeySequence::Undo, QKeySequence::Redo})
        if (e->matches(key)) {
            QLineEdit::keyPressEvent(e);
            return;
        }
    if (e->matches(QKeySequence::Paste)) {
        e->accept();
        const std::u16string kept =
            MainUnit::NumberPaste(text().toStdU16String(), QGuiApplication::clipboard()->text().toStdU16String());
        if (!kept.empty()) insert(Q(kept));
        return;
    }
    const QString text = e->text();
    if (text.size() == 1 && onKey) {
        const std::optional<std::string> octet = MainUnit::EncodeText(text.toStdU16String());
        const char kept = octet && octet->size() == 1 ? onKey((*octet)[0]) : 0;
        if (kept == 0) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

}  // namespace qtface
