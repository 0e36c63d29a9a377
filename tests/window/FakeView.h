// A view that records what the window's logic does to it, for tests of the
// logic without any toolkit.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "window/FormView.h"
#include "window/Layout.h"

namespace testing_window {

// Keeps the form's state in public fields instead of controls. Calls from the logic overwrite a
// last value or add to a record, while its queries are answered from fields the test can set
// beforehand. A test then reads the same fields to check the outcome.
class FakeView : public MainUnit::IFormView {
public:
    struct Box {
        std::string text, detail;
    };

    FakeView() {
        for (const auto& entry : MainUnit::kComponents) enabled[entry.id] = entry.enabled;
    }

    void SetEnabled(MainUnit::Component c, bool e) override { enabled[c] = e; }
    // Throws std::out_of_range for a component that is neither in kComponents nor was ever passed
    // to SetEnabled.
    bool IsEnabled(MainUnit::Component c) const override { return enabled.at(c); }
    void SetStatusText(std::string_view t) override { status = t; }
    // Any component other than NoCom gets the speed index.
    int ItemIndex(MainUnit::Component c) const override { return c == MainUnit::Component::NoCom ? port : speed; }
    void SetItemDescription(MainUnit::Component c, int index, std::string_view text) override {
        if (c == MainUnit::Component::NoCom) portDescriptions[index] = text;
    }
    std::string EditText(MainUnit::Component) const override { return number; }
    void AppendReceived(MainUnit::Component c, const std::string& octets) override { received[c] += octets; }
    void ClearText(MainUnit::Component c) override {
        received[c].clear();
        // Logged even if the text was already empty, so repeated clears show up as repeated
        // entries, in call order.
        cleared.push_back(c);
    }
    void ShowMessage(std::string_view t, std::string_view d) override {
        messages.push_back({std::string(t), std::string(d)});
        // Runs after the box is recorded, so the hook finds it in messages.back().
        if (onMessage) onMessage();
    }
    void ShowError(std::string_view m) override { errors.emplace_back(m); }
    void CloseWindow() override { ++closes; }

    std::map<MainUnit::Component, bool> enabled;
    std::string status;
    int port = 0;
    int speed = 8;
    std::string number;
    std::map<int, std::string> portDescriptions;  // NoCom's items
    std::map<MainUnit::Component, std::string> received;
    std::vector<MainUnit::Component> cleared;
    std::vector<Box> messages;
    std::vector<std::string> errors;
    int closes = 0;
    std::function<void()> onMessage;
};

}  // namespace testing_window
