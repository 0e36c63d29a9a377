#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "LinkOnPty.h"
#include "link/SubUnit.h"
#include "platform/Ui.h"

namespace {

using golden::Octets;

using golden::Cat;
using golden::Text;
Octets Repeat(const Octets& o, std::size_t times) {
    Octets all;
    for (std::size_t i = 0; i < times; ++i) all.insert(all.end(), o.begin(), o.end());
    return all;
}
Octets Head(const Octets& o, std::size_t count) { return Octets(o.begin(), o.begin() + static_cast<long>(count)); }
Octets WithOctet(Octets o, std::size_t index, std::uint8_t value) {
    o[index] = value;
    return o;
}

void Hold(const Octets& octets) {
    SubUnit::ClearRxBuffer();
    for (const auto b : octets) SubUnit::StoreReceivedOctet(b);
}

// Receives octet by octet as the receive tick does: parse after each octet,
// clear after each accepted frame. Returns the frames in the order reported.
struct Reported {
    std::uint8_t dlci;
    std::uint8_t control;
    std::string data;
    bool operator==(const Reported&) const = default;
};
std::vector<Reported> ReceiveLikeTheTick(const Octets& octets, std::size_t* maxHeld = nullptr) {
    std::vector<Reported> got;
    for (const auto b : octets) {
        SubUnit::StoreReceivedOctet(b);
        if (maxHeld) *maxHeld = std::max<std::size_t>(*maxHeld, SubUnit::RxCount);
        if (SubUnit::ParseFrame()) {
            got.push_back({SubUnit::FrameDLCI, SubUnit::FrameControl, SubUnit::FrameData});
            SubUnit::ClearRxBuffer();
        }
    }
    return got;
}

class Parser : public ::testing::Test {
protected:
    void SetUp() override { SubUnit::ClearRxBuffer(); }
    void TearDown() override { SubUnit::ClearRxBuffer(); }
};

struct ParseCase {
    const char* name;
    Octets held;
    std::optional<Reported> expected;
};

const Octets kUiAbc = golden::uih_dlci1_ABC;
const Octets kUa = golden::ua_dlci0;
const Octets kBadUa = WithOctet(golden::ua_dlci0, 4, 0xD8);  // wrong FCS
const Octets kUih2Ok = golden::Frame(0x0B, 0xEF, "\r\nOK\r\n");

TEST_F(Parser, HeldOctetsGiveTheFirstAcceptableFrame) {
    const ParseCase cases[] = {
        {"nothing held", {}, std::nullopt},
        {"UA", kUa, Reported{0, 0x63, ""}},
        {"UA without its closing flag", Head(kUa, 5), std::nullopt},
        {"text then UIH", Cat({Text("OK\r\n"), kUiAbc}), Reported{1, 0xEF, "ABC"}},
        {"modem's reply to AT+CMUX=0 then UA", Cat({Text("AT+CMUX=0\r\r\nOK\r\n"), kUa}), Reported{0, 0x63, ""}},
        {"wrong FCS, then a correct frame and enough behind it", Cat({kBadUa, kUa, Octets(60, '.')}), Reported{0, 0x63, ""}},
        // The bad frame's closing flag stands right before the next frame's
        // opening flag: a flag followed by a flag starts no frame.
        {"wrong FCS, then a short correct frame and nothing more", Cat({kBadUa, kUa}), Reported{0, 0x63, ""}},
        {"flags between frames", Cat({Octets(3, 0xF9), kUa}), Reported{0, 0x63, ""}},
        // Only a flag followed by a flag is passed over: the last flag of a
        // run still starts a (here false, incomplete) frame.
        {"a flag run ending in a false frame", Cat({Octets{0xF9, 0xF9, 0xFF, 0xFF}, golden::uih_dlci1_A}), std::nullopt},
        {"wrong FCS and no flag at its closing position, then a correct frame", Cat({WithOctet(kBadUa, 5, 0x00), kUiAbc}),
         Reported{1, 0xEF, "ABC"}},
        {"two frames: the first", Cat({kUiAbc, kUa}), Reported{1, 0xEF, "ABC"}},
        {"closing flag value not examined", WithOctet(kUa, 5, 0x00), Reported{0, 0x63, ""}},
        {"P/F bit cleared from UIH", golden::uih_dlci1_A, Reported{1, 0xEF, "A"}},
        {"UIH on DLCI 2 with CR LF", kUih2Ok, Reported{2, 0xEF, "\r\nOK\r\n"}},
        {"address C/R bit 0", golden::Frame(0x09, 0xEF, "x"), Reported{2, 0xEF, "x"}},
        {"DLCI 63", golden::Frame(0xFF, 0xEF, ""), Reported{63, 0xEF, ""}},
        {"length EA bit not examined",
         [] {
             const std::uint8_t h[3] = {0x07, 0xEF, 0x06};
             return Octets{0xF9, 0x07, 0xEF, 0x06, 'a', 'b', 'c', testkit::OracleFcs(h, 3), 0xF9};
         }(),
         Reported{1, 0xEF, "abc"}},
        {"info holding flags and zeros", golden::Frame(0x07, 0xEF, std::string("\xF9\x00\xF9", 3)),
         Reported{1, 0xEF, std::string("\xF9\x00\xF9", 3)}},
        {"flag with its length octet not yet held", Text("xyz\xF9\x03"), std::nullopt},
        {"length claims more than is held", Cat({Octets{0xF9, 0x07, 0xEF, 0xFF}, Text("0123456789")}), std::nullopt},
        {"incomplete frame stops the search", Cat({Octets{0xF9, 0x07, 0xEF, 0x21}, kUa}), std::nullopt},
        {"frame whose length ends early, then a correct one", Cat({Octets{0xF9, 0x07, 0xEF, 0x03, 'A'}, kUa}),
         Reported{0, 0x63, ""}},
        {"wrong FCS resumes just behind its flag: frame inside the bad one",
         Cat({Octets{0xF9, 0x07, 0xEF, 0x0D}, kUa, Octets{0, 0}}), Reported{0, 0x63, ""}},
        {"frame ending at the last held octet", Cat({Text("noise"), kUiAbc}), Reported{1, 0xEF, "ABC"}},
        {"only flags", Octets(20, 0xF9), std::nullopt},
    };
    for (const auto& c : cases) {
        Hold(c.held);
        const auto before = SubUnit::RxBuffer;
        const auto count = SubUnit::RxCount;
        const bool ok = SubUnit::ParseFrame();
        EXPECT_EQ(ok, c.expected.has_value()) << c.name;
        if (ok && c.expected) {
            EXPECT_EQ((Reported{SubUnit::FrameDLCI, SubUnit::FrameControl, SubUnit::FrameData}), *c.expected) << c.name;
        }
        EXPECT_EQ(SubUnit::RxCount, count) << c.name << ": the parser changed the count";
        EXPECT_TRUE(SubUnit::RxBuffer == before) << c.name << ": the parser changed the buffer";
        EXPECT_EQ(SubUnit::ParseFrame(), ok) << c.name << ": a second parse differs";
    }
}

TEST_F(Parser, FailedParseLeavesTheLastFrameAsItWas) {
    Hold(kUiAbc);
    ASSERT_TRUE(SubUnit::ParseFrame());
    Hold(kBadUa);
    EXPECT_FALSE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameDLCI, 1);
    EXPECT_EQ(SubUnit::FrameControl, 0xEF);
    EXPECT_EQ(SubUnit::FrameData, "ABC");
}

