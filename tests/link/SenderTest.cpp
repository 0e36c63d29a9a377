/*
 * Drives the link's senders and compares what comes out at the far end of the port, read through
 * pty_, with frames written out octet by octet. A read of the exact expected size is followed by a
 * read that must find the line quiet, so both missing and surplus octets show up. Besides the
 * octets, the tests pin down the sizes of the write calls, the contents of the reused send record,
 * the answers on the control channel and the driver errors that reach the caller. The port, the
 * record and the answering switch belong to SubUnit and are shared by the senders.
 */
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "LinkOnPty.h"
#include "WriteLog.h"
#include "link/SubUnit.h"
#include "platform/Error.h"

namespace {

using golden::Octets;
using linktest::LinkOnPty;

// The offsets follow from the sizes: four octets of flag, address, control and length, 127 of info
// from 4 to 130, then FCS at 131 and closing flag at 132. Padding anywhere would put wrong octets
// on the line, as the record is sent as it lies in memory.
TEST(TxFrame, IsOneRecordOf133OctetsWithoutGaps) {
    using SubUnit::TTxFrame;
    EXPECT_EQ(sizeof(TTxFrame), 133u);
    EXPECT_EQ(offsetof(TTxFrame, Address), 1u);
    EXPECT_EQ(offsetof(TTxFrame, Control), 2u);
    EXPECT_EQ(offsetof(TTxFrame, Length), 3u);
    EXPECT_EQ(offsetof(TTxFrame, Info), 4u);
    EXPECT_EQ(offsetof(TTxFrame, FCS), 131u);
    EXPECT_EQ(offsetof(TTxFrame, CloseFlag), 132u);
}

// An empty line together with empty writes means that the sender must not touch the port at all.
struct SendCase {
    const char* name;
    std::function<void()> send;
    Octets line;
    std::vector<std::size_t> writes;  // sizes of the write calls, in order
};

TEST_F(LinkOnPty, EachSenderPutsItsFrameOnTheLine) {
    const std::string text98 = golden::Text97() + "x";
    // A frame goes out in two writes, because FCS and closing flag do not lie directly behind a
    // short info. The first write is the four header octets plus the info, the second the last
    // two: "ath\r" gives 4 + 4 = 8 and 2, and 97 characters give 101 and 2. With 98 characters
    // nothing is written. StartMux adds its ten-octet command line in front of the SABM's 4 and 2.
    const SendCase cases[] = {
        {"SABM DLCI 0", [] { SubUnit::SendSABM(0); }, golden::sabm_dlci0, {4, 2}},
        {"SABM DLCI 1", [] { SubUnit::SendSABM(1); }, golden::sabm_dlci1, {4, 2}},
        {"SABM DLCI 2", [] { SubUnit::SendSABM(2); }, golden::sabm_dlci2, {4, 2}},
        {"close-down", [] { SubUnit::SendCloseDown(); }, golden::close_down, {5, 2}},
        {"UIH ath CR DLCI 2", [] { SubUnit::SendUIH(2, "ath\r"); }, golden::uih_dlci2_ath, {8, 2}},
        {"UIH A DLCI 1", [] { SubUnit::SendUIH(1, "A"); }, golden::uih_dlci1_A, {5, 2}},
        {"UIH 97 characters", [] { SubUnit::SendUIH(1, golden::Text97()); }, golden::uih_dlci1_97, {101, 2}},
        {"UIH 98 characters", [&] { SubUnit::SendUIH(1, text98); }, {}, {}},
        {"UIH empty", [] { SubUnit::SendUIH(1, ""); }, golden::uih_dlci1_empty, {4, 2}},
        {"AT", [] { SubUnit::SendATCommand("AT"); }, {0x41, 0x54, 0x0D}, {3}},
        {"StartMux", [] { SubUnit::StartMux(); }, golden::Cat({golden::Text("AT+CMUX=0\r"), golden::sabm_dlci0}), {10, 4, 2}},
    };
    for (const auto& c : cases) {
        linktest::StartWriteLog(static_cast<int>(reinterpret_cast<std::intptr_t>(SubUnit::ModemPort->ComHandle())));
        c.send();
        EXPECT_EQ(linktest::StopWriteLog(), c.writes) << c.name;
        if (c.line.empty()) {
            EXPECT_TRUE(pty_.ReadQuiet().empty()) << c.name;
        } else {
            EXPECT_EQ(pty_.ReadOctets(c.line.size()), c.line) << c.name;
        }
        EXPECT_TRUE(pty_.ReadQuiet(std::chrono::milliseconds(20)).empty()) << c.name << ": octets beyond the frame";
    }
}

// The frames share one record, so a length taken from the earlier frame would let its info leak
// into the later one. The long frame is 97 + 6 = 103 octets, the short ones are 1 + 6 = 7.
TEST_F(LinkOnPty, AShortFrameAfterALongOneSendsOnlyItsOwnInfo) {
    SubUnit::SendUIH(1, golden::Text97());
    ASSERT_EQ(pty_.ReadOctets(103), golden::uih_dlci1_97);
    SubUnit::SendUIH(1, "A");
    EXPECT_EQ(pty_.ReadOctets(7), golden::uih_dlci1_A);
    SubUnit::SendCloseDown();
    EXPECT_EQ(pty_.ReadOctets(7), golden::close_down);
    EXPECT_TRUE(pty_.ReadQuiet(std::chrono::milliseconds(20)).empty());
    // The record keeps the older info behind the octets in use; FCS and
    // closing flag sit behind the whole info area.
    const std::string t = golden::Text97();
    // The close-down came last and left its C3 in the first info octet, over the "A"; the other 96
    // characters still come from the long text.
    EXPECT_EQ(SubUnit::TxFrame.Info[0], 0xC3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(SubUnit::TxFrame.Info) + 1, 96), t.substr(1));
    EXPECT_EQ(SubUnit::TxFrame.FCS, 0x03);
    EXPECT_EQ(SubUnit::TxFrame.CloseFlag, 0xF9);
}

