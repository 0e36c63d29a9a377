// What each receiver takes of a frame standing in its buffer: the decoder's
// full rules against the link buffer's looser ones, frame by frame. The
// frames are built with the bit-by-bit check sequence, not the library's.
#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "link/frame/Acceptance.h"

namespace {

using frame::Verdict;
using golden::Octets;

// The FCS of a frame whose check covers its info as well as the header.
Octets OverInfo(std::uint8_t address, std::uint8_t control, const std::string& info) {
    Octets f = golden::Frame(address, control, info);
    f[f.size() - 2] = testkit::OracleFcs(&f[1], 3 + info.size());
    return f;
}
Octets With(Octets f, std::size_t index, std::uint8_t value) {
    f[index] = value;
    return f;
}

Verdict Examine(const Octets& f, const frame::Acceptance& rules) {
    // From the address on: the opening flag is the caller's to have found.
    return frame::Examine(f.data() + 1, f.size() - 1, rules);
}

TEST(Acceptance, CompleteFramesByEachRules) {
    const Octets ua = golden::Frame(0x03, 0x73, "");
    const struct {
        const char* name;
        Octets frame;
        Verdict strict, buffer, behindSharedFlag;
    } cases[] = {
        {"UA", ua, Verdict::Taken, Verdict::Taken, Verdict::Taken},
        {"UIH with info", golden::Uih(1, "ABC"), Verdict::Taken, Verdict::Taken, Verdict::Taken},
        {"wrong FCS", With(ua, 4, 0xD8), Verdict::Refused, Verdict::Refused, Verdict::Refused},
        {"no flag in the closing place", With(ua, 5, 0x00), Verdict::Refused, Verdict::Taken, Verdict::Refused},
        {"address without EA", golden::Frame(0x06, 0x73, ""), Verdict::Refused, Verdict::Taken, Verdict::Taken},
        {"length without EA",
         With(With(ua, 3, 0x00), 4, testkit::OracleFcs(std::array<std::uint8_t, 3>{0x03, 0x73, 0x00}.data(), 3)),
         Verdict::Refused, Verdict::Taken, Verdict::Taken},
        {"UI checked over its info", OverInfo(0x07, 0x03, "xy"), Verdict::Taken, Verdict::Refused, Verdict::Refused},
        {"UI checked over its header only", golden::Frame(0x07, 0x03, "xy"), Verdict::Refused, Verdict::Taken,
         Verdict::Taken},
        {"UIH checked over its header only", golden::Frame(0x07, 0xEF, "xy"), Verdict::Taken, Verdict::Taken,
         Verdict::Taken},
        {"a flag where the address belongs", Octets{0xF9, 0xF9, 0x03, 0x73, 0x01, 0xD7, 0xF9}, Verdict::Refused,
         Verdict::Refused, Verdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Examine(c.frame, frame::Acceptance{}), c.strict);
        EXPECT_EQ(Examine(c.frame, frame::kBufferRules), c.buffer);
        EXPECT_EQ(Examine(c.frame, frame::kBufferRulesBehindSharedFlag), c.behindSharedFlag);
    }
}

// Complete means the closing place is held, whatever stands there; octets
// behind it change nothing.
TEST(Acceptance, IncompleteUntilTheClosingPlaceIsHeld) {
    const Octets uih = golden::Uih(2, "hello");
    for (const frame::Acceptance& rules : {frame::Acceptance{}, frame::kBufferRules, frame::kBufferRulesBehindSharedFlag}) {
        for (std::size_t held = 0; held < uih.size() - 1; ++held)
            EXPECT_EQ(frame::Examine(uih.data() + 1, held, rules), Verdict::Incomplete) << held;
        EXPECT_EQ(frame::Examine(uih.data() + 1, uih.size() - 1, rules), Verdict::Taken);
        const Octets more = golden::Cat({uih, golden::Text("tail")});
        EXPECT_EQ(frame::Examine(more.data() + 1, more.size() - 1, rules), Verdict::Taken);
    }
    // A flag where the address belongs is no frame however little is held.
    const std::uint8_t flag = 0xF9;
    EXPECT_EQ(frame::Examine(&flag, 1, frame::kBufferRules), Verdict::Refused);
}

}  // namespace
