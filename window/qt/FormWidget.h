// The Qt face of the window: builds the widgets from the layout table,
// implements the view the logic talks to, and forwards every event to the
// logic's single entry points.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "window/BoxText.h"
#include "window/MainUnit.h"

class QLabel;

namespace qtface {

class TForm1Widget : public QWidget, public MainUnit::IFormView {
public:
    // scrollback: the lines each channel box keeps.
    explicit TForm1Widget(QWidget* parent = nullptr, std::size_t scrollback = MainUnit::BoxText::kDefaultMaxLines);
    ~TForm1Widget() override;

    MainUnit::TForm1& Form() { return *form_; }
    QWidget* Widget(MainUnit::Component c) const { return widgets_[static_cast<std::size_t>(c)]; }
    QString StatusText() const;

    // IFormView
    void SetEnabled(MainUnit::Component c, bool enabled) override;
    bool IsEnabled(MainUnit::Component c) const override;
    void SetStatusText(std::string_view text) override;
    int ItemIndex(MainUnit::Component c) const override;
    void SetItemDescription(MainUnit::Component c, int index, std::string_view text) override;
    std::string EditText(MainUnit::Component c) const override;
    void AppendReceived(MainUnit::Component c, const std::string& octets) override;
    void ClearText(MainUnit::Component c) override;
    void ShowMessage(std::string_view text, std::string_view detail) override;
    void ShowError(std::string_view message) override;
    void CloseWindow() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Build();
    QWidget* Make(const MainUnit::LayoutEntry& entry);

    std::array<QWidget*, MainUnit::kComponentCount> widgets_{};
    std::size_t scrollback_;
    QLabel* statusLabel_ = nullptr;
    std::unique_ptr<MainUnit::TForm1> form_;
};

// The window's font: the bitmap "MS Sans Serif" clone when it is installed,
// otherwise Liberation Sans at 8 points.
QFont WindowFont();

}  // namespace qtface
