/*
 * Builds a fixed-size window from the layout table and ties it to the form's logic. Make turns
 * each table entry into a widget, kept in widgets_ under its component id, and its handlers pass
 * keys, clicks and pastes to form_. The form is given this object, whose remaining methods look a
 * widget up by id to read or change it. The form must therefore start after the widgets are built
 * and end before they are destroyed.
 */
#include "window/qt/FormWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <functional>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "window/qt/Boxes.h"

namespace qtface {

using MainUnit::Component;
using MainUnit::LayoutEntry;
using MainUnit::Kind;

namespace {

// The length is passed along because a string_view need not end in a zero.
QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// A drop-down list that tells the logic it is about to open (by the mouse,
// F4 or Alt+Down alike), so that what its items stand for is fresh.
class DropDownList : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> onOpen;
    void showPopup() override {
        // Runs before the list is shown, so descriptions set by the handler are already in place
        // when it opens.
        if (onOpen) onOpen();
        QComboBox::showPopup();
    }
};

// The chosen item's description is the closed list's tooltip too.
void ShowChosenDescription(QComboBox* combo) {
    // With nothing chosen the index is -1, the data is empty and the tooltip is cleared.
    combo->setToolTip(combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString());
}

constexpr const char* kWineSansSerif = "/usr/share/wine/fonts/ms_sans_serif.ttf";

}  // namespace

// The font is looked up on the first call and copied afterwards. The font database needs the
// application object, so that must exist before this is called.
QFont WindowFont() {
    static const QFont font = [] {
        if (QFile::exists(kWineSansSerif)) {
            const int id = QFontDatabase::addApplicationFont(kWineSansSerif);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            // A font file that fails to load has no families, and the fallback below is used.
            if (!families.isEmpty()) {
                QFont f(families.first());
                // Pixels keep the text in step with the layout's pixel sizes at any screen
                // resolution. The fallback's 8 points depend on it: at 96 dots an inch they are
                // about 10.7 pixels.
                f.setPixelSize(MainUnit::kFontPixelHeight);
                return f;
            }
        }
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPointSize(8);
        return f;
    }();
    return font;
}

// CustomizeWindowHint drops the default title bar buttons, so just the hints listed apply and
// there is no maximize button.
TForm1Widget::TForm1Widget(QWidget* parent, std::size_t scrollback)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      scrollback_(scrollback) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Q(MainUnit::kCaption));
    setFixedSize(MainUnit::kClientWidth, MainUnit::kClientHeight);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));  // the button-face colour
    setPalette(pal);
    setAutoFillBackground(true);
    // The form exists before Build connects handlers that call it, and FormCreate waits until the
    // widgets are there to work on.
    form_ = std::make_unique<MainUnit::TForm1>(*this);
    Build();
    form_->FormCreate();
    // Centres the client area, the frame not counted. A screen centre of (959, 539) and a 400 by
    // 300 window, whose own centre is (199, 149), give (760, 390).
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

TForm1Widget::~TForm1Widget() {
    form_.reset();  // FormDestroy: the port is closed while the widgets still exist
}

void TForm1Widget::Build() {
    // The id is the index, so the table's order does not matter for lookups. A timer's slot holds
    // null.
    for (const LayoutEntry& entry : MainUnit::kComponents) widgets_[static_cast<std::size_t>(entry.id)] = Make(entry);

    // Tab order as the table gives it.
    std::vector<const LayoutEntry*> order;
    // Entries with a negative order stay out of the chain; Make also takes the focus from them.
    for (const LayoutEntry& entry : MainUnit::kComponents)
        if (entry.tabOrder >= 0) order.push_back(&entry);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
    // Links neighbours in rising order: three widgets a, b, c give (a, b), then (b, c). Each call
    // places the second after the first, so the pairs must come in this sequence.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(Widget(order[i - 1]->id), Widget(order[i]->id));

    // A label's buddy takes the label's text as its accessible name, and
    // the tools learn which label names which box.
    for (const MainUnit::LabelledBy& pair : MainUnit::kLabelled)
        static_cast<QLabel*>(Widget(pair.label))->setBuddy(Widget(pair.control));
    // A drop-down list's name is its chosen item on Linux (the toolkit's and
    // the desktop's convention); what it chooses goes in its description.
    for (const MainUnit::AccessibleName& entry : MainUnit::kAccessibleNames) {
        Widget(entry.control)->setAccessibleName(Q(entry.name));
        Widget(entry.control)->setAccessibleDescription(Q(entry.name));
    }
    // Runs after the names, so a control in both tables ends up with this description.
    for (const MainUnit::AccessibleDescription& entry : MainUnit::kAccessibleDescriptions)
        Widget(entry.control)->setAccessibleDescription(Q(entry.text));
}

