// A program's --help laid out from its parts, whatever language they are in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct HelpRow {
    std::string option;       // "--com1 <path>"
    std::string description;  // one paragraph
};

// Console: paragraphs and descriptions wrapped at 79 columns, the options in
// a column of `indent` beside them. Box: for a message box, whose font is
// proportional and which wraps lines itself, so there are no columns to
// keep: each option on a line of its own, its description under it.
enum class HelpLayout { Console, Box };

// An empty paragraph is a blank line.
std::string HelpText(const std::vector<std::string>& paragraphs, const std::vector<HelpRow>& rows, HelpLayout layout,
                     std::size_t indent);

}  // namespace platform