TEST_F(Parser, ClearEmptiesEverything) {
    Hold(Cat({Text("OK"), kUa}));
    ASSERT_TRUE(SubUnit::FindOK());
    ASSERT_TRUE(SubUnit::ParseFrame());
    SubUnit::ClearRxBuffer();
    EXPECT_EQ(SubUnit::RxCount, 0);
    for (const auto b : SubUnit::RxBuffer) ASSERT_EQ(b, 0);
    EXPECT_FALSE(SubUnit::FindOK());
    EXPECT_FALSE(SubUnit::ParseFrame());
}

TEST_F(Parser, FindOK) {
    const struct {
        const char* name;
        Octets held;
        bool ok;
    } cases[] = {
        {"nothing held", {}, false},
        {"AT echo and OK", Text("AT\r\r\nOK\r\n"), true},
        {"OK at the very end", Text("\r\nOK"), true},
        {"OK at the very start", Text("OK"), true},
        {"O and K apart", Text("O\r\nK"), false},
        {"lower case", Text("ok"), false},
        {"ERROR", Text("\r\nERROR\r\n"), false},
        {"a lone O", Text("O"), false},
    };
    for (const auto& c : cases) {
        Hold(c.held);
        EXPECT_EQ(SubUnit::FindOK(), c.ok) << c.name;
    }
}

TEST_F(Parser, TheTickReportsEveryFrameAsItsLastOctetArrives) {
    const Octets stream =
        Cat({Text("\r\nRING\r\n"), kUih2Ok, golden::uih_dlci1_A, Text("junk"), golden::Frame(0x07, 0xEF, ""), kUa});
    const std::vector<Reported> expected = {{2, 0xEF, "\r\nOK\r\n"}, {1, 0xEF, "A"}, {1, 0xEF, ""}, {0, 0x63, ""}};
    EXPECT_EQ(ReceiveLikeTheTick(stream), expected);
}

