// What the operator did and was shown, for whoever tells the story of a
// session (the trace). The window's logic tells it at the two places every
// event passes once: the entry points the face calls, and the boxes shown
// through the view. Nobody listens unless a witness is set.
#pragma once

#include <string>
#include <string_view>

#include "window/FormView.h"

namespace MainUnit {

class IOperatorWitness {
public:
    virtual ~IOperatorWitness() = default;
    virtual void Clicked(Component c) = 0;
    // The key as its Windows-1251 octet, before the handler may swallow it.
    virtual void Typed(Component c, char key) = 0;
    virtual void Pasted(Component c, const std::string& octets) = 0;
    virtual void CloseAsked() = 0;
    virtual void MessageShown(std::string_view text, std::string_view detail) = 0;
    virtual void ErrorShown(std::string_view message) = 0;
};

// The one witness, or nullptr; the caller keeps it alive while it is set.
void SetOperatorWitness(IOperatorWitness* witness);
IOperatorWitness* OperatorWitness();

// The face seen through the logic: every call goes to the face; the boxes
// are told to the witness first.
class WitnessedView final : public IFormView {
public:
    explicit WitnessedView(IFormView& face) : face_(face) {}

    void SetEnabled(Component c, bool enabled) override { face_.SetEnabled(c, enabled); }
    bool IsEnabled(Component c) const override { return face_.IsEnabled(c); }
    void SetStatusText(std::string_view text) override { face_.SetStatusText(text); }
    int ItemIndex(Component c) const override { return face_.ItemIndex(c); }
    void SetItemDescription(Component c, int index, std::string_view text) override {
        face_.SetItemDescription(c, index, text);
    }
    std::string EditText(Component c) const override { return face_.EditText(c); }
    void AppendReceived(Component c, const std::string& octets) override { face_.AppendReceived(c, octets); }
    void ClearText(Component c) override { face_.ClearText(c); }
    void ShowMessage(std::string_view text, std::string_view detail) override {
        if (IOperatorWitness* w = OperatorWitness()) w->MessageShown(text, detail);
        face_.ShowMessage(text, detail);
    }
    void ShowError(std::string_view message) override {
        if (IOperatorWitness* w = OperatorWitness()) w->ErrorShown(message);
        face_.ShowError(message);
    }
    void CloseWindow() override { face_.CloseWindow(); }

private:
    IFormView& face_;
};

}  // namespace MainUnit
