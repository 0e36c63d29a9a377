// What the window's logic asks of a face: the widgets themselves live there.
// Texts the logic hands over are UTF-8, except channel data, which is
// Windows-1251 octets exactly as they travel on the line.
#pragma once

#include <string>
#include <string_view>

#include "window/Layout.h"

namespace MainUnit {

class IFormView {
public:
    virtual ~IFormView() = default;

    virtual void SetEnabled(Component c, bool enabled) = 0;
    virtual bool IsEnabled(Component c) const = 0;
    virtual void SetStatusText(std::string_view text) = 0;
    // Chosen item of a drop-down list.
    virtual int ItemIndex(Component c) const = 0;
    // What an item of a drop-down list stands for, in a sentence: the item's
    // tooltip and what a screen reader says of it (its text stays as it is).
    virtual void SetItemDescription(Component c, int index, std::string_view text) = 0;
    // Text of a single-line edit, as Windows-1251 octets.
    virtual std::string EditText(Component c) const = 0;
    // Adds received octets at the end of a receive box.
    virtual void AppendReceived(Component c, const std::string& octets) = 0;
    virtual void ClearText(Component c) = 0;
    // A modal box with one text and an OK button; detail, when not empty, is
    // shown under it (the system's reason behind a failure).
    virtual void ShowMessage(std::string_view text, std::string_view detail) = 0;
    // The error box for errors no handler caught.
    virtual void ShowError(std::string_view message) = 0;
    // Closes the window, which ends the program.
    virtual void CloseWindow() = 0;
};

}  // namespace MainUnit