// Behind a frame with a wrong FCS the search stops at that frame's closing
// flag, which claims the next frame's control octet (0xFF: 127) as its
// length; the next frame is reported once that false frame is complete.
// A frame right behind one with a wrong FCS is reported as soon as its own
// closing flag is held: the bad frame's closing flag is not taken for the
// start of a frame that would claim the next control octet as its length.
TEST_F(Parser, FrameBehindAWrongFcsIsReportedAtOnce) {
    Octets stream = Cat({kBadUa, golden::uih_dlci1_A});
    std::size_t reportedAt = 0;
    for (std::size_t k = 0; k < 200 && reportedAt == 0; ++k) {
        SubUnit::StoreReceivedOctet(k < stream.size() ? stream[k] : '.');
        if (SubUnit::ParseFrame()) reportedAt = SubUnit::RxCount;
    }
    EXPECT_EQ(reportedAt, stream.size());
    EXPECT_EQ(SubUnit::FrameData, "A");
}

// The receive tick takes an accepted frame and what stands before it out of
// the buffer, keeping frames that completed behind it meanwhile.
TEST_F(Parser, ConsumingAFrameKeepsTheOctetsBehindIt) {
    // A stray flag claiming a long frame holds the search until its false
    // frame is complete; the two real frames complete meanwhile.
    const Octets stray = {0xF9, 0x07, 0xEF, 0x41};  // claims 32 info octets
    const Octets stream = Cat({stray, kUiAbc, kUih2Ok});
    for (auto b : stream) SubUnit::StoreReceivedOctet(b);
    for (int k = 0; k < 40 && !SubUnit::ParseFrame(); ++k) SubUnit::StoreReceivedOctet('.');
    ASSERT_EQ(SubUnit::FrameData, "ABC");
    SubUnit::ConsumeFrame();
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameDLCI, 2);
    EXPECT_EQ(SubUnit::FrameData, "\r\nOK\r\n");
    SubUnit::ConsumeFrame();
    EXPECT_FALSE(SubUnit::ParseFrame());
    for (std::size_t p = SubUnit::RxCount; p < SubUnit::RxBufferSize; ++p) ASSERT_EQ(SubUnit::RxBuffer[p], 0);
    const std::uint16_t held = SubUnit::RxCount;
    SubUnit::ConsumeFrame();  // nothing reported since: nothing changes
    EXPECT_EQ(SubUnit::RxCount, held);
}

