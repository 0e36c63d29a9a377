// A plain model of the receive buffer and the frame parser: the parser
// rescans from position 1 on every call, exactly as the algorithm is
// written, and a full buffer lets go of its oldest octets by the same rule
// as the link's. The link's parser remembers what it has already looked at;
// tests and the fuzz target run both side by side and demand the same
// results for every sequence of calls.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "tests/support/Oracle.h"

namespace rxref {

inline constexpr int kSize = 5000;
inline constexpr int kLongestFrame = 133;

struct Model {
    std::array<std::uint8_t, kSize> buffer{};  // position p is buffer[p - 1]
    int count = 0;
    bool okDropped = false;
    std::uint8_t frameDLCI = 0;
    std::uint8_t frameControl = 0;
    std::string frameData;

    std::uint8_t At(int p) const { return buffer[static_cast<std::size_t>(p - 1)]; }
    int Held() const { return std::min(count, kSize); }

    // The search from position 1, as the algorithm is written, but for a
    // flag followed by a flag, which is passed over. Returns the position of
    // the first acceptable frame or 0; stop is where the search ended.
    int Search(int& stop) const {
        const int held = Held();
        int start = 0;
        for (;;) {
            const int i = start + 1;
            stop = i;
            if (held < i + 3) return 0;
            int p = 0;
            for (int q = i; q <= held - 3; ++q)
                if (At(q) == 0xF9) {
                    p = q;
                    break;
                }
            if (p == 0) {
                stop = held - 2;
                return 0;
            }
            stop = p;
            if (At(p + 1) == 0xF9) {  // a flag followed by a flag is no frame
                start = p;
                continue;
            }
            const int n = At(p + 3) >> 1;
            if (p + n + 5 > held) return 0;
            if (testkit::OracleFcs(&buffer[static_cast<std::size_t>(p)], 3) != At(p + n + 4)) {
                start = p;
                continue;
            }
            return p;
        }
    }

    int lastEnd = 0;
    // The octet in front of position 1 was the closing flag of a frame.
    bool flagBehind = false;

    // A frame on that flag: address at position 1, reported only complete,
    // with a right FCS and a flag in its closing place; never waited for.
    bool FrameOnFlagBehind() {
        if (!flagBehind || Held() == 0) return false;
        if (At(1) == 0xF9) {
            flagBehind = false;
            return false;
        }
        if (Held() < 3) return false;
        const int n = At(3) >> 1;
        if (n + 5 > Held()) return false;
        if (testkit::OracleFcs(&buffer[0], 3) == At(n + 4) && At(n + 5) == 0xF9) return true;
        flagBehind = false;
        return false;
    }

    bool Parse() {
        int p = 0;  // 0: the flag behind position 1
        if (!FrameOnFlagBehind()) {
            int stop = 0;
            p = Search(stop);
            if (p == 0) return false;
        }
        const int n = At(p + 3) >> 1;
        lastEnd = p + n + 5;
        frameControl = At(p + 2) & 0xEF;
        frameDLCI = At(p + 1) >> 2;
        frameData.assign(reinterpret_cast<const char*>(&buffer[static_cast<std::size_t>(p + 3)]),
                         static_cast<std::size_t>(n));
        return true;
    }

    void Clear() {
        if (Held() > 0) flagBehind = lastEnd == Held() && At(Held()) == 0xF9;
        count = 0;
        buffer.fill(0);
        okDropped = false;
        lastEnd = 0;
    }

    // The reported frame and everything in front of it go; the rest moves up.
    void Consume() {
        const int end = std::min(lastEnd, Held());
        lastEnd = 0;
        if (end <= 0) return;
        flagBehind = At(end) == 0xF9;
        std::array<std::uint8_t, kSize> next{};
        for (int p = end + 1; p <= Held(); ++p) next[static_cast<std::size_t>(p - end - 1)] = At(p);
        count = Held() - end;
        buffer = next;
        okDropped = false;
    }

    void Store(std::uint8_t octet) {
        if (count < kSize) {
            buffer[static_cast<std::size_t>(count)] = octet;
            ++count;
            return;
        }
        int stop = 0;
        Search(stop);
        const int drop = std::min(stop - 1, kSize - kLongestFrame);
        if (drop <= 0) return;
        for (int p = 1; p <= drop; ++p)
            if (At(p) == 'O' && At(p + 1) == 'K') okDropped = true;
        flagBehind = false;
        std::array<std::uint8_t, kSize> next{};
        for (int p = drop + 1; p <= kSize; ++p) next[static_cast<std::size_t>(p - drop - 1)] = At(p);
        buffer = next;
        count = kSize - drop;
        buffer[static_cast<std::size_t>(count)] = octet;
        ++count;
    }

    bool FindOK() const {
        const int held = Held();
        if (held == 0) return false;
        if (okDropped) return true;
        for (int p = 1; p < held; ++p)
            if (At(p) == 'O' && At(p + 1) == 'K') return true;
        return false;
    }
};

}  // namespace rxref