// The hook counts requested sleeps, so the check does not depend on measured time.
TEST_F(LinkOnPty, StartMuxSendsTheCommandAndTheSabmWithoutPause) {
    int pauses = 0;
    platform::SetSleepHook([&](std::uint32_t) { ++pauses; });
    SubUnit::StartMux();
    Octets expected = {'A', 'T', '+', 'C', 'M', 'U', 'X', '=', '0', 0x0D};
    expected.insert(expected.end(), golden::sabm_dlci0.begin(), golden::sabm_dlci0.end());
    EXPECT_EQ(pty_.ReadOctets(expected.size()), expected);
    EXPECT_EQ(pauses, 0);
}

// The modem's commands on the control channel and the frames that answer
// them, written out: message type octets with C/R 1 for a command, 0 for a
// response; a length octet with EA; the values echoed.
TEST_F(LinkOnPty, TheModemsControlCommandsAreAnsweredAsTheProtocolAsks) {
    // The list takes int because values such as 0xE3 do not fit a signed char without narrowing,
    // which a braced list forbids.
    auto info = [](std::initializer_list<int> octets) {
        std::string s;
        for (int o : octets) s.push_back(static_cast<char>(o));
        return s;
    };
    // Address 03 is DLCI 0 with C/R and EA set.
    auto answer = [](std::initializer_list<int> octets) {
        std::string s;
        for (int o : octets) s.push_back(static_cast<char>(o));
        return golden::Frame(0x03, 0xFF, s);
    };
    // A supported command comes back with only the C/R bit (02) cleared in its type, so E3 becomes
    // E1. An unsupported one is answered by type 11 with length 03, which is one octet, and the
    // refused type as its value. The command cut short announces two values (05 >> 1) but carries
    // one.
    const struct {
        const char* name;
        std::string command;  // the info of the modem's UIH frame on DLCI 0
        Octets line;          // what goes back
    } cases[] = {
        {"MSC for DLCI 1", info({0xE3, 0x05, 0x07, 0x8D}), answer({0xE1, 0x05, 0x07, 0x8D})},
        {"MSC with a break octet", info({0xE3, 0x07, 0x0B, 0x8D, 0x01}), answer({0xE1, 0x07, 0x0B, 0x8D, 0x01})},
        {"Test", info({0x23, 0x07, 'a', 'b', 'c'}), answer({0x21, 0x07, 'a', 'b', 'c'})},
        {"FCon", info({0xA3, 0x01}), answer({0xA1, 0x01})},
        {"FCoff", info({0x63, 0x01}), answer({0x61, 0x01})},
        {"PN", info({0x83, 0x11, 0x01, 0x00, 0x00, 0x0A, 0x7F, 0x00, 0x03, 0x00}),
         answer({0x81, 0x11, 0x01, 0x00, 0x00, 0x0A, 0x7F, 0x00, 0x03, 0x00})},
        {"PSC is not supported", info({0x43, 0x01}), answer({0x11, 0x03, 0x43})},
        {"a type without a name", info({0xFF, 0x01}), answer({0x11, 0x03, 0xFF})},
        {"two commands in one frame", info({0x23, 0x03, 'x', 0xE3, 0x05, 0x0B, 0x8D}),
         golden::Cat({answer({0x21, 0x03, 'x'}), answer({0xE1, 0x05, 0x0B, 0x8D})})},
        {"an MSC response is not answered", info({0xE1, 0x05, 0x07, 0x8D}), {}},
        {"a Test response is not answered", info({0x21, 0x03, 'x'}), {}},
        {"a command cut short is not answered", info({0xE3, 0x05, 0x07}), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SubUnit::AnswerControlChannel(c.command);
        // For a case without an answer the quiet check below is the whole test.
        if (!c.line.empty()) {
            EXPECT_EQ(pty_.ReadOctets(c.line.size()), c.line) << c.name;
        }
        EXPECT_TRUE(pty_.ReadQuiet(std::chrono::milliseconds(20)).empty()) << c.name << ": more than the answer";
    }
    // The switch outlives this test, so it is set back before the check, whatever the check finds.
    SubUnit::AnswerModemCommands = false;
    SubUnit::AnswerControlChannel(info({0xE3, 0x05, 0x07, 0x8D}));
    SubUnit::AnswerModemCommands = true;
    EXPECT_TRUE(pty_.ReadQuiet(std::chrono::milliseconds(20)).empty()) << "answered although told not to";
}

// Returning without an exception is a failure too. An exception of another type is not caught here
// and fails the test through the framework.
void ExpectDriverError(const std::function<void()>& call, int code, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), code);
        EXPECT_EQ(e.Message(), message);
    }
}

