// The kit's own checks: the oracle against octets written out by hand, the
// frame reader over golden frames cut every way, the pseudo-terminal and the
// in-process modem.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Serial.h"
#include "tests/support/FrameReader.h"
#include "tests/support/GoldenFrames.h"
#include "tests/support/ModemThread.h"
#include "tests/support/Pty.h"

namespace {

using testkit::Octets;

// ---- The oracle -------------------------------------------------------------------

TEST(GoldenFrames, BuiltFramesMatchTheListedOctets) {
    const struct {
        const char* name;
        const Octets& built;
        const Octets& listed;
    } cases[] = {
        {"sabm_dlci0", golden::sabm_dlci0, golden::listed::sabm_dlci0},
        {"sabm_dlci1", golden::sabm_dlci1, golden::listed::sabm_dlci1},
        {"sabm_dlci2", golden::sabm_dlci2, golden::listed::sabm_dlci2},
        {"close_down", golden::close_down, golden::listed::close_down},
        {"uih_dlci2_ath", golden::uih_dlci2_ath, golden::listed::uih_dlci2_ath},
        {"uih_dlci1_A", golden::uih_dlci1_A, golden::listed::uih_dlci1_A},
        {"ua_dlci0", golden::ua_dlci0, golden::listed::ua_dlci0},
        {"uih_dlci1_ABC", golden::uih_dlci1_ABC, golden::listed::uih_dlci1_ABC},
    };
    for (const auto& c : cases) EXPECT_EQ(testkit::Hex(c.built), testkit::Hex(c.listed)) << c.name;
    // 97 octets of info plus two flags, address, control, length and FCS make 103. The length
    // octet holds the count shifted left with EA set: 97 * 2 + 1 = 195, which is 0xC3.
    ASSERT_EQ(golden::uih_dlci1_97.size(), 103u);
    EXPECT_EQ(golden::uih_dlci1_97[3], 0xC3);
    // The FCS is taken from the frame itself, so this line pins the other octets only; the length
    // 0x01 is a count of 0 with EA set.
    EXPECT_EQ(golden::uih_dlci1_empty, (Octets{0xF9, 0x07, 0xFF, 0x01, golden::uih_dlci1_empty[4], 0xF9}));
}

// The receiver's check over the header and the FCS as listed leaves the
// fixed remainder; a single flipped bit anywhere does not.
TEST(Oracle, ListedFramesPassTheReceiversCheckAndABitFlipFails) {
    for (const Octets* f : {&golden::listed::sabm_dlci0, &golden::listed::ua_dlci0, &golden::listed::uih_dlci1_A}) {
        // Address, control, length and the FCS, which stands before the closing flag. The 'A' of
        // the UIH frame is left out, since its FCS does not cover info.
        Octets checked{(*f)[1], (*f)[2], (*f)[3], (*f)[f->size() - 2]};
        EXPECT_TRUE(testkit::OracleFcsAccepts(checked.data(), checked.size())) << testkit::Hex(*f);
        for (std::size_t bit = 0; bit < checked.size() * 8; ++bit) {
            Octets spoilt = checked;
            // Bit 10, for instance, is 0x04 in octet 1; the 32 flips reach the FCS octet too.
            spoilt[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(testkit::OracleFcsAccepts(spoilt.data(), spoilt.size())) << testkit::Hex(*f) << " bit " << bit;
        }
    }
}

TEST(Oracle, BuilderPutsTheFieldsWhereTheyBelong) {
    using testkit::FrameFields;
    // The modem's UA on DLCI 2: C/R set, F set.
    EXPECT_EQ(testkit::BuildFrame(FrameFields{.dlci = 2, .cr = true, .type = testkit::kUA, .pf = true}), golden::ua_dlci2);
    // The modem's UIH on DLCI 1: C/R clear, no P.
    EXPECT_EQ(testkit::BuildFrame(FrameFields{.dlci = 1, .cr = false, .info = testkit::ToOctets("hi")}),
              golden::ModemUih(1, "hi"));
    // A UI frame's FCS covers its info by the standard, a UIH frame's not.
    const Octets ui = testkit::BuildFrame(FrameFields{.dlci = 1, .type = testkit::kUI, .info = testkit::ToOctets("abc")});
    const Octets uiOther =
        testkit::BuildFrame(FrameFields{.dlci = 1, .type = testkit::kUI, .info = testkit::ToOctets("abd")});
    EXPECT_NE(ui[ui.size() - 2], uiOther[uiOther.size() - 2]);
    EXPECT_EQ(golden::Uih(1, "abc")[8], golden::Uih(1, "abd")[8]);
    // 128 octets of info take two length octets, EA clear on the first.
    const Octets longFrame = testkit::BuildFrame(FrameFields{.dlci = 1, .info = Octets(128, 'x')});
    // One octet more than the six around a short info, for the second length octet. The first
    // holds the low seven bits of 128, which are 0, with EA clear; the second holds 128 / 128 = 1.
    ASSERT_EQ(longFrame.size(), 128u + 7);
    EXPECT_EQ(longFrame[3], 0x00);
    EXPECT_EQ(longFrame[4], 0x01);
    // Both length octets belong to the header the FCS covers, so the check takes five octets here
    // instead of four.
    const Octets header{longFrame[1], longFrame[2], longFrame[3], longFrame[4], longFrame[longFrame.size() - 2]};
    EXPECT_TRUE(testkit::OracleFcsAccepts(header.data(), header.size()));
    // A spoilt FCS is wrong and nothing else changes.
    Octets spoilt = testkit::BuildFrame(FrameFields{.dlci = 1, .type = testkit::kSABM, .pf = true, .spoilFcs = true});
    EXPECT_NE(spoilt, golden::sabm_dlci1);
    // Without info the FCS is octet 4; once the right one is put back, equality shows that
    // spoilFcs touched nothing else.
    spoilt[4] = golden::sabm_dlci1[4];
    EXPECT_EQ(spoilt, golden::sabm_dlci1);
}

TEST(Oracle, HexBothWays) {
    EXPECT_EQ(testkit::Hex(golden::sabm_dlci0), "F9 03 3F 01 1C F9");
    EXPECT_EQ(testkit::FromHex("F9 03 3F 01 1C F9"), golden::sabm_dlci0);
    EXPECT_EQ(testkit::FromHex("  0d 0A"), (Octets{0x0D, 0x0A}));
    EXPECT_EQ(testkit::FromHex("41 5"), (Octets{0x41}));
}

// ---- The frame reader --------------------------------------------------------------

Octets Session() {
    Octets bad = golden::ModemUih(1, "bad");
    // Inverting all eight bits is certain to make the FCS wrong, while the length stays right and
    // the frame can still be cut.
    bad[bad.size() - 2] ^= 0xFF;
    Octets shared = golden::ModemUih(2, "one");
    const Octets second = golden::ModemUih(2, "two");
    shared.insert(shared.end(), second.begin() + 1, second.end());  // one flag between them
    // The run of three flags is fill between frames and must yield no piece. Info of 200 octets
    // needs two length octets, as anything over 127 does.
    return golden::Cat({golden::Text("AT+CMUX=0\r\r\nOK\r\n"), golden::ua_dlci0, golden::Text("noise"), bad,
                        Octets{0xF9, 0xF9, 0xF9}, shared, golden::uih_dlci1_97,
                        testkit::BuildFrame(testkit::FrameFields{.dlci = 1, .info = Octets(200, 'y')})});
}

std::string Describe(const std::vector<testkit::Piece>& pieces) {
    std::string d;
    for (const auto& p : pieces) {
        // A frame reads as DLCI, c or r for C/R set or clear, control octet in hex and info
        // length: [2r EF 3]. Octets outside frames stand between angle brackets.
        if (p.frame)
            d += "[" + std::to_string(p.frame->dlci) + (p.frame->cr ? "c" : "r") + " " + testkit::Hex({p.frame->control}) +
                 " " + std::to_string(p.frame->info.size()) + (p.frame->fcsRight ? "" : " bad") + "]";
        else
            d += "<" + testkit::ToString(p.other) + ">";
    }
    return d;
}

TEST(FrameReader, CutsASessionTheSameWayInAnyPieces) {
    const Octets all = Session();
    const std::string expected =
        "<AT+CMUX=0\r\r\nOK\r\n>[0c 73 0]<noise>[1r EF 3 bad][2r EF 3][2r EF 3][1c FF 97][1c EF 200]";
    // Pieces of 1 cut at every possible place, inside headers and between the two length octets;
    // the whole session at once is the other extreme.
    for (const std::size_t piece : {all.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}}) {
        testkit::FrameReader reader;
        std::vector<testkit::Piece> pieces;
        for (std::size_t at = 0; at < all.size(); at += piece) {
            reader.Feed(Octets(all.begin() + static_cast<long>(at),
                               all.begin() + static_cast<long>(std::min(all.size(), at + piece))));
            for (auto& p : reader.TakePieces()) pieces.push_back(std::move(p));
        }
        reader.Finish();
        for (auto& p : reader.TakePieces()) pieces.push_back(std::move(p));
        // Octets outside frames that came in several feeds read as one run.
        std::vector<testkit::Piece> joined;
        // Only neighbours with no frame between them are joined. How a run of noise is split
        // depends on the feeds, so it must not count as a difference.
        for (auto& p : pieces) {
            if (!p.frame && !joined.empty() && !joined.back().frame)
                joined.back().other.insert(joined.back().other.end(), p.other.begin(), p.other.end());
            else
                joined.push_back(std::move(p));
        }
        EXPECT_EQ(Describe(joined), expected) << "pieces of " << piece;
    }
}

TEST(FrameReader, GivesEveryField) {
    const auto frames = testkit::ReadFrames(golden::Cat({golden::uih_dlci2_ath, golden::sabm_dlci1}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].dlci, 2);
    EXPECT_TRUE(frames[0].cr);
    EXPECT_TRUE(frames[0].ea);
    EXPECT_EQ(frames[0].type, testkit::kUIH);
    EXPECT_TRUE(frames[0].pf);
    EXPECT_EQ(frames[0].Text(), "ath\r");
    EXPECT_EQ(frames[0].fcs, 0xAB);
    EXPECT_TRUE(frames[0].fcsRight);
    EXPECT_EQ(frames[0].octets, golden::uih_dlci2_ath);
    EXPECT_EQ(frames[1].type, testkit::kSABM);
    EXPECT_EQ(frames[1].dlci, 1);
    // A UI frame checked over its header only is wrong by the standard.
    const auto ui = testkit::ReadFrames(golden::Frame(0x07, 0x03, "xy"));
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_FALSE(ui[0].fcsRight);
    EXPECT_TRUE(ui[0].fcsRightOverHeader);
}

TEST(FrameReader, AFrameCutShortIsNoFrame) {
    const Octets cut(golden::uih_dlci2_ath.begin(), golden::uih_dlci2_ath.end() - 1);
    testkit::FrameReader reader;
    reader.Feed(cut);
    EXPECT_TRUE(reader.TakePieces().empty());
    // A possible frame is held back, opening flag included, until its end can be judged.
    EXPECT_EQ(reader.Pending(), cut.size());
    reader.Feed(golden::Text("x\xF9"));  // no closing flag where the length puts it
    reader.Finish();
    const auto pieces = reader.TakePieces();
    // With x where the closing flag belongs, the held octets fall back to being outside a frame
    // and come out as one piece.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FALSE(pieces[0].frame);
}

// ---- The pseudo-terminal -------------------------------------------------------------

TEST(Pty, CarriesOctetsBothWaysAndHangsUp) {
    testkit::Pty pty;
    const int slave = pty.KeepSlaveOpen();
    ASSERT_GE(slave, 0);
    pty.MakeRaw();
    pty.MapCom(4);
    const std::string com4 = platform::ComDevicePath("COM4");
    EXPECT_EQ(std::filesystem::canonical(com4).string(), pty.SlavePath()) << com4;

    // The length is given because the zero octet would end a C string. CR, LF, 0x11, 0x13 and 0x7F
    // are characters a terminal not set raw may translate or act on.
    const std::string binary("\xF9\x00\r\n\x11\x13\x7F", 7);
    ASSERT_EQ(::write(slave, binary.data(), binary.size()), 7);
    EXPECT_EQ(pty.Read(7), binary) << "raw: nothing added, nothing taken";
    ASSERT_EQ(::write(slave, "OK\r\nmore", 8), 8);
    std::string got;
    EXPECT_TRUE(pty.ReadUntil(got, [](const std::string& s) { return s.find("OK\r\n") != std::string::npos; }));
    // The read that completed the line may have taken part or all of the rest already, so both
    // portions are put together before comparing.
    got += pty.ReadQuiet(std::chrono::milliseconds(50));
    EXPECT_EQ(got, "OK\r\nmore");

    pty.Write(binary);
    std::string in;
    // The octets may reach the slave's input a moment after the master's write, and its descriptor
    // does not block: reading at once could find fewer than 7.
    ASSERT_TRUE(testkit::WaitFor([&] { return testkit::InputWaiting(slave) >= 7; }));
    char buf[16];
    EXPECT_EQ(::read(slave, buf, sizeof buf), 7);

    pty.HangUp();
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    // A hung-up line may answer with end of file or with an error; either will do.
    EXPECT_LE(::read(slave, buf, 1), 0) << "nothing more comes";
    // The COM name stands for nothing now, even once the kernel gives the
    // slave's number to another terminal.
    EXPECT_FALSE(std::filesystem::exists(com4));
    // The new terminal may well be given the same number; the COM name goes through the removed
    // link and must not lead to it.
    testkit::Pty next;
    EXPECT_FALSE(std::filesystem::exists(com4)) << "the number went to " << next.SlavePath();
}

TEST(Pty, AKeptSlaveHoldsTheLineBetweenOpens) {
    testkit::Pty pty(testkit::Pty::Options{.keepSlave = true});
    const int first = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::write(first, "a", 1), 1);
    ::close(first);
    // With the slave held, what the first open wrote is still there and the
    // master sees no hang-up.
    EXPECT_EQ(pty.Read(1), "a");
    pollfd p{pty.Master(), POLLIN, 0};
    // poll reports a hang-up even though only POLLIN was asked for, so 0 rules out both a hang-up
    // and further octets.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// ---- The in-process modem --------------------------------------------------------------

int OpenRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    struct termios2 t {};
    ::ioctl(fd, TCGETS2, &t);
    t.c_iflag = 0;
    t.c_oflag = 0;
    // Among others this clears ECHO and ICANON: with echo the modem would get its own answers
    // back, and in line mode a read would wait for a line end.
    t.c_lflag = 0;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    ::ioctl(fd, TCSETS2, &t);
    return fd;
}

