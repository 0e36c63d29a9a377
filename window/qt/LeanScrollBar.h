// The receive boxes' scroll bars. A box that follows a stream moves its
// bars' range and value with every batch of lines; drawn as they come, the
// bars would cost as much as the lines they sit beside.
#pragma once

#include <QRect>
#include <QScrollBar>

namespace qtface {

// A scroll bar that is drawn again only when what it shows changed: the
// slider's place and length, and whether it stands at either end. Once a box
// holds a few hundred lines, a batch seldom moves the slider by a pixel.
class LeanScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Range, page and value together: drawn again once if that shows
    // differently, and never for the way between (a range that grew before
    // the value follows it would move the slider for nothing).
    //
    // The range changes without telling anyone (no rangeChanged): a scroll
    // area hears that signal to show or hide its bars, and lays all its
    // parts out again, drawing both bars, on every one. The boxes show their
    // bars always, so there is nothing to show or hide. The value still
    // announces itself, so the area scrolls as usual.
    void Set(int maximum, int page, int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Look {
        QRect slider;
        bool atMinimum = false, atMaximum = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look Shown() const;

    Look drawn_;
    bool setting_ = false;
};

}  // namespace qtface
