#include "platform/Messages.h"

namespace platform {

std::string Tr(const char* english) { return english; }

std::string Tr(const char* english, std::initializer_list<std::string_view> args) {
    const std::string text = Tr(english);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace platform