std::string ReadUntil(int fd, const std::string& want) {
    std::string got;
    // The patience counts for each wait, not for the whole. On a time-out or hang-up what came so
    // far is returned, so callers check it for want themselves.
    while (got.find(want) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(testkit::kPatience.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(ModemThread, AnswersOnTheComNameAndTellsWhatItReceived) {
    testkit::ModemThread modem({}, 3);
    EXPECT_EQ(std::filesystem::canonical(platform::ComDevicePath("COM3")).string(), modem.Path());
    const int port = OpenRaw(modem.Path());
    ASSERT_GE(port, 0);

    EXPECT_FALSE(modem.ReceivedAt(1));
    // Taken before the write, so that it bounds the time of reading from below.
    const auto before = testkit::ModemThread::Clock::now();
    ASSERT_EQ(::write(port, "AT\r", 3), 3);
    EXPECT_TRUE(modem.WaitReceived(3));
    EXPECT_EQ(modem.Received(), "AT\r");
    // When the octets were read, for timing writes from the modem's side.
    ASSERT_TRUE(modem.ReceivedAt(3));
    EXPECT_GE(*modem.ReceivedAt(3), before);
    EXPECT_LE(*modem.ReceivedAt(3), testkit::ModemThread::Clock::now());
    EXPECT_FALSE(modem.ReceivedAt(4));
    EXPECT_NE(ReadUntil(port, "OK\r\n").find("OK\r\n"), std::string::npos);

    // Into the multiplexer: the modem's UA to the computer's SABM, read back
    // as a frame by the kit's reader on both sides.
    ASSERT_EQ(::write(port, "AT+CMUX=0\r", 10), 10);
    EXPECT_NE(ReadUntil(port, "OK\r\n").find("OK\r\n"), std::string::npos);
    ASSERT_EQ(::write(port, golden::sabm_dlci0.data(), golden::sabm_dlci0.size()), 6);
    // The received text runs from the start and still holds both AT commands; being outside frames
    // they are not counted, which leaves the one SABM.
    EXPECT_TRUE(modem.WaitUntil([](const std::string& r) { return testkit::ReadFrames(r).size() == 1; }));
    const auto frames = modem.ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, testkit::kSABM);
    // Equality also shows that no stray octets came ahead of the UA.
    EXPECT_EQ(ReadUntil(port, testkit::ToString(golden::ua_dlci0)), testkit::ToString(golden::ua_dlci0));

    modem.Send("extra");
    EXPECT_TRUE(modem.WaitSent());
    EXPECT_EQ(ReadUntil(port, "extra"), "extra");

    modem.HangUp();
    char c;
    EXPECT_LE(::read(port, &c, 1), 0) << "the line hung up";
    ::close(port);
}

}  // namespace