// However octets leave the buffer, every position behind the held ones is 0
// afterwards, as after ClearRxBuffer: also where octets were held that the
// caller no longer counts.
TEST_F(Parser, OctetsTakenOutLeaveOnlyZerosBehind) {
    auto clock = platform::Clock::time_point(std::chrono::hours(1));
    platform::SetClockHook([&clock] { return clock; });
    const Octets stray = {0xF9, 0x07, 0xEF, 0x41};  // claims 32 info octets
    const struct {
        const char* name;
        std::function<void()> takeOut;
    } cases[] = {
        {"a frame consumed, octets behind it",
         [] {
             Hold(Cat({kUiAbc, Text("tail")}));
             ASSERT_TRUE(SubUnit::ParseFrame());
             SubUnit::ConsumeFrame();
             EXPECT_EQ(SubUnit::RxCount, 4);
         }},
        {"a frame consumed from a buffer filled again, shorter",
         [] {
             Hold(Cat({kUiAbc, Text("a long tail of octets")}));
             ASSERT_TRUE(SubUnit::ParseFrame());
             Hold(Cat({kUiAbc, Text("a ")}));
             ASSERT_TRUE(SubUnit::ParseFrame());
             SubUnit::ConsumeFrame();
             EXPECT_EQ(SubUnit::RxCount, 2);
         }},
        {"a full buffer lets go of its oldest octets",
         [] {
             Hold(Repeat(Text("noise "), 900));  // 5400 octets
             EXPECT_LT(SubUnit::RxCount, SubUnit::RxBufferSize);
         }},
        {"a stalled header dropped on a quiet line",
         [&clock, &stray] {
             Hold(Cat({Text("noise"), stray, kUiAbc}));
             clock += std::chrono::seconds(10);
             ASSERT_TRUE(SubUnit::DropStalledFrameAt(115200, 666));
             ASSERT_TRUE(SubUnit::ParseFrame());
             SubUnit::ConsumeFrame();
             EXPECT_EQ(SubUnit::RxCount, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.takeOut();
        for (std::size_t p = SubUnit::RxCount; p < SubUnit::RxBufferSize; ++p) ASSERT_EQ(SubUnit::RxBuffer[p], 0) << p;
    }
    platform::SetClockHook(nullptr);
}

// ---- Frames that share a flag ---------------------------------------------------

Octets NoOpeningFlag(const Octets& f) { return Octets(f.begin() + 1, f.end()); }

// Reads like a command that collects its answer: everything is held first,
// then every frame is taken out in turn.
std::vector<Reported> CollectThenTake(const Octets& octets) {
    std::vector<Reported> got;
    for (const auto b : octets) SubUnit::StoreReceivedOctet(b);
    while (SubUnit::ParseFrame()) {
        got.push_back({SubUnit::FrameDLCI, SubUnit::FrameControl, SubUnit::FrameData});
        SubUnit::ConsumeFrame();
    }
    return got;
}

// Stations may close one frame and open the next with a single flag. Each
// line is received in two reads split at every place (collected, then taken
// out, as the commands do), and octet by octet as the tick does, with the
// frames taken out either way the link offers (consumed, or the whole buffer
// cleared behind a frame that ends it).
TEST_F(Parser, FramesSharingAFlagAreEachReportedOnceInOrder) {
    const Reported abc{1, 0xEF, "ABC"}, ok2{2, 0xEF, "\r\nOK\r\n"}, ua{0, 0x63, ""}, a{1, 0xEF, "A"};
    const struct {
        const char* name;
        Octets line;
        std::vector<Reported> expected;
    } cases[] = {
        {"two frames on one flag", Cat({kUiAbc, NoOpeningFlag(kUih2Ok)}), {abc, ok2}},
        {"three frames, two shared flags", Cat({kUa, NoOpeningFlag(kUiAbc), NoOpeningFlag(kUih2Ok)}), {ua, abc, ok2}},
        {"doubled flags between frames", Cat({kUiAbc, kUih2Ok}), {abc, ok2}},
        {"a run of flags between frames", Cat({kUiAbc, Octets(3, 0xF9), kUih2Ok}), {abc, ok2}},
        {"noise behind a frame, then a frame of its own", Cat({kUiAbc, Text("xyz"), kUih2Ok}), {abc, ok2}},
        {"noise behind a frame that looks like a header", Cat({kUiAbc, Octets{0x07, 0xEF, 0x41}, kUih2Ok}), {abc, ok2}},
        {"a wrong FCS behind a shared flag, then a frame of its own",
         Cat({kUiAbc, NoOpeningFlag(kBadUa), golden::uih_dlci1_A}),
         {abc, a}},
        {"a shared frame, then text", Cat({kUa, NoOpeningFlag(kUiAbc), Text("OK\r\n")}), {ua, abc}},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.line.size(); ++cut) {
            SubUnit::ClearRxBuffer();
            std::vector<Reported> got = CollectThenTake(Octets(c.line.begin(), c.line.begin() + static_cast<long>(cut)));
            const std::vector<Reported> rest =
                CollectThenTake(Octets(c.line.begin() + static_cast<long>(cut), c.line.end()));
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(got, c.expected) << c.name << ", split at " << cut;
        }
        SubUnit::ClearRxBuffer();
        EXPECT_EQ(ReceiveLikeTheTick(c.line), c.expected) << c.name << ", octet by octet, cleared behind each";
        SubUnit::ClearRxBuffer();
        std::vector<Reported> tick;
        for (const auto b : c.line) {
            const auto got = CollectThenTake({b});
            tick.insert(tick.end(), got.begin(), got.end());
        }
        EXPECT_EQ(tick, c.expected) << c.name << ", octet by octet, consumed";
    }
}

// A frame on a shared flag is shown the moment its closing flag is held, and
// one still arriving is never cut; while it is incomplete, a frame with a
// flag of its own is not held back by it.
TEST_F(Parser, AFrameOnASharedFlagIsShownOnceCompleteAndHoldsNothingBack) {
    CollectThenTake(kUa);
    const Octets next = NoOpeningFlag(golden::Frame(0x07, 0xEF, std::string(100, 'x')));
    for (std::size_t k = 0; k + 1 < next.size(); ++k) {
        SubUnit::StoreReceivedOctet(next[k]);
        ASSERT_FALSE(SubUnit::ParseFrame()) << "reported at octet " << k;
    }
    SubUnit::StoreReceivedOctet(next.back());
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameData, std::string(100, 'x'));

    SubUnit::ClearRxBuffer();
    CollectThenTake(kUa);
    // The octets behind the UA claim a long frame; the UA's own flag is all
    // they have. The frame that follows with its own flag is not kept waiting.
    EXPECT_EQ(CollectThenTake(Cat({Octets{0x07, 0xEF, 0x41, 'n'}, kUiAbc})), (std::vector<Reported>{{1, 0xEF, "ABC"}}));
}

// A flag left from an earlier frame opens nothing once the buffer was
// cleared with other octets in it, or the port was closed.
TEST_F(Parser, TheFlagBehindIsForgottenWhenItNoLongerStandsThere) {
    CollectThenTake(Cat({kUa, Text("OK")}));
    SubUnit::ClearRxBuffer();
    EXPECT_EQ(CollectThenTake(NoOpeningFlag(kUiAbc)), std::vector<Reported>{});
    SubUnit::ClearRxBuffer();
    CollectThenTake(kUa);
    SubUnit::CloseModemPort();
    EXPECT_EQ(CollectThenTake(NoOpeningFlag(kUiAbc)), std::vector<Reported>{});
}

// ---- A full buffer ------------------------------------------------------------

Octets Noise(std::size_t count) {
    Octets o;
    std::uint32_t x = 0x2545F491;
    while (o.size() < count) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        o.push_back(static_cast<std::uint8_t>(x));
    }
    return o;
}

