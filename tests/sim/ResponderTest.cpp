/*
 * Plays the computer's side of a modem conversation in memory and compares the simulated modem's
 * replies with known frames. The table-driven cases share one test body: a Responder is
 * configured, brought to a starting state, fed the reads one after the other, and judged by its
 * joined output and its final mode. Retry timing, line speed, the N1 limit and streamed lines need
 * calls of their own and have separate tests. Replies given while a case is being set up are taken
 * and dropped, so expected output starts with the first read of the case itself.
 */
#include <functional>
#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "sim/Responder.h"

namespace {

using namespace golden;
using sim::Octets;
using sim::Responder;
using sim::ResponderConfig;
using Mode = sim::Responder::Mode;

// Where a case begins: the states a program reaches one after the other.
enum class Start { CommandMode, MuxStarted, ControlOpen, ChannelsOpen };

// Takes the output after each read, so a reply is credited to the read that caused it and nothing
// is left over for the next call.
Octets Feed(Responder& r, const Octets& in) {
    r.Feed(in);
    return r.TakeOutput();
}

// The comparisons rely on the order of the enumerators: ChannelsOpen passes through the two
// earlier steps as well, because a channel is refused with DM until the control channel is open.
// The configuration is already in force here, so an option that alters the opening exchange
// affects these steps too.
void Prepare(Responder& r, Start start) {
    if (start >= Start::MuxStarted) Feed(r, Text("AT+CMUX=0\r"));
    if (start >= Start::ControlOpen) Feed(r, sabm_dlci0);
    if (start >= Start::ChannelsOpen) Feed(r, Cat({sabm_dlci1, sabm_dlci2}));
}

struct Case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its suite.
    const char* name;
    Start start;
    std::vector<Octets> reads;  // one Feed each
    Octets expected;            // everything the modem sends
    // Looked at once, after the last read; a change of mode in between shows only through the
    // replies.
    Mode modeAfter;
    // Changes the configuration before the Responder is built; left null, the defaults apply.
    std::function<void(ResponderConfig&)> configure = nullptr;
};

// Lets the three suites below, CommandMode, Multiplexer and Channels, run the same test body over
// their own tables.
class Responding : public ::testing::TestWithParam<Case> {};

TEST_P(Responding, AnswersAsAModem) {
    const Case& c = GetParam();
    ResponderConfig config;
    // Calling an empty std::function throws, so cases without a change must skip this.
    if (c.configure) c.configure(config);
    Responder r(config);
    Prepare(r, c.start);
    Octets out;
    for (const Octets& read : c.reads) {
        const Octets got = Feed(r, read);
        // Replies are joined, so a case fixes their order and content but not which read brought
        // them out.
        out.insert(out.end(), got.begin(), got.end());
    }
    // Compared as hex text so that a failure prints frames one can read.
    EXPECT_EQ(sim::ToHex(out), sim::ToHex(c.expected));
    EXPECT_EQ(r.CurrentMode(), c.modeAfter);
}

// Gives the frame without its opening flag, as the modem sends it when the closing flag of the
// frame before also opens the next one. The SharedFlags case expects this from its first UA on,
// since the UA for the control channel went out during the set-up. The frame must not be empty, or
// begin() + 1 is invalid.
Octets Tail(const Octets& frame) { return Octets(frame.begin() + 1, frame.end()); }

// Cuts the input into reads of one octet, so "AT\r" arrives as three reads. This shows that a line
// or frame is put together across reads.
std::vector<Octets> Singles(const Octets& in) {
    std::vector<Octets> v;
    // The braces make a vector that holds the octet o, not one of o elements.
    for (std::uint8_t o : in) v.push_back({o});
    return v;
}

const Octets kProbe{0x00};
// A result stands between two CR LF pairs, which makes this one six octets long; the N1 tests
// below count on that when they split it.
const Octets kOk = Text("\r\nOK\r\n");
const Octets kError = Text("\r\nERROR\r\n");

