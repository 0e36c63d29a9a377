/*
 * Checks the hand-built golden frames against literal octets, then uses them to check the
 * simulator's encoder and decoder. The order matters for reading a failure: if the FrameGolden
 * tests break, the decoding cases stand on wrong input. The decoding cases form one table run
 * twice, once with the whole input in a single Feed and once octet by octet, so results must not
 * depend on how reads split the line. Two plain tests cover the length limit and Reset.
 */
#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "sim/FrameDecoder.h"

namespace {

using namespace golden;
using sim::Frame;
using sim::FrameDecoder;
using sim::Octets;

// The octets as they are documented for the program's line.
TEST(FrameGolden, MatchTheKnownOctets) {
    EXPECT_EQ(sabm_dlci0, (Octets{0xF9, 0x03, 0x3F, 0x01, 0x1C, 0xF9}));
    EXPECT_EQ(sabm_dlci1, (Octets{0xF9, 0x07, 0x3F, 0x01, 0xDE, 0xF9}));
    EXPECT_EQ(sabm_dlci2, (Octets{0xF9, 0x0B, 0x3F, 0x01, 0x59, 0xF9}));
    EXPECT_EQ(close_down, (Octets{0xF9, 0x03, 0xFF, 0x03, 0xC3, 0x03, 0xF9}));
    // DLCI 2 gives address 2 * 4 + 3 = 0x0B, and four info octets give length (4 << 1) | 1 = 0x09.
    EXPECT_EQ(Uih(2, "ath\r"), (Octets{0xF9, 0x0B, 0xFF, 0x09, 0x61, 0x74, 0x68, 0x0D, 0xAB, 0xF9}));
    EXPECT_EQ(Uih(1, "A"), (Octets{0xF9, 0x07, 0xFF, 0x03, 0x41, 0xC1, 0xF9}));
    EXPECT_EQ(ua_dlci0, (Octets{0xF9, 0x03, 0x73, 0x01, 0xD7, 0xF9}));
    EXPECT_EQ(ua_dlci1[4], 0x15);
}

// The simulator's encoder agrees with the frames built by hand, for UIH and
// for frames without info (where both FCS rules cover the header only).
TEST(FrameGolden, EncoderAgrees) {
    EXPECT_EQ(sim::EncodeFrame(0x03, 0x73), ua_dlci0);
    EXPECT_EQ(sim::EncodeFrame(0x07, 0x1F), dm_dlci1);
    EXPECT_EQ(sim::EncodeFrame(0x01, 0xEF, {0xC1, 0x01}), close_down_reply);
    EXPECT_EQ(sim::EncodeFrame(0x07, 0xFF, Text("A")), Uih(1, "A"));
    EXPECT_NE(sim::EncodeFrame(0x03, 0x73, {}, true), ua_dlci0);
    // One length octet holds seven bits of length: 127 becomes 0xFF, and 128 no longer fits.
    EXPECT_THROW(sim::EncodeFrame(0x07, 0xEF, Octets(128, 'x')), std::length_error);
}

// A UI frame's FCS covers its info too; a UIH frame's does not.
TEST(FrameGolden, FcsCoversInfoOnlyForNonUih) {
    // The texts are equally long, so the length octet in the header cannot account for a
    // difference.
    EXPECT_EQ(sim::FrameFcs(0x07, 0xEF, Text("abc")), sim::FrameFcs(0x07, 0xEF, Text("xyz")));
    EXPECT_NE(sim::FrameFcs(0x07, 0x03, Text("abc")), sim::FrameFcs(0x07, 0x03, Text("xyz")));
}

// Returns just the frames this call completed; a part frame stays in d for the next call.
std::vector<Frame> Decode(FrameDecoder& d, const Octets& in) {
    std::vector<Frame> out;
    d.Feed(in.data(), in.size(), out);
    return out;
}

Frame F(std::uint8_t address, std::uint8_t control, Octets info = {}) { return Frame{address, control, std::move(info)}; }

// Takes a copy, so the shared golden frame keeps its own FCS. The FCS sits just before the closing
// flag, so the frame needs at least two octets.
Octets WithFcs(Octets frame, std::uint8_t fcs) {
    frame[frame.size() - 2] = fcs;
    return frame;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct DecodeCase {
    const char* name;
    Octets input;
    std::vector<Frame> expected;
    // Left out, it still asserts that no candidate was counted as an FCS error.
    std::uint64_t badFcs = 0;
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, WholeInput) {
    FrameDecoder d;
    const auto& c = GetParam();
    EXPECT_EQ(Decode(d, c.input), c.expected);
    EXPECT_EQ(d.Statistics().badFcs, c.badFcs);
}

// The same input an octet at a time gives the same frames.
TEST_P(Decoding, OneOctetAtATime) {
    FrameDecoder d;
    const auto& c = GetParam();
    std::vector<Frame> out;
    for (std::uint8_t o : c.input) d.Feed(o, out);
    EXPECT_EQ(out, c.expected);
}

const Octets kNoise = Text("noise\x01\x02");

// In StrayFlagWithLongLength, length 0x07 claims three info octets, so the false candidate
// swallows 'x', 0xF9, 0x07, takes 0x3F as FCS and finds 0x01 where a flag should close it. The
// SABM must then be found inside octets already consumed, with badFcs still 0. FlagInsideInfo
// shows that the length, not the next 0xF9, decides where a frame ends.
INSTANTIATE_TEST_SUITE_P(
    FrameDecoder, Decoding,
    ::testing::Values(
        DecodeCase{"Sabm", sabm_dlci0, {F(0x03, 0x3F)}}, DecodeCase{"CloseDown", close_down, {F(0x03, 0xFF, {0xC3})}},
        DecodeCase{"TwoFramesInARow", Cat({sabm_dlci1, sabm_dlci2}), {F(0x07, 0x3F), F(0x0B, 0x3F)}},
        DecodeCase{"NoiseBetweenFrames", Cat({sabm_dlci1, kNoise, sabm_dlci2}), {F(0x07, 0x3F), F(0x0B, 0x3F)}},
        DecodeCase{"RepeatedFlagsAreFill",
                   Cat({{0xF9, 0xF9, 0xF9}, sabm_dlci1, {0xF9}, sabm_dlci2}),
                   {F(0x07, 0x3F), F(0x0B, 0x3F)}},
        // A stray flag and a plausible address in the noise: the broken-off
        // candidate is scanned again and the real frame behind it is found.
        DecodeCase{"StrayFlagInNoise", Cat({{0xF9, 0x41}, sabm_dlci2}), {F(0x0B, 0x3F)}},
        DecodeCase{"StrayFlagWithLongLength", Cat({{0xF9, 0x07, 0xEF, 0x07, 'x'}, sabm_dlci1}), {F(0x07, 0x3F)}},
        DecodeCase{"FlagInsideInfo", Uih(1, "\xF9\xF9"), {F(0x07, 0xFF, {0xF9, 0xF9})}},
        DecodeCase{"BadFcsDropped", Cat({WithFcs(sabm_dlci1, 0x00), sabm_dlci2}), {F(0x0B, 0x3F)}, 1},
        DecodeCase{"MissingClosingFlag",
                   Cat({Octets(sabm_dlci1.begin(), sabm_dlci1.end() - 1), {0x00}, sabm_dlci2}),
                   {F(0x0B, 0x3F)}},
        DecodeCase{"TwoOctetLengthRefused", Octets{0xF9, 0x07, 0xFF, 0x02, 0x00, 0x00, 0xF9}, {}},
        DecodeCase{"UnknownControlRefused", Build(0x07, 0x77), {}},
        DecodeCase{"TwoOctetAddressRefused", Build(0x06, 0x3F), {}},
        DecodeCase{"LongestFrame", Uih(1, std::string(127, 'z')), {F(0x07, 0xFF, Octets(127, 'z'))}},
        DecodeCase{"TextBeforeFrame", Cat({Text("AT+CMUX=0\r"), sabm_dlci0}), {F(0x03, 0x3F)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same decoder takes both frames, so refusing 32 octets must not spoil the 31 that follow.
TEST(FrameDecoder, DropsFramesLongerThanN1) {
    FrameDecoder d(31);
    EXPECT_TRUE(Decode(d, Uih(1, std::string(32, 'z'))).empty());
    EXPECT_EQ(Decode(d, Uih(1, std::string(31, 'z'))).size(), 1u);
}

TEST(FrameDecoder, ResetForgetsAPartFrame) {
    FrameDecoder d;
    Decode(d, Octets(sabm_dlci1.begin(), sabm_dlci1.begin() + 3));
    d.Reset();
    // Without the Reset these octets would complete the SABM. Their final 0xF9 may stay behind as
    // an opening flag, which the next frame's own flag must tolerate.
    EXPECT_TRUE(Decode(d, Octets(sabm_dlci1.begin() + 3, sabm_dlci1.end())).empty());
    EXPECT_EQ(Decode(d, sabm_dlci2).size(), 1u);
}

}  // namespace