TEST_F(Parser, ReceptionRecoversAfterNoiseFillsTheBuffer) {
    const Octets good = golden::Frame(0x07, 0xEF, "hello");
    const struct {
        const char* name;
        Octets noise;
    } cases[] = {
        {"random octets", Noise(6000)},
        {"text without frames", Repeat(Text("AT+CMUX=0\r\nERROR\r\n"), 400)},
        {"frames with a wrong FCS", Repeat(kBadUa, 1000)},
        {"long frames with a wrong FCS", Repeat(WithOctet(golden::Frame(0x07, 0xEF, std::string(127, 'z')), 131, 0x00), 50)},
        {"frames with a wrong FCS, then text", Cat({Repeat(kBadUa, 1000), Text("\r\nNO CARRIER\r\n")})},
        {"only flags", Octets(6000, 0xF9)},
        {"zeros", Octets(6000, 0x00)},
        {"just enough to fill it", Octets(5000, 'x')},
        {"one less than full", Octets(4999, 'x')},
        {"twenty buffers of text", Repeat(Text("0123456789"), 10000)},
    };
    for (const auto& c : cases) {
        SubUnit::ClearRxBuffer();
        std::size_t maxHeld = 0;
        ReceiveLikeTheTick(c.noise, &maxHeld);
        EXPECT_LE(maxHeld, SubUnit::RxBufferSize) << c.name;
        // The frame, then the line carries on (idle text): the frame is
        // reported, at its closing flag when no flag of the noise is near.
        std::size_t reportedAt = 0;
        std::vector<Reported> got;
        const Octets after = Cat({good, Octets(140, '.')});
        for (std::size_t k = 0; k < after.size(); ++k) {
            const auto one = ReceiveLikeTheTick(Octets{after[k]});
            if (!one.empty() && got.empty()) reportedAt = k + 1;
            got.insert(got.end(), one.begin(), one.end());
        }
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], (Reported{1, 0xEF, "hello"})) << c.name;
        const bool flagNearEnd = std::find(c.noise.end() - 133, c.noise.end(), 0xF9) != c.noise.end();
        if (!flagNearEnd) {
            EXPECT_EQ(reportedAt, good.size()) << c.name;
        }
    }
}

TEST_F(Parser, FrameCompletingAsTheBufferFillsIsReported) {
    const Octets good = golden::Frame(0x0B, 0xEF, "edge");
    for (std::size_t fill = 4980; fill <= 5010; ++fill) {
        SubUnit::ClearRxBuffer();
        const auto got = ReceiveLikeTheTick(Cat({Octets(fill, 'n'), good}));
        ASSERT_EQ(got.size(), 1u) << fill;
        EXPECT_EQ(got[0], (Reported{2, 0xEF, "edge"})) << fill;
    }
}

TEST_F(Parser, CompleteFrameIsNotRefusedWhenTheBufferIsNearlyFull) {
    // 4994 octets of text and a UA: 5000 held, the frame complete in them.
    Hold(Cat({Octets(4994, '.'), kUa}));
    ASSERT_EQ(SubUnit::RxCount, 5000);
    EXPECT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameControl, 0x63);
}