// The widgets are children of this window, which deletes them. A timer has no widget and returns
// early, because the shared settings at the end need one.
QWidget* TForm1Widget::Make(const LayoutEntry& entry) {
    QWidget* w = nullptr;
    switch (entry.kind) {
        case Kind::Timer: return nullptr;
        case Kind::Label: {
            auto* label = new QLabel(Q(entry.text), this);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case Kind::Line: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::NoFrame);
            // The line is the frame's own background in black, so its thickness is the entry's
            // width or height.
            line->setAutoFillBackground(true);
            QPalette p = line->palette();
            p.setColor(QPalette::Window, Qt::black);
            line->setPalette(p);
            w = line;
            break;
        }
        case Kind::SendBox: {
            auto* box = new SendBox(this, scrollback_);
            const Component id = entry.id;
            // The id is captured by value, as the handler runs long after Make has returned. The
            // box shows what key holds after KeyPress, and nothing for 0.
            box->onKey = [this, id](char key) {
                form_->KeyPress(id, key);
                return key;
            };
            box->onPaste = [this, id](const std::string& octets) { return form_->PasteIntoSendBox(id, octets); };
            w = box;
            break;
        }
        case Kind::ReceiveBox: w = new ReceiveBox(this, scrollback_); break;
        case Kind::Button: {
            auto* button = new QPushButton(Q(entry.text), this);
            // Enter presses a focused button as Space does, as on the Win32
            // face; the window is no dialog, so there is no default button
            // for Enter to go to instead.
            button->setAutoDefault(true);
            const Component id = entry.id;
            connect(button, &QPushButton::clicked, this, [this, id] { form_->Click(id); });
            w = button;
            break;
        }
        case Kind::ComboList: {
            auto* combo = new DropDownList(this);
            for (std::string_view item : entry.items) combo->addItem(Q(item));
            combo->setCurrentIndex(entry.itemIndex);
            const Component id = entry.id;
            combo->onOpen = [this, id] { form_->DropDown(id); };
            // Connected after the first index is set, so it runs for later choices. With combo as
            // the context the connection ends when the list does.
            connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { ShowChosenDescription(combo); });
            // The list opens with all its items in view, without scrolling.
            combo->setMaxVisibleItems(static_cast<int>(entry.items.size()));
            w = combo;
            break;
        }
        case Kind::Edit: {
            auto* edit = new NumberEdit(this);
            if (entry.maxLength > 0) edit->setMaxLength(entry.maxLength);
            const Component id = entry.id;
            // Here the result is just a yes or no: 0 swallows the key, and otherwise the field
            // handles the original key event.
            edit->onKey = [this, id](char key) {
                form_->KeyPress(id, key);
                return key;
            };
            w = edit;
            break;
        }
        case Kind::StatusLine: {
            auto* bar = new QStatusBar(this);
            bar->setSizeGripEnabled(false);
            // SetStatusText and StatusText use this label without a check, so the table needs a
            // status line entry.
            statusLabel_ = new QLabel(bar);
            bar->addWidget(statusLabel_, 1);
            w = bar;
            break;
        }
    }
    w->setObjectName(Q(entry.name));
    w->setGeometry(entry.left, entry.top, entry.width, entry.height);
    w->setEnabled(entry.enabled);
    if (entry.tabOrder < 0) w->setFocusPolicy(Qt::NoFocus);
    return w;
}

QString TForm1Widget::StatusText() const { return statusLabel_->text(); }

void TForm1Widget::SetEnabled(Component c, bool enabled) {
    if (QWidget* w = Widget(c)) w->setEnabled(enabled);
}

bool TForm1Widget::IsEnabled(Component c) const {
    // The timer has no widget; its state is asked of the form.
    if (c == Component::Timer1) return form_->Timer1->Enabled();
    const QWidget* w = Widget(c);
    // A widget also counts as disabled while the window around it is.
    return w && w->isEnabled();
}

void TForm1Widget::SetStatusText(std::string_view text) { statusLabel_->setText(Q(text)); }

int TForm1Widget::ItemIndex(Component c) const {
    const auto* combo = qobject_cast<const QComboBox*>(Widget(c));
    // -1 stands both for a list with nothing chosen and for a component that is no list.
    return combo ? combo->currentIndex() : -1;
}

void TForm1Widget::SetItemDescription(Component c, int index, std::string_view text) {
    auto* combo = qobject_cast<QComboBox*>(Widget(c));
    if (!combo || index < 0 || index >= combo->count()) return;
    combo->setItemData(index, Q(text), Qt::ToolTipRole);
    combo->setItemData(index, Q(text), Qt::AccessibleDescriptionRole);
    // The closed list's tooltip is a copy, and changing an item's data does not signal a new
    // index, so the copy is renewed here.
    if (index == combo->currentIndex()) ShowChosenDescription(combo);
}

std::string TForm1Widget::EditText(Component c) const {
    const auto* edit = qobject_cast<const QLineEdit*>(Widget(c));
    if (!edit) return {};
    // A text with any character that cannot be encoded comes back empty, just as an empty field
    // does.
    return MainUnit::EncodeText(edit->text().toStdU16String()).value_or(std::string());
}

void TForm1Widget::AppendReceived(Component c, const std::string& octets) {
    if (auto* box = dynamic_cast<ReceiveBox*>(Widget(c))) box->AppendOctets(octets);
}

void TForm1Widget::ClearText(Component c) {
    // Send boxes are TextBoxes and receive boxes a separate type, so both are tried; other
    // components are left alone.
    if (auto* box = dynamic_cast<TextBox*>(Widget(c))) box->ClearAll();
    if (auto* box = dynamic_cast<ReceiveBox*>(Widget(c))) box->ClearAll();
}

void TForm1Widget::ShowMessage(std::string_view text, std::string_view detail) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), Q(text), QMessageBox::Ok, this);
    if (!detail.empty()) box.setInformativeText(Q(detail));
    // Waits until the operator closes the box, but events are still handled meanwhile, so the form
    // can be called again before this returns.
    box.exec();
}

void TForm1Widget::ShowError(std::string_view message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), Q(message), QMessageBox::Ok, this);
    box.exec();
}

// Goes through closeEvent, so the form is asked here too and can still hold the window open.
void TForm1Widget::CloseWindow() { close(); }

void TForm1Widget::closeEvent(QCloseEvent* e) {
    if (form_->CloseRequested())
        e->accept();
    else
        e->ignore();  // closed once the running handler has finished
}

}  // namespace qtface
