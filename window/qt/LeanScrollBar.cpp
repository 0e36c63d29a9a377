#include "window/qt/LeanScrollBar.h"

#include <QSignalBlocker>
#include <QStyleOptionSlider>

namespace qtface {

LeanScrollBar::Look LeanScrollBar::Shown() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}

void LeanScrollBar::Set(int maximum, int page, int value) {
    setting_ = true;
    // A range that shrinks under the value would move the value quietly;
    // the value moves first, aloud, so whoever scrolls by it hears.
    if (this->value() > maximum) setValue(maximum);
    {
        const QSignalBlocker quiet(this);
        setRange(0, maximum);
        setPageStep(page);
    }
    setValue(value);
    setting_ = false;
    if (Shown() != drawn_) update();
}

void LeanScrollBar::sliderChange(SliderChange change) {
    if (setting_ || Shown() == drawn_) return;
    QScrollBar::sliderChange(change);
}

void LeanScrollBar::paintEvent(QPaintEvent* e) {
    drawn_ = Shown();
    QScrollBar::paintEvent(e);
}

}  // namespace qtface