TEST_F(Parser, FullBufferKeepsTheTailThatCanStillHoldAFrame) {
    Hold(Octets(5000, 'n'));
    const Octets half = Head(kUiAbc, 4);
    for (const auto b : half) SubUnit::StoreReceivedOctet(b);
    // 4867 octets went; the last 133 stay and the new octets sit behind them.
    ASSERT_EQ(SubUnit::RxCount, 133 + 4);
    EXPECT_EQ(Octets(SubUnit::RxBuffer.begin() + 129, SubUnit::RxBuffer.begin() + 137), Cat({Octets(4, 'n'), half}));
    for (std::size_t p = 137; p < SubUnit::RxBufferSize; ++p) ASSERT_EQ(SubUnit::RxBuffer[p], 0) << p;
    for (std::size_t i = 4; i < kUiAbc.size(); ++i) SubUnit::StoreReceivedOctet(kUiAbc[i]);
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameData, "ABC");
}

TEST_F(Parser, AFrameHeldWhenTheBufferFillsStaysTheOneReported) {
    // Read all first, parse once: the first frame must survive the overflow.
    Hold(Cat({Text("\r\nOK\r\n"), kUa, Noise(6000), kUiAbc}));
    EXPECT_EQ(SubUnit::RxCount, 5000);
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameControl, 0x63);
    EXPECT_TRUE(SubUnit::FindOK());
    // At position 1 nothing can go: further octets are dropped.
    Hold(Cat({kUa, Octets(6000, 'n')}));
    EXPECT_EQ(SubUnit::RxCount, 5000);
    EXPECT_EQ(Head(Octets(SubUnit::RxBuffer.begin(), SubUnit::RxBuffer.end()), 6), kUa);
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameControl, 0x63);
}

TEST_F(Parser, AnOKLetGoByAFullBufferIsStillFound) {
    Hold(Cat({Text("AT\r\r\nOK\r\n"), Octets(6000, 'n')}));
    EXPECT_TRUE(SubUnit::FindOK());
    // An O let go with its K kept counts too.
    Hold(Cat({Octets(4866, 'n'), Text("OK"), Octets(132, 'n'), Text("x")}));
    EXPECT_EQ(SubUnit::RxBuffer[0], 'K');
    EXPECT_TRUE(SubUnit::FindOK());
    SubUnit::ClearRxBuffer();
    EXPECT_FALSE(SubUnit::FindOK());
    Hold(Octets(7000, 'n'));
    EXPECT_FALSE(SubUnit::FindOK());
}

// The parser remembers what it has looked at; a buffer emptied and filled
// again with other octets is looked at anew.
TEST_F(Parser, LooksAnewAtABufferFilledAgain) {
    Hold(Repeat(kBadUa, 100));
    ASSERT_FALSE(SubUnit::ParseFrame());
    Octets withUa = Repeat(kBadUa, 100);
    std::copy(kUa.begin(), kUa.end(), withUa.begin() + 300);
    Hold(withUa);
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameControl, 0x63);

    const Octets twoFrames = Cat({WithOctet(kBadUa, 5, 0x00), kUiAbc});
    Hold(twoFrames);
    ASSERT_TRUE(SubUnit::ParseFrame());
    Hold(Head(twoFrames, 8));  // the second frame no longer complete
    EXPECT_FALSE(SubUnit::ParseFrame());
    Hold({});
    EXPECT_FALSE(SubUnit::ParseFrame());
    EXPECT_FALSE(SubUnit::FindOK());

    // A frame with a wrong FCS counts as complete only while its closing
    // flag's position is held: cut that off and the search stops there again.
    const Octets shortBad = Cat({Octets{0xF9, 0x07, 0xEF, 0x0D}, kUa, Octets{0, 0}});
    Hold(shortBad);
    ASSERT_TRUE(SubUnit::ParseFrame());
    Hold(Head(shortBad, 11));
    EXPECT_FALSE(SubUnit::ParseFrame());

    // The very first octet becomes a flag.
    Hold(Octets{'x', 0x03, 0x73, 0x01});
    ASSERT_FALSE(SubUnit::ParseFrame());
    Hold(Octets{0xF9, 0x03, 0x73, 0x01});
    SubUnit::StoreReceivedOctet(0xD7);
    SubUnit::StoreReceivedOctet(0xF9);
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameControl, 0x63);
}

// ---- Over the port -------------------------------------------------------------

using linktest::LinkOnPty;