// Command mode: lines start at "AT", the echo comes first, then the result.
INSTANTIATE_TEST_SUITE_P(
    CommandMode, Responding,
    ::testing::Values(
        Case{"At", Start::CommandMode, {Text("AT\r")}, Cat({Text("AT\r"), kOk}), Mode::Command},
        Case{"LowerCase", Start::CommandMode, {Text("at\r")}, Cat({Text("at\r"), kOk}), Mode::Command},
        Case{"SplitOverReads", Start::CommandMode, Singles(Text("AT\r")), Cat({Text("AT\r"), kOk}), Mode::Command},
        Case{"LineFeedIgnored", Start::CommandMode, {Text("AT\r\n")}, Cat({Text("AT\r"), kOk}), Mode::Command},
        // What the program sends while it looks for a modem: the probe octet
        // and a close-down frame ahead of "AT". None of it is a line.
        Case{"JunkBeforeLine", Start::CommandMode, {kProbe, close_down, Text("AT\r")}, Cat({Text("AT\r"), kOk}), Mode::Command},
        Case{"JunkInSameRead",
             Start::CommandMode,
             {Cat({kProbe, close_down, Text("AT\r")})},
             Cat({Text("AT\r"), kOk}),
             Mode::Command},
        Case{"Backspace", Start::CommandMode, {Text("ATQ\bE0\r")}, Cat({Text("ATQ\bE0\r"), kOk}), Mode::Command},
        Case{"EchoOff", Start::CommandMode, {Text("ATE0\r"), Text("AT\r")}, Cat({Text("ATE0\r"), kOk, kOk}), Mode::Command},
        Case{"EchoOffFromStart",
             Start::CommandMode,
             {Text("AT\r")},
             kOk,
             Mode::Command,
             [](ResponderConfig& c) { c.echo = false; }},
        Case{"Identification",
             Start::CommandMode,
             {Text("ATI\r")},
             Cat({Text("ATI\r"), Text("\r\ncmux-modem-sim 1.0\r\n"), kOk}),
             Mode::Command},
        // What a modem manager asks to tell a modem from another serial device.
        Case{"Capabilities",
             Start::CommandMode,
             {Text("AT+GCAP\r")},
             Cat({Text("AT+GCAP\r"), Text("\r\n+GCAP: +CGSM\r\n"), kOk}),
             Mode::Command},
        Case{"Model",
             Start::CommandMode,
             {Text("at+cgmm\r")},
             Cat({Text("at+cgmm\r"), Text("\r\ncmux-modem-sim\r\n"), kOk}),
             Mode::Command},
        Case{"SimReady",
             Start::CommandMode,
             {Text("AT+CPIN?\r")},
             Cat({Text("AT+CPIN?\r"), Text("\r\n+CPIN: READY\r\n"), kOk}),
             Mode::Command},
        Case{"PowerUp", Start::CommandMode, {Text("AT+CFUN=1\r")}, Cat({Text("AT+CFUN=1\r"), kOk}), Mode::Command},
        Case{"UnknownCommand", Start::CommandMode, {Text("AT+COPS?\r")}, Cat({Text("AT+COPS?\r"), kError}), Mode::Command},
        Case{"AdvancedOptionRefused", Start::CommandMode, {Text("AT+CMUX=1\r")}, Cat({Text("AT+CMUX=1\r"), kError}), Mode::Command},
        Case{"SubsetOtherThanUihRefused",
             Start::CommandMode,
             {Text("AT+CMUX=0,1\r")},
             Cat({Text("AT+CMUX=0,1\r"), kError}),
             Mode::Command},
        Case{"N1BeyondOneOctetLengthRefused",
             Start::CommandMode,
             {Text("AT+CMUX=0,0,5,128\r")},
             Cat({Text("AT+CMUX=0,0,5,128\r"), kError}),
             Mode::Command},
        Case{"CmuxRanges",
             Start::CommandMode,
             {Text("AT+CMUX=?\r")},
             Cat({Text("AT+CMUX=?\r"), Text("\r\n+CMUX: (0),(0),(1-6),(1-127),(1-255),(0-100),(2-255),(1-255),(1-7)\r\n"),
                  kOk}),
             Mode::Command},
        Case{"CmuxWithParameters",
             Start::CommandMode,
             {Text("AT+CMUX=0,0,5,127,10,3,30,10\r")},
             Cat({Text("AT+CMUX=0,0,5,127,10,3,30,10\r"), kOk}),
             Mode::Multiplexer},
        // StartMux: the SABM follows the CR in the same write.
        Case{"CmuxAndSabmInOneWrite",
             Start::CommandMode,
             {Cat({Text("AT+CMUX=0\r"), sabm_dlci0})},
             Cat({Text("AT+CMUX=0\r"), kOk, ua_dlci0}),
             Mode::Multiplexer},
        Case{"SilentModem",
             Start::CommandMode,
             {Text("AT\r"), Cat({Text("AT+CMUX=0\r"), sabm_dlci0})},
             {},
             Mode::Command,
             [](ResponderConfig& c) { c.silent = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Multiplexer mode: the control channel and the frame types.
INSTANTIATE_TEST_SUITE_P(
    Multiplexer, Responding,
    ::testing::Values(
        Case{"SabmControlChannel", Start::MuxStarted, {sabm_dlci0}, ua_dlci0, Mode::Multiplexer},
        Case{"SabmSplitIntoSingleOctets", Start::MuxStarted, Singles(sabm_dlci0), ua_dlci0, Mode::Multiplexer},
        Case{"SabmTwice", Start::MuxStarted, {sabm_dlci0, sabm_dlci0}, Cat({ua_dlci0, ua_dlci0}), Mode::Multiplexer},
        Case{"SabmBeforeControlChannel", Start::MuxStarted, {sabm_dlci1}, dm_dlci1, Mode::Multiplexer},
        Case{"UihBeforeControlChannel", Start::MuxStarted, {close_down}, dm_dlci0, Mode::Multiplexer},
        Case{"TwoSabmsInOneRead", Start::ControlOpen, {Cat({sabm_dlci1, sabm_dlci2})}, Cat({ua_dlci1, ua_dlci2}), Mode::Multiplexer},
        Case{"NoiseBetweenFrames",
             Start::ControlOpen,
             {Cat({sabm_dlci1, Text("xyz"), Octets{0xF9, 0x41}, sabm_dlci2})},
             Cat({ua_dlci1, ua_dlci2}),
             Mode::Multiplexer},
        Case{"AnyDlci", Start::ControlOpen, {sabm_dlci5}, ua_dlci5, Mode::Multiplexer},
        Case{"BadFcsIgnored",
             Start::ControlOpen,
             {[] {
                  // Works on a copy, as the other cases need the frame intact.
                  auto f = sabm_dlci1;
                  // In a frame without information the octets are flag, address, control, length,
                  // FCS, flag, so index 4 is the FCS. One flipped bit spoils the check while the
                  // frame keeps its shape. The modem has to stay silent about it, without even a
                  // DM, and still answer the good SABM that follows.
                  f[4] ^= 1;
                  return f;
              }(),
              sabm_dlci2},
             ua_dlci2,
             Mode::Multiplexer},
        Case{"CloseDownProgramForm", Start::ChannelsOpen, {close_down}, close_down_reply, Mode::Command},
        Case{"CloseDownStandardForm", Start::ChannelsOpen, {close_down_std}, close_down_reply, Mode::Command},
        Case{"CloseDownThenAtInOneRead",
             Start::ChannelsOpen,
             {Cat({close_down, Text("AT\r")})},
             Cat({close_down_reply, Text("AT\r"), kOk}),
             Mode::Command},
        Case{"CloseDownWithoutReply",
             Start::ChannelsOpen,
             {close_down, Text("AT\r")},
             Cat({Text("AT\r"), kOk}),
             Mode::Command,
             [](ResponderConfig& c) { c.noCloseReply = true; }},
        Case{"DiscOpenChannel", Start::ChannelsOpen, {disc_dlci1, Uih(1, "a")}, Cat({ua_dlci1, dm_dlci1}), Mode::Multiplexer},
        Case{"DiscClosedChannel", Start::ControlOpen, {disc_dlci1}, dm_dlci1, Mode::Multiplexer},
        Case{"DiscControlChannelEndsMux",
             Start::ChannelsOpen,
             {disc_dlci0, Text("AT\r")},
             Cat({ua_dlci0, Text("AT\r"), kOk}),
             Mode::Command},
        Case{"UihOnClosedChannel", Start::ChannelsOpen, {Build(0x0F, 0xFF, Text("x"))}, dm_dlci3, Mode::Multiplexer},
        Case{"ModemStatus", Start::ChannelsOpen, {msc_dlci1}, msc_reply_dlci1, Mode::Multiplexer},
        Case{"TestCommand", Start::ControlOpen, {test_abc}, test_reply_abc, Mode::Multiplexer},
        Case{"ParameterNegotiation", Start::ControlOpen, {pn_dlci1}, pn_reply_dlci1, Mode::Multiplexer},
        Case{"OtherCommandNotSupported", Start::ControlOpen, {psc}, nsc_psc, Mode::Multiplexer},
        Case{"TypeOfTwoOctetsNotSupported",
             Start::ControlOpen,
             {Build(0x03, 0xFF, {0x22, 0x01, 0x01})},
             Build(0x01, 0xEF, {0x11, 0x05, 0x22, 0x01}),
             Mode::Multiplexer},
        Case{"UnterminatedLengthNotAnswered", Start::ControlOpen, {Build(0x03, 0xFF, {0x23, 0x00})}, {}, Mode::Multiplexer},
        Case{"ResponsesNotAnswered", Start::ControlOpen, {Build(0x03, 0xEF, {0xE1, 0x05, 0x07, 0x8D})}, {}, Mode::Multiplexer},
        Case{"AtIgnoredInMux", Start::ControlOpen, {Text("AT\r")}, {}, Mode::Multiplexer},
        Case{"RefusedDlci",
             Start::ControlOpen,
             {sabm_dlci1, sabm_dlci2},
             Cat({ua_dlci1, dm_dlci2}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.refusedDlcis.set(2); }},
        Case{"RefusedControlChannel",
             Start::MuxStarted,
             {sabm_dlci0},
             dm_dlci0,
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.refusedDlcis.set(0); }},
        Case{"MscAfterOpen",
             Start::ControlOpen,
             {sabm_dlci1, sabm_dlci2},
             Cat({ua_dlci1, msc_command_dlci1, ua_dlci2, msc_command_dlci2}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.mscAfterOpen = true; }},
        // Behaviours of modules seen in the field, one option each.
        Case{"SharedFlags",
             Start::ControlOpen,
             {sabm_dlci1, Cat({sabm_dlci2, Uih(2, "x")})},
             Cat({Tail(ua_dlci1), Tail(ua_dlci2), Tail(ModemUih(2, "x"))}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.sharedFlags = true; }},
        Case{"MessageBeforeUa",
             Start::ControlOpen,
             {sabm_dlci1, sabm_dlci2},
             Cat({ua_dlci1, ModemUih(1, "\r\nRING\r\n"), ua_dlci2}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.messageBeforeUa = "RING"; }},
        Case{"StartupMessage",
             Start::ControlOpen,
             {sabm_dlci1, sabm_dlci1},
             Cat({ua_dlci1, ModemUih(1, "\r\nRDY\r\n"), ua_dlci1}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.startupMessage = "RDY"; }},
        Case{"EchoFrames",
             Start::ControlOpen,
             {sabm_dlci1, disc_dlci1},
             Cat({sabm_dlci1, ua_dlci1, disc_dlci1, ua_dlci1}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.echoFrames = true; }},
        // The channel's data waits until the computer answers the MSC.
        Case{"MscHoldsDataUntilAnswered",
             Start::ControlOpen,
             {sabm_dlci1, Uih(1, "A"), Build(0x03, 0xFF, {0xE1, 0x05, 0x07, 0x8D}), Uih(1, "B")},
             Cat({ua_dlci1, msc_command_dlci1, ModemUih(1, "A"), ModemUih(1, "B")}),
             Mode::Multiplexer,
             [](ResponderConfig& c) { c.mscAfterOpen = c.holdUntilMscAnswered = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The data channels: an echo frame per received frame, results in their own.
INSTANTIATE_TEST_SUITE_P(
    Channels, Responding,
    ::testing::Values(
        Case{"EchoOneCharacter", Start::ChannelsOpen, {Uih(1, "A")}, ModemUih(1, "A"), Mode::Multiplexer},
        Case{"EchoPerFrame", Start::ChannelsOpen, {Uih(2, "a"), Uih(2, "t")},
             Cat({ModemUih(2, "a"), ModemUih(2, "t")}), Mode::Multiplexer},
        Case{"At", Start::ChannelsOpen, {Uih(1, "at\r")}, Cat({ModemUih(1, "at\r"), ModemUih(1, "\r\nOK\r\n")}),
             Mode::Multiplexer},
        Case{"TypedKeyByKey", Start::ChannelsOpen, {Uih(2, "A"), Uih(2, "T"), Uih(2, "\r")},
             Cat({ModemUih(2, "A"), ModemUih(2, "T"), ModemUih(2, "\r"), ModemUih(2, "\r\nOK\r\n")}),
             Mode::Multiplexer},
        Case{"Dial", Start::ChannelsOpen, {Uih(1, "atd+4912345\r")},
             Cat({ModemUih(1, "atd+4912345\r"), ModemUih(1, "\r\nOK\r\n")}), Mode::Multiplexer},
        Case{"DialVoice", Start::ChannelsOpen, {Uih(1, "ATD123;\r")},
             Cat({ModemUih(1, "ATD123;\r"), ModemUih(1, "\r\nOK\r\n")}), Mode::Multiplexer},
        Case{"DialBusy", Start::ChannelsOpen, {Uih(1, "atd123\r")},
             Cat({ModemUih(1, "atd123\r"), ModemUih(1, "\r\nBUSY\r\n")}), Mode::Multiplexer,
             [](ResponderConfig& c) { c.dialResult = sim::DialResult::Busy; }},
        Case{"HangUp", Start::ChannelsOpen, {Uih(2, "ath\r")}, Cat({ModemUih(2, "ath\r"), ModemUih(2, "\r\nOK\r\n")}),
             Mode::Multiplexer},
        Case{"EchoOffOnOneChannel", Start::ChannelsOpen, {Uih(1, "ate0\r"), Uih(1, "at\r"), Uih(2, "x")},
             Cat({ModemUih(1, "ate0\r"), ModemUih(1, "\r\nOK\r\n"), ModemUih(1, "\r\nOK\r\n"), ModemUih(2, "x")}),
             Mode::Multiplexer},
        Case{"Unknown", Start::ChannelsOpen, {Uih(1, "atx\r")}, Cat({ModemUih(1, "atx\r"), ModemUih(1, "\r\nERROR\r\n")}),
             Mode::Multiplexer},
        Case{"CmuxOnChannelRefused", Start::ChannelsOpen, {Uih(1, "at+cmux=0\r")},
             Cat({ModemUih(1, "at+cmux=0\r"), ModemUih(1, "\r\nERROR\r\n")}), Mode::Multiplexer},
        Case{"TwoLinesInOneFrame", Start::ChannelsOpen, {Uih(1, "at\rath\r")},
             Cat({ModemUih(1, "at\r"), ModemUih(1, "\r\nOK\r\n"), ModemUih(1, "ath\r"), ModemUih(1, "\r\nOK\r\n")}),
             Mode::Multiplexer},
        Case{"LongestProgramFrame", Start::ChannelsOpen, {Uih(2, std::string(97, 'q'))},
             ModemUih(2, std::string(97, 'q')), Mode::Multiplexer},
        Case{"BadFcsEveryOther", Start::MuxStarted, {sabm_dlci0, sabm_dlci1},
             Cat({ua_dlci0, [] { auto f = ua_dlci1; f[4] ^= 0x5A; return f; }()}), Mode::Multiplexer,
             [](ResponderConfig& c) { c.badFcsEvery = 2; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Unanswered, the MSC goes again every 340 ms, three times; then the data
// goes all the same.
TEST(Responder, AnUnansweredMscIsSentAgainThenGivenUp) {
    ResponderConfig config;
    // The first setting sends an MSC when a channel opens, the second keeps the channel's data
    // back until that MSC is answered; the test needs both.
    config.mscAfterOpen = config.holdUntilMscAnswered = true;
    Responder r(config);
    const Responder::Clock::time_point t0{};
    // Tells the responder the time before anything is sent. The MSC goes out without a further
    // Poll, so its first retry is expected one kMscRetry after t0.
    r.Poll(t0);
    // Stops short of opening the data channels, so that the first MSC appears in the output
    // checked next.
    Prepare(r, Start::ControlOpen);
    // The echo of "A" is missing here because it is held; it turns up only after the last retry
    // has run out.
    EXPECT_EQ(Feed(r, Cat({sabm_dlci1, Uih(1, "A")})), Cat({ua_dlci1, msc_command_dlci1}));
    // The channel is open, yet streaming has to wait for the MSC just as the echo does.
    EXPECT_FALSE(r.CanStream(1));
    for (int k = 1; k <= 3; ++k) {
        // Must be read before the Poll below, which sends the retry and moves the timer on.
        ASSERT_EQ(r.NextTimer(), t0 + k * Responder::kMscRetry);
        // Probes both sides of the deadline. At 340 ms a retry, nothing may go at 339 and the MSC
        // must go at 340; the next rounds do the same around 680 and 1020.
        r.Poll(t0 + k * Responder::kMscRetry - std::chrono::milliseconds(1));
        EXPECT_TRUE(r.TakeOutput().empty());
        r.Poll(t0 + k * Responder::kMscRetry);
        EXPECT_EQ(r.TakeOutput(), msc_command_dlci1) << "retry " << k;
    }
    // The fourth deadline, at 1360 ms, brings no further MSC but releases the held echo.
    r.Poll(t0 + 4 * Responder::kMscRetry);
    EXPECT_EQ(r.TakeOutput(), ModemUih(1, "A"));
    // With the wait given up no timer may remain, or the caller would keep waking for nothing.
    EXPECT_FALSE(r.NextTimer());
    EXPECT_TRUE(r.CanStream(1));
}

TEST(Responder, HearsOnlyAtTheRequiredSpeed) {
    ResponderConfig config;
    config.requiredBaud = 57600;
    Responder r(config);
    r.SetLineSpeed(9600);
    EXPECT_TRUE(Feed(r, Text("AT\r")).empty());
    // Beyond staying silent, the modem must not act on what it gets at the wrong speed: the mode
    // check below would catch a switch to multiplexer mode that was merely not answered.
    EXPECT_TRUE(Feed(r, Cat({Text("AT+CMUX=0\r"), sabm_dlci0})).empty());
    EXPECT_EQ(r.CurrentMode(), Mode::Command);
    // The same object has to recover once the speed is right. The reply holds only the new line's
    // echo and result, so nothing of the earlier octets was kept.
    r.SetLineSpeed(57600);
    EXPECT_EQ(Feed(r, Text("AT\r")), Cat({Text("AT\r"), kOk}));
}

// With no required speed in the configuration, the value passed to SetLineSpeed must not matter,
// and changing it between lines must not disturb the answers.
TEST(Responder, AnswersAtAnySpeedByDefault) {
    Responder r;
    for (std::uint32_t speed : {110u, 9600u, 115200u}) {
        r.SetLineSpeed(speed);
        EXPECT_EQ(Feed(r, Text("AT\r")), Cat({Text("AT\r"), kOk})) << speed;
    }
}

// N1 given with AT+CMUX: longer frames are dropped and answers are split.
TEST(Responder, HonoursN1) {
    Responder r;
    // The fourth parameter is N1, here 4 octets of information per frame.
    Feed(r, Text("AT+CMUX=0,0,5,4\r"));
    EXPECT_EQ(r.MaxFrameInfo(), 4u);
    Feed(r, Cat({sabm_dlci0, sabm_dlci1}));
    // "at\r\n\r" is five octets, one more than N1, so the whole frame goes unheard: no echo and no
    // result for the line it contains.
    EXPECT_TRUE(Feed(r, Uih(1, "at\r\n\r")).empty());
    // "at\r" has three octets and is echoed in one frame. The six octets of the result need two,
    // "\r\nOK" with four and "\r\n" with the remaining two.
    EXPECT_EQ(Feed(r, Uih(1, "at\r")), Cat({ModemUih(1, "at\r"), ModemUih(1, "\r\nOK"), ModemUih(1, "\r\n")}));
}

// Every answer fits the N1 the computer gave: text is split into frames of
// at most N1 octets, a control message that would not fit is not sent (cut,
// it would be another message).
struct N1Case {
    // Given to the modem in AT+CMUX and checked against MaxFrameInfo before the case starts.
    std::size_t n1;
    const char* name;
    // Fed in one call, with the control channel and channel 1 already open; a case that uses
    // another channel must open it here.
    Octets in;
    Octets expected;
    std::function<void(ResponderConfig&)> configure = nullptr;
};

// Builds the frames expected when the modem has to split a text: pieces of n1 octets in order, the
// last one shorter if the text does not divide evenly. With n1 of 1, "at\r" gives three frames. An
// empty text gives none, and n1 must not be 0, or the loop would never advance.
Octets ModemText(std::uint8_t dlci, const std::string& text, std::size_t n1) {
    Octets all;
    for (std::size_t at = 0; at < text.size(); at += n1) {
        const Octets f = ModemUih(dlci, text.substr(at, n1));
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}
// Wraps a control message the way the computer sends it. ControlAnswer below is the modem's
// direction, which differs in the address and control octets.
Octets ControlCommand(const Octets& info) { return Build(0x03, 0xFF, info); }
Octets ControlAnswer(const Octets& info) { return Build(0x01, 0xEF, info); }
// Makes a Test message of type, length and value, so its size is valueLength + 2. The length is
// shifted left by one and its lowest bit set to mark the last length octet: 29 becomes 59, and the
// message has 31 octets. The value may be at most 127 long, as the cast would cut off a greater
// length.
Octets TestCommand(std::size_t valueLength) {
    Octets info{0x23, static_cast<std::uint8_t>(valueLength << 1 | 1)};
    // Fills only the added places with 'v'; the type and length octets stay.
    info.resize(2 + valueLength, 'v');
    return info;
}
// A Test is answered with the same length and value, so only the type octet differs from the
// command.
Octets TestAnswer(std::size_t valueLength) {
    Octets info = TestCommand(valueLength);
    info[0] = 0x21;
    return info;
}

// Runs the same opening with several N1 values and tries messages at the limit and just beyond it.
// An empty Test is two octets: unheard at N1 1, answered at N1 2. A value of 29 fills N1 31
// exactly, and one of 125 fills N1 127. Where the modem's own MSC is too long to be sent, the data
// must not be held, since the answer that would release it could never come.
TEST(Responder, AnswersWithinN1) {
    const N1Case cases[] = {
        {1, "echo", Uih(1, "a"), ModemUih(1, "a")},
        {1, "result split", Cat({Uih(1, "a"), Uih(1, "t"), Uih(1, "\r")}),
         Cat({ModemText(1, "at\r", 1), ModemText(1, "\r\nOK\r\n", 1)})},
        {1, "Test longer than N1 not heard", ControlCommand(TestCommand(0)), {}},
        {2, "Test fits", ControlCommand(TestCommand(0)), ControlAnswer(TestAnswer(0))},
        {2, "NSC does not fit", ControlCommand({0x43, 0x01}), {}},
        {2, "NSC of a long type does not fit", ControlCommand({0x22, 0x01}), {}},
        {2, "close-down answered", ControlCommand({0xC3}), ControlAnswer({0xC1, 0x01})},
        {2, "MSC of its own does not fit, data not held", Cat({sabm_dlci2, Uih(2, "x")}),
         Cat({ua_dlci2, ModemUih(2, "x")}), [](ResponderConfig& c) { c.mscAfterOpen = c.holdUntilMscAnswered = true; }},
        {31, "result", Uih(1, "at\r"), Cat({ModemUih(1, "at\r"), ModemUih(1, "\r\nOK\r\n")})},
        {31, "Test of N1", ControlCommand(TestCommand(29)), ControlAnswer(TestAnswer(29))},
        {31, "NSC of a long type", ControlCommand({0x22, 0x01, 0x01}), ControlAnswer({0x11, 0x05, 0x22, 0x01})},
        {31, "text longer than N1", Uih(1, "ati\r"),
         Cat({ModemUih(1, "ati\r"), ModemText(1, "\r\ncmux-modem-sim 1.0\r\n\r\nOK\r\n", 31)})},
        {127, "Test of N1", ControlCommand(TestCommand(125)), ControlAnswer(TestAnswer(125))},
        {127, "longest echo", Uih(1, std::string(127, 'q')), ModemUih(1, std::string(127, 'q'))},
        {127, "MSC", msc_dlci1, msc_reply_dlci1},
    };
    for (const N1Case& c : cases) {
        ResponderConfig config;
        if (c.configure) c.configure(config);
        Responder r(config);
        Feed(r, Text("AT+CMUX=0,0,5," + std::to_string(c.n1) + "\r"));
        // Had the modem not taken this N1, the frames below would be judged against the wrong
        // limit, so the test ends here.
        ASSERT_EQ(r.MaxFrameInfo(), c.n1);
        // The replies to these two are dropped; they carry no information field and so fit even
        // the smallest N1.
        Feed(r, Cat({sabm_dlci0, sabm_dlci1}));
        EXPECT_EQ(sim::ToHex(Feed(r, c.in)), sim::ToHex(c.expected)) << "N1 " << c.n1 << ": " << c.name;
    }
}

TEST(Responder, StreamsNumberedLinesOnOpenChannels) {
    Responder r;
    // Nothing is open yet, so the line must be refused instead of kept for later.
    EXPECT_FALSE(r.QueueStreamLine(1));
    Prepare(r, Start::ChannelsOpen);
    // The set-up opens channels 1 and 2 only.
    EXPECT_FALSE(r.CanStream(3));
    ASSERT_TRUE(r.QueueStreamLine(1));
    ASSERT_TRUE(r.QueueStreamLine(1));
    ASSERT_TRUE(r.QueueStreamLine(2));
    // The line holds the channel, a counter of eight digits, letters as filling and CR LF, 48
    // octets in all. The check below ties this to kStreamLineLength, so a change of the length has
    // to be made here too.
    const std::string line1 = "1 00000001 abcdefghijklmnopqrstuvwxyzabcdefghi\r\n";
    ASSERT_EQ(line1.size(), Responder::kStreamLineLength);
    // substr(10) cuts off "1 00000001" and keeps the rest from the space on, which the lines have
    // in common. The counter runs per channel: the second line on channel 1 has number 2, while
    // channel 2 starts again at 1. Lines leave in the order they were queued, one frame each.
    EXPECT_EQ(r.TakeOutput(), Cat({ModemUih(1, line1), ModemUih(1, "1 00000002" + line1.substr(10)),
                                   ModemUih(2, "2 00000001" + line1.substr(10))}));
    // Closing down the multiplexer closes the channels as well, so a channel that could stream a
    // moment ago no longer can.
    Feed(r, close_down);
    EXPECT_FALSE(r.CanStream(1));
}

}  // namespace