// A write that fails is the same fault for an AT line and a frame: the
// operator sees it either way.
TEST_F(LinkOnPty, FailedWritesRaiseTheDriversSendError) {
    pty_.CloseMaster();  // the modem goes away: writes fail
    ExpectDriverError([] { SubUnit::SendATCommand("AT"); }, uRS232::deSendNotPossible,
                      "RS232.SendString: Send not possible !");
    // The AT line fails in SendString, these frames in SendData, so the code is the same and only
    // the message tells the two ways apart.
    const struct {
        const char* name;
        std::function<void()> send;
    } frames[] = {
        {"SABM", [] { SubUnit::SendSABM(0); }},
        {"UIH", [] { SubUnit::SendUIH(1, "A"); }},
        {"close-down", [] { SubUnit::SendCloseDown(); }},
        {"answer to an MSC", [] { SubUnit::AnswerControlChannel(std::string("\xE3\x05\x07\x0D", 4)); }},
    };
    for (const auto& f : frames) {
        // The helper does not know which sender it runs; the trace adds the name to its failures.
        SCOPED_TRACE(f.name);
        ExpectDriverError(f.send, uRS232::deSendNotPossible, "RS232.SendData: Send not possible !");
    }
}

// With the port disconnected, sending has to connect first. The device path leads nowhere, so the
// connect error must arrive, not the send error of the test above.
TEST_F(LinkOnPty, SendATCommandPassesTheDriversConnectErrorThrough) {
    SubUnit::ModemPort->Disconnect();
    platform::SetComDevice(1, "/nonexistent/cmux-test-tty");
    ExpectDriverError([] { SubUnit::SendATCommand("AT"); }, uRS232::deConnectNotPossible,
                      "RS232.SendString: Connect not possible !");
}

}  // namespace