TEST_F(LinkOnPty, FrameSplitAcrossReadsIsReportedOnceWhole) {
    const Octets frame = golden::Frame(0x07, 0xEF, "split here");
    Arrive(Cat({Text("\r\nOK\r\n"), Head(frame, 7)}));
    SubUnit::ReadAllInput();
    EXPECT_EQ(SubUnit::RxCount, 13);
    EXPECT_TRUE(SubUnit::FindOK());
    EXPECT_FALSE(SubUnit::ParseFrame());
    Arrive(Octets(frame.begin() + 7, frame.end()));
    SubUnit::ReadAllInput();
    ASSERT_TRUE(SubUnit::ParseFrame());
    EXPECT_EQ(SubUnit::FrameDLCI, 1);
    EXPECT_EQ(SubUnit::FrameData, "split here");
}

TEST_F(LinkOnPty, ReadOneByteReadsOneWaitingOctetOrNothing) {
    SubUnit::ReadOneByte();
    EXPECT_EQ(SubUnit::RxCount, 0);
    Arrive(Text("AB"));
    SubUnit::ReadOneByte();
    EXPECT_EQ(SubUnit::RxCount, 1);
    EXPECT_EQ(SubUnit::RxBuffer[0], 'A');
    EXPECT_EQ(SubUnit::RxQueueCount(), 1);
}

TEST_F(LinkOnPty, TwoFramesWaitingAtATickAreBothReported) {
    Arrive(Cat({kUiAbc, kUih2Ok}));
    std::vector<Reported> got;
    const std::int32_t k = SubUnit::RxQueueCount();
    for (std::int32_t i = 0; i < k; ++i) {
        SubUnit::ReadOneByte();
        if (SubUnit::ParseFrame()) {
            got.push_back({SubUnit::FrameDLCI, SubUnit::FrameControl, SubUnit::FrameData});
            SubUnit::ClearRxBuffer();
        }
    }
    EXPECT_EQ(got, (std::vector<Reported>{{1, 0xEF, "ABC"}, {2, 0xEF, "\r\nOK\r\n"}}));
}

// A tick dispatched inside a read clears the buffer: the octet read goes to
// the buffer as it is now.
TEST_F(LinkOnPty, OctetReadWhileATickClearsTheBufferGoesToTheClearedBuffer) {
    Hold(Octets(100, 'n'));
    bool cleared = false;
    platform::SetProcessMessagesHook([&] {
        if (!cleared) SubUnit::ClearRxBuffer();
        cleared = true;
    });
    Arrive(Text("Z"));
    SubUnit::ReadOneByte();
    platform::SetProcessMessagesHook(nullptr);
    EXPECT_EQ(SubUnit::RxCount, 1);
    EXPECT_EQ(SubUnit::RxBuffer[0], 'Z');
}

TEST_F(LinkOnPty, NothingWaitsWithoutAPort) {
    SubUnit::CloseModemPort();
    EXPECT_EQ(SubUnit::RxQueueCount(), 0);
    EXPECT_NO_THROW(SubUnit::ReadAllInput());
    EXPECT_NO_THROW(SubUnit::ReadOneByte());
}

}  // namespace

// ---- The quiet-line rule -------------------------------------------------------

namespace quiet {

// F9 05 EF FF: a header claiming 127 info octets that never come.
const Octets kStrayHeader = {0xF9, 0x05, 0xEF, 0xFF};

class QuietLine : public LinkOnPty {
protected:
    void SetUp() override {
        LinkOnPty::SetUp();
        platform::SetClockHook([this] { return now_; });
    }
    void TearDown() override {
        platform::SetClockHook(nullptr);
        LinkOnPty::TearDown();
    }
    void AtSpeed(int speedIndex) {
        ASSERT_TRUE(SubUnit::OpenModemPort(0, speedIndex));
        pty_.ReadOctets(1);  // the probe
        SubUnit::ClearRxBuffer();
    }
    // Octets as they come off the line, one every `gapMs`.
    void Receive(const Octets& octets, int gapMs = 0) {
        for (const auto b : octets) {
            now_ += std::chrono::milliseconds(gapMs);
            SubUnit::StoreReceivedOctet(b);
        }
    }
    void Wait(int ms) { now_ += std::chrono::milliseconds(ms); }
    // What a receive tick with nothing waiting shows: two ticks of 333 ms
    // are the least quiet time.
    std::vector<Reported> Tick() {
        std::vector<Reported> got;
        auto take = [&] {
            while (SubUnit::ParseFrame()) {
                SubUnit::ConsumeFrame();
                got.push_back({SubUnit::FrameDLCI, SubUnit::FrameControl, SubUnit::FrameData});
            }
        };
        take();
        while (SubUnit::DropStalledFrame(666)) take();
        return got;
    }

