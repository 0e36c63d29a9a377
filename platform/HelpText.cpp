/*
 * Builds a help text by appending each paragraph and then each row to one string. Console text
 * goes through a greedy word wrapper that counts characters rather than bytes; box text keeps its
 * long lines. Nothing is kept between calls.
 */
#include "platform/HelpText.h"

#include <string_view>

namespace platform {

namespace {

constexpr std::size_t kWidth = 79;

// Characters on a terminal, not octets: the texts are UTF-8.
std::size_t Columns(std::string_view text) {
    std::size_t n = 0;
    // A UTF-8 continuation byte has the form 10xxxxxx and is skipped, so a two-byte Cyrillic
    // letter counts as 1.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Text broken into lines of at most kWidth columns, the first starting at
// column `first`, the others at `indent`.
std::string Wrapped(std::string_view text, std::size_t first, std::size_t indent) {
    std::string out, line;
    std::size_t at = 0, column = first;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(at, end - at);
        // The 1 is the joining space: at column 0, a line of 75 with a word of 3 makes 79 and
        // stays, a word of 4 moves down. A word too wide for any line overruns.
        if (!line.empty() && column + Columns(line) + 1 + Columns(word) > kWidth) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
            column = indent;
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

std::string HelpText(const std::vector<std::string>& paragraphs, const std::vector<HelpRow>& rows, HelpLayout layout,
                     std::size_t indent) {
    std::string out;
    for (const std::string& p : paragraphs)
        out += p.empty() ? "\n" : layout == HelpLayout::Console ? Wrapped(p, 0, 0) : p + "\n";
    for (const HelpRow& r : rows) {
        if (layout == HelpLayout::Box) {
            out += r.option + "\n    " + r.description + "\n";
            continue;
        }
        std::string left = "  " + r.option;
        // Needs room for one space before the description; otherwise the option gets its own line.
        // This also keeps the subtraction below from going under zero.
        if (Columns(left) + 1 > indent) {
            out += left + "\n";
            left.clear();
        }
        left.resize(left.size() + indent - Columns(left), ' ');
        out += left + Wrapped(r.description, indent, indent);
    }
    return out;
}

}  // namespace platform
