// The edit widgets of the window with the behaviour the logic asks for.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace qtface {

// A channel's send box. Shows exactly what went out: a typed character goes
// to the handler first and appears only when the handler let it through;
// pasted or dropped text appears only when it was sent. Nothing already sent
// can be deleted or changed, so the box stays a record of the line.
class SendBox : public QPlainTextEdit {
public:
    // Returns the character to show (0: nothing).
    std::function<char(char)> onKey;
    // Returns whether the octets were sent.
    std::function<bool(const std::string&)> onPaste;

    explicit SendBox(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

// A channel's receive box: octets from the line are added at the end, a line
// break for each CR, LF or CR LF (also when a CR ends one frame and its LF
// begins the next); other control octets show as their visible symbols so
// that none can cut or garble the text.
//
// The text is added at once; the box is drawn again at most every
// kRepaintMs while frames keep coming. The receive tick lets the event loop
// run after every octet it reads, so without this the box would be laid out
// and painted for every frame, which at the full line rate costs far more
// than receiving the frames does.
class ReceiveBox : public QPlainTextEdit {
public:
    static constexpr int kRepaintMs = 40;

    explicit ReceiveBox(QWidget* parent);
    void AppendOctets(const std::string& octets);
    void ClearAll();

private:
    void HoldRepaint();

    bool lastWasCR_ = false;
    bool repaintHeld_ = false;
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