    platform::Clock::time_point now_ = platform::Clock::time_point(std::chrono::hours(1));
};

TEST_F(QuietLine, AStrayHeaderStopsHidingFramesOnceTheLineHasBeenQuietLongEnough) {
    const struct {
        const char* name;
        int speedIndex;
        int quietMs;
        bool shown;
    } cases[] = {
        // 133 octets take 12 ms at 115200 bit/s: two ticks count.
        {"115200, quiet for less than two ticks", 12, 600, false},
        {"115200, quiet for longer than two ticks", 12, 700, true},
        // 554 ms at 2400 bit/s, still less than two ticks.
        {"2400, quiet for less than two ticks", 4, 600, false},
        {"2400, quiet for longer than two ticks", 4, 700, true},
        // 1109 ms at 1200 bit/s: the frame's own time counts.
        {"1200, quiet for less than the frame takes", 3, 1000, false},
        {"1200, quiet for longer than the frame takes", 3, 1200, true},
        // 12.1 s at 110 bit/s.
        {"110, quiet for ten seconds", 0, 10000, false},
        {"110, quiet for thirteen seconds", 0, 13000, true},
    };
    const std::vector<Reported> frames = {{1, 0xEF, "ABC"}, {2, 0xEF, "\r\nOK\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtSpeed(c.speedIndex);
        Receive(Cat({kStrayHeader, kUiAbc, kUih2Ok}));
        EXPECT_TRUE(Tick().empty());
        Wait(c.quietMs);
        EXPECT_EQ(Tick(), c.shown ? frames : std::vector<Reported>{});
        if (!c.shown) {
            Wait(20000);
            EXPECT_EQ(Tick(), frames);
        }
        EXPECT_TRUE(Tick().empty());
    }
}

// A long frame at 2400 bit/s, an octet every 4 ms with a pause of half a
// second in the middle, is never cut while ticks keep coming.
TEST_F(QuietLine, AFrameStillArrivingIsNeverCut) {
    for (int speedIndex : {4, 12}) {
        SCOPED_TRACE(speedIndex);
        AtSpeed(speedIndex);
        const Octets frame = golden::Frame(0x07, 0xEF, std::string(120, 'x'));
        std::vector<Reported> got;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            Receive(Octets{frame[i]}, 4);
            if (i == 60) Wait(600);
            const auto shown = Tick();
            got.insert(got.end(), shown.begin(), shown.end());
        }
        EXPECT_EQ(got, (std::vector<Reported>{{1, 0xEF, std::string(120, 'x')}}));
    }
}

// What stands in front of the stray header goes with it.
TEST_F(QuietLine, OnlyTheStalledHeaderAndWhatIsInFrontOfItGo) {
    AtSpeed(8);
    Receive(Cat({Text("noise"), kStrayHeader, kUiAbc, Head(kUih2Ok, 5)}));
    Wait(700);
    EXPECT_EQ(Tick(), (std::vector<Reported>{{1, 0xEF, "ABC"}}));
    // The half frame behind it has stalled as well and went too; what
    // arrives later is whole.
    EXPECT_TRUE(Tick().empty());
    Receive(kUih2Ok);
    EXPECT_EQ(Tick(), (std::vector<Reported>{{2, 0xEF, "\r\nOK\r\n"}}));
}

// Read off the port as the receive tick reads, the quiet time runs from the
// read of the last octet that was waiting, whether the octets came in one
// batch or the last of them a while behind the rest.
TEST_F(QuietLine, TheQuietTimeRunsFromTheLastOctetReadOffThePort) {
    const struct {
        const char* name;
        std::function<void()> read;
    } readers[] = {
        {"one at a time",
         [] {
             while (SubUnit::RxQueueCount() > 0) SubUnit::ReadOneByte();
         }},
        {"all at once", [] { SubUnit::ReadAllInput(); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        AtSpeed(12);
        Arrive(Cat({kStrayHeader, kUiAbc}));
        r.read();
        Wait(10000);
        Arrive(Head(kUih2Ok, 3));  // more of the line, ten seconds on
        r.read();
        Wait(600);
        EXPECT_TRUE(Tick().empty()) << "cut after 600 ms of quiet";
        Wait(100);
        EXPECT_EQ(Tick(), (std::vector<Reported>{{1, 0xEF, "ABC"}}));
    }
}

TEST_F(QuietLine, NothingGoesWithoutAPort) {
    Receive(Cat({kStrayHeader, kUiAbc}));
    SubUnit::CloseModemPort();
    Wait(60000);
    EXPECT_FALSE(SubUnit::DropStalledFrame(666));
    EXPECT_EQ(SubUnit::RxCount, kStrayHeader.size() + kUiAbc.size());
}

}  // namespace quiet
