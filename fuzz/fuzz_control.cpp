// Arbitrary info fields of a UIH frame on DLCI 0 through the control-message
// reader, checked against a plain reading of 27.010's rules written out bit
// by bit here: a type field and a length field each run to the octet whose
// EA bit is 1, the length's seven-bit groups least significant first, the
// value as long as the length says. Where the plain reading finds no message
// (a field whose EA never ends, a value cut short), the reading of the info
// ends. Also checked: each message read encodes to octets that read back as
// that message alone, and its answer is NSC exactly when its type has more
// than one octet or is unknown here, nothing for a response.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/frame/Control.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "control messages: %s\n", what);
    std::abort();
}

struct Plain {
    std::vector<std::uint8_t> type;  // all type octets
    std::vector<std::uint8_t> value;
};

// Lengths beyond what the fuzzer can give count as "too long" alike.
constexpr std::uint64_t kHuge = 1u << 20;

std::vector<Plain> PlainRead(const std::uint8_t* p, std::size_t n) {
    std::vector<Plain> out;
    std::size_t i = 0;
    while (i < n) {
        Plain m;
        do m.type.push_back(p[i]);
        while ((p[i++] & 1) == 0 && i < n);
        if ((m.type.back() & 1) == 0) break;
        if (i == n) {
            out.push_back(m);
            break;
        }
        std::uint64_t length = 0;
        int bit = 0;
        bool ended = false;
        while (i < n && !ended) {
            const std::uint8_t b = p[i++];
            for (int k = 1; k < 8; ++k, ++bit)
                if ((b >> k) & 1) length = bit < 40 ? length + (std::uint64_t{1} << bit) : kHuge;
            if (length > kHuge) length = kHuge;
            ended = (b & 1) != 0;
        }
        if (!ended || length > n - i) break;
        m.value.assign(p + i, p + i + length);
        i += length;
        out.push_back(m);
    }
    return out;
}

bool Known(std::uint8_t type) {
    using namespace frame::msg;
    return type == kMSC || type == kTest || type == kFCon || type == kFCoff || type == kPN;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto got = frame::ReadControlMessages(data, size);
    const auto want = PlainRead(data, size);
    Check(got.size() == want.size(), "a different number of messages than the plain reading");
    for (std::size_t k = 0; k < got.size(); ++k) {
        const frame::ControlMessage& m = got[k];
        const Plain& w = want[k];
        Check(m.type == (w.type[0] >> 2) && m.command == ((w.type[0] & 2) != 0), "type octet differs");
        Check(std::vector<std::uint8_t>(m.typeTail.begin(), m.typeTail.end()) ==
                  std::vector<std::uint8_t>(w.type.begin() + 1, w.type.end()),
              "type octets differ");
        Check(std::vector<std::uint8_t>(m.value.begin(), m.value.end()) == w.value, "value differs");

        const frame::Octets encoded = frame::EncodeControlMessage(m);
        const auto back = frame::ReadControlMessages(encoded);
        Check(back.size() == 1 && back[0] == m, "does not read back as encoded");

        const auto answer = frame::ResponseTo(m);
        if (!m.command) {
            Check(!answer, "a response answered");
        } else if (m.LongType() || !Known(m.type)) {
            Check(answer && answer->type == frame::msg::kNSC && !answer->command, "not answered with NSC");
            std::vector<std::uint8_t> named(answer->value.begin(), answer->value.end());
            std::vector<std::uint8_t> type = w.type;
            type[0] |= 2;
            Check(named == type, "NSC names another type");
        } else {
            Check(answer && answer->type == m.type && !answer->command && answer->value == m.value,
                  "not answered in kind");
        }
    }
    return 0;
}
