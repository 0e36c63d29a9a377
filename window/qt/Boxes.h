// The edit widgets of the window. What they show and accept is decided by
// window/BoxText; these only draw it and forward events.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <string>

#include "window/BoxText.h"
#include "window/qt/ReceiveBox.h"

namespace qtface {

// A multi-line box that shows a BoxText in a text document: every change is
// applied to the document where it happened (lines gone at the front, text
// added at the end), never by setting the whole text again.
class TextBox : public QPlainTextEdit {
public:
    TextBox(QWidget* parent, std::size_t maxLines);

    const MainUnit::BoxText& Text() const { return text_; }
    void ClearAll();

protected:
    void Show(std::string_view octets);

private:
    MainUnit::BoxText text_;
};

// A channel's send box. Shows exactly what went out: a typed character goes
// to the handler first and appears only when the handler let it through;
// pasted or dropped text appears only when it was sent. Nothing already sent
// can be deleted or changed, so the box stays a record of the line. After
// every key and paste the end of the text, where the cursor is, is in view.
class SendBox : public TextBox {
public:
    // Returns the octet to show (0: nothing).
    std::function<char(char)> onKey;
    // Returns whether the octets were sent.
    std::function<bool(const std::string&)> onPaste;

    explicit SendBox(QWidget* parent, std::size_t maxLines = MainUnit::BoxText::kDefaultMaxLines);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void ShowSent(std::string_view octets);
};

// The number to dial: a handler decides which keys it keeps; pasted text is
// held to the same characters.
class NumberEdit : public QLineEdit {
public:
    std::function<char(char)> onKey;
    explicit NumberEdit(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace qtface
