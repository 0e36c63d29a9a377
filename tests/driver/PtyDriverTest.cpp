// The driver on pseudo-terminals mapped to COM names: opening and holding a
// port, line settings reaching the kernel, writes, the timed read and its
// errors, the polling tick, and what destruction releases.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/LineTap.h"
#include "platform/SerialCounters.h"
#include "tests/driver/DriverFixture.h"

namespace {

using namespace uRS232;
using drvtest::DriverTest;
using drvtest::ExpectRaises;
using testkit::Pty;

// True when nobody holds the device: a fresh descriptor gets the flock.
bool DeviceIsFree(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A device that cannot be opened counts as held. For a user other than root this is already
    // the outcome when the holder has set TIOCEXCL.
    if (fd < 0) return false;
    // A flock belongs to the open file description, so this second open conflicts even with a lock
    // taken in the same process. LOCK_NB makes it answer at once, and the close below gives up a
    // lock the probe itself obtained.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A driver whose COM1 is a pseudo-terminal; the test plays the modem on the
// master.
class PortTest : public DriverTest {
protected:
    // The base must run first: it points COM1 to COM4 at the absent device and would otherwise
    // overwrite the mapping made here.
    void SetUp() override {
        DriverTest::SetUp();
        MapCom(1, pty);
    }

    // Members are destroyed in reverse order of declaration, so this has to stay above drv. The
    // other way round, the driver would be closing a port whose far end had already gone.
    Pty pty;
    TCommPortDriver drv;  // destroyed before the pseudo-terminal
};

TEST_F(DriverTest, ConstructionGivesTheDefaults) {
    TCommPortDriver drv;
    EXPECT_FALSE(drv.Active());
    EXPECT_FALSE(drv.Connected());
    EXPECT_EQ(drv.ComHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(drv.ComPort(), pnCOM1);
    EXPECT_EQ(drv.ComPortSpeed(), br57600);
    EXPECT_EQ(drv.ComPortDataBits(), db8BITS);
    EXPECT_EQ(drv.ComPortStopBits(), sb1BITS);
    EXPECT_EQ(drv.ComPortParity(), ptNONE);
    EXPECT_EQ(drv.ComPortHwHandshaking(), hhNONE);
    EXPECT_EQ(drv.ComPortSwHandshaking(), shNONE);
    EXPECT_EQ(drv.ComPortInBufSize(), 2048);
    EXPECT_EQ(drv.ComPortOutBufSize(), 2048);
    EXPECT_EQ(drv.ComPortPollingDelay(), 500);
    // In seconds, while the polling delay above is in milliseconds.
    EXPECT_EQ(drv.TimeOut(), 350);
    EXPECT_FALSE(drv.OnReceiveData);
}

// ---- Opening -------------------------------------------------------------------

TEST_F(PortTest, ConnectOpensConfiguresAndPausesOnce) {
    ASSERT_TRUE(drv.Connect());
    EXPECT_TRUE(drv.Connected());
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>{1000});

    const struct termios2 t = testkit::GetTermios(Fd(drv));
    EXPECT_EQ(t.c_ospeed, 57600u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw";

    EXPECT_TRUE(drv.Connect()) << "already open: true at once";
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(DriverTest, AbsentDeviceNeitherOpensNorPauses) {
    TCommPortDriver drv;
    EXPECT_FALSE(drv.Connect());
    EXPECT_FALSE(drv.Connected());
    EXPECT_EQ(drv.ComHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sleeps.empty());
    // SendData does not open the port, unlike SendString, and it answers false where SendString
    // raises an error.
    EXPECT_FALSE(drv.SendData("\x00", 1));
    EXPECT_FALSE(drv.SendData(nullptr, 0)) << "no port, no success";
    EXPECT_TRUE(drv.Disconnect());
}

// Each operation here opens a closed port by itself, so with no device behind COM1 the failure to
// connect is the error that must come out, under the name of the method that was called. The last
// row reaches TimerEvent through the timer and expects the same message.
TEST_F(DriverTest, OperationsThatConnectFirstRaise101OnAnAbsentDevice) {
    struct Case {
        const char* message;
        std::function<void(TCommPortDriver&)> op;
    };
    const Case cases[] = {
        {"RS232.SendString: Connect not possible !", [](TCommPortDriver& d) { d.SendString("AT\r"); }},
        {"RS232.ReadString: Connect not possible !",
         [](TCommPortDriver& d) {
             std::string text = "kept";
             // The string is local to this function, so it has to be examined here. Throwing the
             // error on lets ExpectRaises still check its code and message.
             try {
                 d.ReadString(text, 2);
             } catch (...) {
                 EXPECT_EQ(text, "kept") << "the error comes before the text is emptied";
                 throw;
             }
         }},
        {"RS232.ReadString: Connect not possible !",
         [](TCommPortDriver& d) {
             // The connection is tried even for a count of 0, so this raises. On an open port the
             // same call returns false and reads nothing, as CountZeroReadsNothing shows.
             std::string text;
             d.ReadString(text, 0);
         }},
        {"RS232.TimerEvent: Connect not possible !", [](TCommPortDriver& d) { d.TimerEvent(); }},
        {"RS232.TimerEvent: Connect not possible !", [](TCommPortDriver& d) { d.PollingTimer()->Tick(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TCommPortDriver drv;
        bool notified = false;
        // With a handler installed, the test can tell that a failed connection raises before
        // anyone is notified.
        drv.OnReceiveData = [&notified](TCommPortDriver*, void*, std::uint32_t, std::uint32_t) { notified = true; };
        ExpectRaises([&] { c.op(drv); }, uRS232::deConnectNotPossible, c.message);
        EXPECT_FALSE(drv.Connected());
        EXPECT_FALSE(notified);
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DriverTest, HeldPortDoesNotOpenAgain) {
    // Root passes TIOCEXCL, so the flock is what keeps a second opener out.
    struct Case {
        const char* name;
        // Takes the port in the row's own way and returns the function that lets it go, so the
        // loop can try the second opener both before and after the release.
        std::function<std::function<void()>(const std::string& path)> hold;
    };
    const Case cases[] = {
        {"SecondDriverOnTheSameCom",
         [](const std::string&) -> std::function<void()> {
             // std::function needs a callable that can be copied, so the driver sits in a
             // shared_ptr instead of a unique_ptr. The returned function holds the last reference,
             // and its reset destroys the driver at the moment of release; mutable is needed for
             // that.
             auto first = std::make_shared<TCommPortDriver>();
             // An ASSERT would not compile here, because it returns without a value from a
             // function that has to return one.
             EXPECT_TRUE(first->Connect());
             return [first]() mutable { first.reset(); };
         }},
        {"ForeignProgramWithFlock",
         [](const std::string& path) -> std::function<void()> {
             // This holder takes the flock and nothing else, so the row shows that the lock alone
             // is enough to refuse the driver.
             const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return [fd] { ::close(fd); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        MapCom(1, pty);
        auto release = c.hold(pty.SlavePath());
        // In the first row the holder is a driver whose own Connect recorded a pause. Without this
        // the check for an empty list below would fail.
        sleeps.clear();

        TCommPortDriver second;
        EXPECT_FALSE(second.Connect());
        // The code tells a port that is held from one that does not exist, which a bare false from
        // Connect cannot.
        EXPECT_EQ(platform::GetLastSerialError().code, platform::SerialErrorCode::Busy);
        EXPECT_TRUE(sleeps.empty()) << "no pause when the open fails";
        EXPECT_FALSE(second.SendData("\x00", 1));

        release();
        // The same object that was refused now succeeds, so a failed Connect must leave nothing
        // behind that blocks a later one.
        EXPECT_TRUE(second.Connect()) << "free once the holder let go";
    }
}

TEST_F(DriverTest, ComPortIsFrozenWhileOpen) {
    Pty first, second;
    MapCom(1, first);
    MapCom(2, second);
    TCommPortDriver drv;
    ASSERT_TRUE(drv.Connect());

    // On an open port the new number is dropped without an error. The octet sent next shows that
    // the traffic, and not just the property, stays with the first device.
    drv.SetComPort(pnCOM2);
    EXPECT_EQ(drv.ComPort(), pnCOM1);
    ASSERT_TRUE(drv.SendData("1", 1));
    EXPECT_EQ(first.Read(1), "1");

    drv.Disconnect();
    EXPECT_TRUE(DeviceIsFree(first.SlavePath()));
    drv.SetComPort(pnCOM2);
    EXPECT_EQ(drv.ComPort(), pnCOM2);
    ASSERT_TRUE(drv.Connect());
    ASSERT_TRUE(drv.SendData("2", 1));
    EXPECT_EQ(second.Read(1), "2");
    // Proving silence needs a wait. It is kept to 20 ms because this time is spent on every
    // successful run.
    EXPECT_EQ(first.Read(1, std::chrono::milliseconds(20)), "");
}

TEST_F(DriverTest, EachComNameOpensItsDevice) {
    Pty ptys[4];
    // COM names count from 1 and the array from 0. The loop below indexes with the port's ordinal,
    // which works only because pnCOM1 to pnCOM4 are 0 to 3.
    for (int n = 1; n <= 4; ++n) MapCom(n, ptys[n - 1]);
    for (int port = pnCOM1; port <= pnCOM4; ++port) {
        SCOPED_TRACE(port);
        TCommPortDriver drv;
        drv.SetComPort(static_cast<TComPortNumber>(port));
        ASSERT_TRUE(drv.Connect());
        // Every port sends its own ordinal, 0 for COM1 up to 3 for COM4, so two names leading to
        // the same device would be noticed.
        const char octet = static_cast<char>(port);
        ASSERT_TRUE(drv.SendData(&octet, 1));
        EXPECT_EQ(ptys[port].Read(1), std::string(1, octet));
    }
}

// ---- Line settings on an open port -----------------------------------------------

TEST_F(DriverTest, EverySpeedReachesTheKernel) {
    Pty pty;
    MapCom(1, pty);
    for (int i = br110; i <= br115200; ++i) {
        SCOPED_TRACE(BaudRateTable[i]);
        TCommPortDriver drv;
        drv.SetComPortSpeed(static_cast<TComPortBaudRate>(i));
        ASSERT_TRUE(drv.Connect());
        const struct termios2 t = testkit::GetTermios(Fd(drv));
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_ospeed, BaudRateTable[i]);
        EXPECT_EQ(t.c_ispeed, BaudRateTable[i]);
    }
}

TEST_F(PortTest, SettingsChangedWhileOpenReachThePortAtOnce) {
    drv.SetComPortSpeed(br9600);  // closed: only stored
    EXPECT_FALSE(drv.Connected());
    EXPECT_EQ(drv.ComPortSpeed(), br9600);
    ASSERT_TRUE(drv.Connect());
    EXPECT_EQ(testkit::GetTermios(Fd(drv)).c_ospeed, 9600u);

    drv.SetComPortSpeed(br14400);
    EXPECT_EQ(testkit::GetTermios(Fd(drv)).c_ospeed, 14400u);
    drv.SetComPortSpeed(br56000);
    EXPECT_EQ(testkit::GetTermios(Fd(drv)).c_ospeed, 56000u);

    drv.SetComPortSwHandshaking(shXONXOFF);
    struct termios2 t = testkit::GetTermios(Fd(drv));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    drv.SetComPortSwHandshaking(shNONE);
    EXPECT_EQ(testkit::GetTermios(Fd(drv)).c_iflag & (IXON | IXOFF), 0u);

    drv.SetComPortStopBits(sb2BITS);
    EXPECT_NE(testkit::GetTermios(Fd(drv)).c_cflag & CSTOPB, 0u);
    EXPECT_EQ(sleeps.size(), 1u) << "reconfiguring does not reopen";
}

// ---- Writing -------------------------------------------------------------------

TEST_F(PortTest, SendDataAndSendStringWriteTheirBytes) {
    // SendString opens a closed port itself.
    EXPECT_TRUE(drv.SendString("AT\r"));
    // The recorded pause shows that SendString went through Connect, since nothing else in this
    // test has opened the port.
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>{1000});
    EXPECT_EQ(pty.Read(3), "AT\r");

    // Control octets and octets above 0x7F have to come out unchanged, which requires that the
    // line does no processing of its own.
    const std::string frame("\xF9\x07\xFF\x03\x41\xC1\xF9", 7);
    EXPECT_TRUE(drv.SendData(frame.data(), static_cast<std::uint32_t>(frame.size())));
    EXPECT_EQ(pty.Read(frame.size()), frame);

    // On an open port an empty write succeeds, even with a null pointer, while the same call on a
    // closed port is false. The read below shows that none of the three calls wrote anything.
    EXPECT_TRUE(drv.SendData("", 0));
    EXPECT_TRUE(drv.SendData(nullptr, 0));
    EXPECT_TRUE(drv.SendString(""));
    EXPECT_EQ(pty.Read(1, std::chrono::milliseconds(20)), "");
}

TEST_F(PortTest, LongWriteWaitsForRoomInsteadOfFailing) {
    // Far more than the kernel queues for a pseudo-terminal: the write has to
    // wait for the far end to drain it, and must neither fail nor lose or
    // reorder a byte.
    ASSERT_TRUE(drv.Connect());
    std::string block(256 * 1024, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 octets: octet 0 is 0, but octet
    // 256 is 1792 + 1 = 1793, which is 1 as an octet. A lost or swapped stretch of 256 therefore
    // shows in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    // The far end needs a thread of its own. SendData returns only when its octets have been
    // taken, so a read placed after it on this thread would never be reached.
    std::thread modem([&] { received = pty.Read(block.size(), std::chrono::seconds(20)); });
    EXPECT_TRUE(drv.SendData(block.data(), static_cast<std::uint32_t>(block.size())));
    // The other thread writes received, so it may be looked at only after the join.
    modem.join();
    EXPECT_EQ(received.size(), block.size());
    // Compared as a plain truth value, so that a failure does not print two blocks of 256 KiB.
    EXPECT_TRUE(received == block);
}

TEST_F(PortTest, FailedWriteRaises102) {
    ASSERT_TRUE(drv.Connect());
    // Closing the master hangs the line up, and the kernel then refuses writes on the slave side.
    // The two senders report this differently: SendData returns false, SendString raises.
    pty.CloseMaster();
    EXPECT_FALSE(drv.SendData("\x00", 1));
    ExpectRaises([&] { drv.SendString("AT\r"); }, uRS232::deSendNotPossible, "RS232.SendString: Send not possible !");
    EXPECT_TRUE(drv.Connected()) << "the port stays open after an error";
}

// A modem that stops reading: the kernel's queues fill, and the write that
// finds no more room gives up at the bound, by the platform's clock (each
// look finds 250 ms gone), as error 102. The port stays open and works once
// the modem reads again; released, the pseudo-terminal has the settings it
// had before the session.
TEST_F(PortTest, AWriteTheModemDoesNotTakeRaises102AtTheBound) {
    const int view = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(view, 0);
    const struct termios2 before = testkit::GetTermios(view);
    drv.SetComPortSpeed(br115200);
    ASSERT_TRUE(drv.Connect());
    const platform::Clock::time_point start = platform::Clock::now();
    int looks = 0;
    platform::SetClockHook([&] { return start + ++looks * std::chrono::milliseconds(250); });
    // What the driver says went out.
    struct Tap : platform::ILineObserver {
        std::size_t toModem = 0;
        void OnLine(platform::LineDirection d, const std::uint8_t*, std::size_t count,
                    std::chrono::system_clock::time_point) override {
            if (d == platform::LineDirection::ToModem) toModem += count;
        }
    } tap;
    platform::SetLineObserver(&tap);
    // Far more than the kernel holds, in writes of a frame's length.
    const std::string frame(103, 'x');
    std::string sent;
    // The kernel moves what a pseudo-terminal holds on by a worker of its
    // own, so a write before the last may find the line full for a moment
    // and look at the clock too: the bound is the last write's.
    int looksBeforeWrite = 0;
    try {
        for (int i = 0; i < 2000; ++i) {
            looksBeforeWrite = looks;
            drv.SendString(frame);
            sent += frame;
        }
        ADD_FAILURE() << "every write went out";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), uRS232::deSendNotPossible);
        EXPECT_EQ(e.Message(), "RS232.SendString: Send not possible !");
    }
    // From the write's first look, when the line backed up.
    const auto waited = (looks - looksBeforeWrite - 1) * std::chrono::milliseconds(250);
    platform::SetClockHook(nullptr);
    // 103 octets at 115200 bit/s, 1 ms each, and a second.
    EXPECT_GE(waited, std::chrono::milliseconds(1103));
    EXPECT_LT(waited, std::chrono::milliseconds(1103 + 250));
    EXPECT_EQ(platform::GetLastSerialError().code, platform::SerialErrorCode::WriteTimedOut);
    EXPECT_TRUE(drv.Connected()) << "the port stays open after the error";

    // The frames before the one that failed came whole, and of that one
    // what the line took; nothing more comes after it.
    platform::SetLineObserver(nullptr);
    ASSERT_GE(tap.toModem, sent.size());
    ASSERT_LT(tap.toModem, sent.size() + frame.size());
    EXPECT_EQ(pty.Read(tap.toModem, std::chrono::seconds(5)), sent + frame.substr(0, tap.toModem - sent.size()));
    EXPECT_EQ(testkit::InputWaiting(pty.Master()), 0);
    EXPECT_TRUE(drv.SendString("AT\r"));
    EXPECT_EQ(pty.Read(3), "AT\r");

    EXPECT_NE(testkit::GetTermios(view).c_ospeed, before.c_ospeed);
    drv.Disconnect();
    const struct termios2 after = testkit::GetTermios(view);
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    ::close(view);
}

// ---- Reading -------------------------------------------------------------------

class ReadTest : public PortTest {
protected:
    void SetUp() override {
        PortTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests below may rely
        // on an open port.
        ASSERT_TRUE(drv.Connect());
        // A read that missed its end fails in seconds, not in 350 s.
        drv.SetTimeOut(5);
        // The read calls this hook from inside its loop, which lets a test act while ReadString
        // has not yet returned. The count is raised first, so the first call passes 1 to onPump.
        platform::SetProcessMessagesHook([this] {
            ++pumps;
            if (onPump) onPump(pumps);
        });
    }

    int pumps = 0;
    // Empty unless a test sets it, in which case it runs on the same thread as the read it
    // interrupts.
    std::function<void(int pump)> onPump;
};

TEST_F(ReadTest, CountZeroReadsNothing) {
    pty.Write("Q");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 1));
    std::string text = "old";
    EXPECT_FALSE(drv.ReadString(text, 0));
    EXPECT_EQ(text, "");
    EXPECT_EQ(pumps, 0);
    EXPECT_EQ(testkit::PortInputWaiting(drv.ComHandle()), 1) << "the waiting octet is still there";
}

TEST_F(ReadTest, MessagesArePumpedOncePerByteAttempt) {
    const std::string sent("AB\x00\xF9\xFF", 5);
    pty.Write(sent);
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 5));
    std::string text = "old";
    EXPECT_TRUE(drv.ReadString(text, 5));
    EXPECT_EQ(text, sent);
    EXPECT_EQ(pumps, 5) << "every octet waited: one attempt, one pump each";
}

TEST_F(ReadTest, ByteArrivingDuringTheReadIsReturned) {
    onPump = [this](int pump) {
        // The first two attempts find the line empty and the octets appear during the third pump.
        // Attempts three and four can then return them, which gives the least count of 4; a later
        // arrival only adds more.
        if (pump == 3) pty.Write("\xF9\x01");
    };
    std::string text;
    EXPECT_TRUE(drv.ReadString(text, 2));
    EXPECT_EQ(text, "\xF9\x01");
    EXPECT_GE(pumps, 4) << "two empty attempts, then one per octet";
}

TEST_F(ReadTest, TimeOutRaises103AndKeepsWhatCame) {
    drv.SetTimeOut(1);
    pty.Write("AB");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 2));
    std::string text;
    // The driver's clock goes on 50 ms with each pump while it waits for
    // the line.
    const auto start = platform::Clock::time_point(std::chrono::hours(1));
    auto now = start;
    platform::SetClockHook([&now] { return now; });
    onPump = [&now](int) { now += std::chrono::milliseconds(50); };
    ExpectRaises([&] { drv.ReadString(text, 5); }, uRS232::deTimeOut, "RS232.ReadString:TimeOut !");
    platform::SetClockHook(nullptr);
    EXPECT_GT(now - start, std::chrono::seconds(1));
    EXPECT_EQ(text, "AB");
    EXPECT_GT(pumps, 2) << "the wait kept pumping";
    EXPECT_TRUE(drv.Connected());
}

// The time-out counts the time handlers dispatched inside the read take,
// also when every octet waits in the queue already: a handler that keeps the
// read longer than the time-out ends it with 103 once it returns. A pump
// that lets a call pass without dispatching (as the Qt face's does within a
// millisecond of the last) takes no time, and the octet is simply read.
TEST_F(ReadTest, AHandlerOutlastingTheTimeOutEndsTheReadEvenWithOctetsWaiting) {
    const struct {
        const char* name;
        bool pumpSkips;  // the pump lets the slow call pass instead
        bool timesOut;
    } cases[] = {
        {"a handler runs for longer than the time-out", false, true},
        {"the pump skips: nothing runs", true, false},
    };
    drv.SetTimeOut(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty.Write("ABC");
        ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 3));
        std::string text;
        // The first read takes everything waiting into the driver's queue.
        ASSERT_TRUE(drv.ReadString(text, 1));
        ASSERT_EQ(text, "A");
        int calls = 0;
        auto now = platform::Clock::time_point(std::chrono::hours(1));
        platform::SetClockHook([&now] { return now; });
        platform::SetMessagePump([&](platform::Clock::time_point) {
            if (++calls > 1 || c.pumpSkips) return false;
            now += std::chrono::milliseconds(1100);  // the handler's time on the driver's clock
            return true;
        });
        if (c.timesOut) {
            ExpectRaises([&] { drv.ReadString(text, 1); }, 103, "RS232.ReadString:TimeOut !");
            EXPECT_EQ(text, "B");
            ASSERT_TRUE(drv.ReadString(text, 1));
            EXPECT_EQ(text, "C");
        } else {
            ASSERT_TRUE(drv.ReadString(text, 2));
            EXPECT_EQ(text, "BC");
        }
        platform::SetProcessMessagesHook(nullptr);
        platform::SetClockHook(nullptr);
    }
}

// A pump that lets calls pass by the time may grant the next few as well
// (the Qt face's does). The read skips it only for octets already in its
// queue, and asks it again when the passes are used up, when the read had to
// wait for the line, after a write, and at once when it granted none (as a
// pump with a message waiting does). Read as the tick reads (a new string
// each octet) and into a string that still holds the last octet.
TEST_F(ReadTest, PumpIsSkippedOnlyForThePassesItGrantedOnQueuedOctets) {
    const struct {
        const char* name;
        std::uint32_t passes;              // granted at each call
        std::string waiting;               // at the start; the first octet fills the queue
        std::function<void()> afterThird;  // done after the third octet of eight
        std::vector<int> askedAt;          // before which of the eight the pump ran
    } cases[] = {
        {"three passes a call", 3, "ABCDEFGHI", nullptr, {0, 4}},
        {"no passes: a message waits", 0, "ABCDEFGHI", nullptr, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a write takes them back", 100, "ABCDEFGHI", [this] { ASSERT_TRUE(drv.SendData("w", 1)); }, {0, 3}},
        {"the queue used up: the read waits for the line, and the one after asks again",
         100,
         "ABCD",
         [this] {
             pty.Write("EFGHI");
             ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 5));
         },
         {0, 3, 4}},
    };
    for (const auto& c : cases)
        for (const bool reused : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reused ? ", into a string in use" : ""));
            pty.Write(c.waiting);
            ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), static_cast<int>(c.waiting.size())));
            std::string text;
            ASSERT_TRUE(drv.ReadString(text, 1));
            int read = 0;
            std::vector<int> askedAt;
            platform::SetMessagePump([&](platform::Clock::time_point) {
                askedAt.push_back(read);
                platform::GrantPumpPasses(c.passes);
                return false;
            });
            std::string got;
            for (; read < 8; ++read) {
                if (!reused) text = std::string();
                ASSERT_TRUE(drv.ReadString(text, 1));
                got += text;
                if (read == 2 && c.afterThird) c.afterThird();
            }
            EXPECT_EQ(got, "BCDEFGHI");
            EXPECT_EQ(askedAt, c.askedAt);
            platform::SetMessagePump(nullptr);
        }
}

TEST_F(ReadTest, HangUpRaises104NotTimeOut) {
    pty.CloseMaster();
    std::string text;
    ExpectRaises([&] { drv.ReadString(text, 1); }, uRS232::deReadNotPossible, "RS232.ReadString: Read not possible !");
    // One pump and then the error: the hang-up is noticed at the first attempt and the five-second
    // time-out is not waited out.
    EXPECT_EQ(pumps, 1);
    EXPECT_TRUE(drv.Connected());
}

TEST_F(ReadTest, PortClosedByAHandlerDuringTheReadRaises104) {
    onPump = [this](int pump) {
        // The port closes underneath a read that is already waiting. The read has to look again
        // after each pump, since the handle it started with may no longer be valid.
        if (pump == 2) drv.Disconnect();
    };
    std::string text;
    ExpectRaises([&] { drv.ReadString(text, 1); }, uRS232::deReadNotPossible, "RS232.ReadString: Read not possible !");
    EXPECT_FALSE(drv.Connected());
}

// ---- The input queue -------------------------------------------------------------

class QueueTest : public ReadTest {
protected:
    std::uint32_t Waiting() {
        std::uint32_t in = 0, out = 0;
        EXPECT_TRUE(GetComQueueCounts(drv.ComHandle(), in, out));
        return in;
    }
    std::string Read(std::uint16_t count) {
        std::string text;
        EXPECT_TRUE(drv.ReadString(text, count));
        return text;
    }
    // Reads as the polling tick does, one octet at a time for each counted,
    // until size octets came or the line stayed quiet for 2 s.
    std::string ReadThroughTicks(std::size_t size) {
        std::string got;
        while (got.size() < size) {
            std::uint32_t k = 0;
            if (!testkit::WaitFor([&] { return (k = Waiting()) > 0; }, std::chrono::seconds(2))) break;
            for (std::uint32_t i = 0; i < k; ++i) got += Read(1);
        }
        return got;
    }
};

TEST_F(QueueTest, CountsServeTheQueueUntilItIsUsedUp) {
    pty.Write("ABCDE");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 5));
    EXPECT_EQ(Waiting(), 5u);
    EXPECT_EQ(Read(1), "A");
    EXPECT_EQ(Waiting(), 4u) << "what the one read took in, less the octet handed out";
    EXPECT_EQ(testkit::PortInputWaiting(drv.ComHandle()), 0) << "all five were taken in at once";

    pty.Write("FG");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 2));
    EXPECT_EQ(Waiting(), 4u) << "the system is not asked while the queue holds octets";
    EXPECT_EQ(Read(4), "BCDE");
    EXPECT_EQ(Waiting(), 2u) << "used up: the system is asked again";
    EXPECT_EQ(Read(2), "FG");
    EXPECT_EQ(Waiting(), 0u);
}

TEST_F(QueueTest, TicksTakeNoSystemCallPerOctet) {
    // A tick's work: count once, then count and read one octet at a time.
    const std::string sent(1000, 'x');
    pty.Write(sent);
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 1000));
    const std::uint64_t before = platform::SerialSystemCalls();
    std::string got;
    const std::uint32_t k = Waiting();
    for (std::uint32_t i = 0; i < k; ++i) {
        ASSERT_GT(Waiting(), 0u);
        got += Read(1);
    }
    const std::uint64_t calls = platform::SerialSystemCalls() - before;
    EXPECT_EQ(got, sent);
    EXPECT_LT(calls, 20u) << "one refill's calls and the reader's, not one per octet";
}

TEST_F(QueueTest, StreamThroughTicksArrivesWhole) {
    testkit::StreamWriter modem(pty, 100000);
    const std::string got = ReadThroughTicks(modem.Stream().size());
    EXPECT_TRUE(got == modem.Stream()) << got.size() << " of " << modem.Stream().size() << " octets";
    EXPECT_TRUE(modem.Finished());
}

TEST_F(QueueTest, HangUpIsReportedOnceTheQueueIsEmpty) {
    pty.Write("OK");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 2));
    EXPECT_EQ(Read(1), "O");
    pty.CloseMaster();
    EXPECT_EQ(Waiting(), 1u);
    EXPECT_EQ(Read(1), "K") << "what came before the hang-up is delivered";
    std::uint32_t in = 9, out = 9;
    EXPECT_FALSE(GetComQueueCounts(drv.ComHandle(), in, out));
    EXPECT_EQ(in, 0u);
    std::string text;
    ExpectRaises([&] { drv.ReadString(text, 1); }, uRS232::deReadNotPossible, "RS232.ReadString: Read not possible !");
}

TEST_F(QueueTest, DisconnectDropsTheQueue) {
    pty.Write("XYZ");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 3));
    EXPECT_EQ(Read(1), "X");
    drv.Disconnect();
    std::uint32_t in = 9, out = 9;
    EXPECT_FALSE(GetComQueueCounts(INVALID_HANDLE_VALUE, in, out));
    ASSERT_TRUE(drv.Connect());
    EXPECT_EQ(Waiting(), 0u) << "nothing of the last opening";
    pty.Write("new");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 3));
    EXPECT_EQ(Read(3), "new");
}

// The count of a handle goes by the driver that holds it now, also when the
// system gives the handle of a driver gone to the next one opened.
TEST_F(QueueTest, CountsGoByTheDriverHoldingTheHandleNow) {
    drv.Disconnect();
    auto first = std::make_unique<TCommPortDriver>();
    ASSERT_TRUE(first->Connect());
    pty.Write("ABC");
    ASSERT_TRUE(testkit::WaitForPortInput(first->ComHandle(), 3));
    std::string text;
    ASSERT_TRUE(first->ReadString(text, 1));
    std::uint32_t in = 0, out = 0;
    ASSERT_TRUE(GetComQueueCounts(first->ComHandle(), in, out));
    ASSERT_EQ(in, 2u);
    const HANDLE held = first->ComHandle();
    first.reset();
    ASSERT_TRUE(drv.Connect());
    if (drv.ComHandle() != held) GTEST_SKIP() << "the system gave another handle";
    EXPECT_EQ(Waiting(), 0u) << "nothing of the driver that held it before";
}

// ---- The line's tap ------------------------------------------------------------

// Everything the tap was given, in the order given.
struct LineRecorder : platform::ILineObserver {
    struct Event {
        platform::LineDirection direction;
        std::string octets;
        // Lets a test compare the whole list at once, which checks direction, content, order and
        // the split into reports together.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    bool otherThread = false;
    // The thread that creates the recorder, which for the fixture's member is the thread running
    // the test.
    std::thread::id caller = std::this_thread::get_id();
    void OnLine(platform::LineDirection d, const std::uint8_t* octets, std::size_t count,
                std::chrono::system_clock::time_point) override {
        // The list has no lock, so the recorder counts on calls from one thread only; the flag
        // shows whether that held.
        if (std::this_thread::get_id() != caller) otherThread = true;
        events.push_back({d, std::string(reinterpret_cast<const char*>(octets), count)});
    }
    // How a stream is split into reads depends on timing, so for streams only the joined octets
    // can be compared, not the single reports.
    std::string All(platform::LineDirection d) const {
        std::string all;
        for (const Event& e : events)
            if (e.direction == d) all += e.octets;
        return all;
    }
};

class TapTest : public QueueTest {
protected:
    // The recorder is a member of this class and goes before drv, which belongs to a base class.
    // The tap must be unset by then, or a late report would reach a destroyed object.
    void TearDown() override {
        platform::SetLineObserver(nullptr);
        QueueTest::TearDown();
    }
    LineRecorder recorder;
};

TEST_F(TapTest, EachOctetReachesTheTapOnceInOrderOnTheCallersThread) {
    using platform::LineDirection;
    platform::SetLineObserver(&recorder);
    const std::string frame("\xF9\x03\x3F\x01\x1C\xF9", 6);
    EXPECT_TRUE(drv.SendData(frame.data(), static_cast<std::uint32_t>(frame.size())));
    EXPECT_TRUE(drv.SendString("AT\r"));
    EXPECT_EQ(pty.Read(frame.size() + 3), frame + "AT\r");
    const std::vector<LineRecorder::Event> written{{LineDirection::ToModem, frame}, {LineDirection::ToModem, "AT\r"}};
    EXPECT_EQ(recorder.events, written) << "one report per write, as written";

    // Taken in by one read, handed out octet by octet: reported once, when
    // read from the system.
    recorder.events.clear();
    pty.Write("OK\r\n");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 4));
    EXPECT_EQ(Read(1), "O");
    const std::vector<LineRecorder::Event> read{{LineDirection::FromModem, "OK\r\n"}};
    EXPECT_EQ(recorder.events, read);
    EXPECT_EQ(Read(3), "K\r\n");
    EXPECT_EQ(recorder.events, read) << "handing out the queue reports nothing again";

    // A stream through ticks: every octet once, in order.
    testkit::StreamWriter modem(pty, 20000);
    EXPECT_TRUE(ReadThroughTicks(modem.Stream().size()) == modem.Stream());
    EXPECT_TRUE(modem.Finished());
    EXPECT_TRUE(recorder.All(LineDirection::FromModem) == "OK\r\n" + modem.Stream());
    EXPECT_EQ(recorder.All(LineDirection::ToModem), "");
    EXPECT_FALSE(recorder.otherThread) << "the reader thread below reports nothing";
}

TEST_F(TapTest, WithoutAnObserverNothingIsReported) {
    platform::SetLineObserver(&recorder);
    platform::SetLineObserver(nullptr);
    EXPECT_TRUE(drv.SendString("AT\r"));
    EXPECT_EQ(pty.Read(3), "AT\r");
    pty.Write("OK");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 2));
    EXPECT_EQ(Read(2), "OK");
    EXPECT_TRUE(recorder.events.empty());
}

// ---- Polling -------------------------------------------------------------------

TEST_F(PortTest, TimerEventNotifiesOnlyWhenInputWaits) {
    ASSERT_TRUE(drv.Connect());
    drv.TimerEvent();  // nobody listening: nothing happens

    struct Call {
        TCommPortDriver* sender;
        void* data;
        std::uint32_t a, b;
    };
    std::vector<Call> calls;
    drv.OnReceiveData = [&calls](TCommPortDriver* s, void* d, std::uint32_t a, std::uint32_t b) {
        calls.push_back({s, d, a, b});
    };
    drv.TimerEvent();
    EXPECT_TRUE(calls.empty()) << "nothing waits";

    pty.Write("+");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 1));
    drv.PollingTimer()->Tick();  // the timer's tick is TimerEvent
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sender, &drv);
    EXPECT_EQ(calls[0].data, nullptr);
    EXPECT_EQ(calls[0].a, 0u);
    EXPECT_EQ(calls[0].b, 0u);
    EXPECT_EQ(testkit::PortInputWaiting(drv.ComHandle()), 1) << "the tick reads nothing";
}

TEST_F(PortTest, TimerEventOpensAClosedPort) {
    // No handler is installed, so the tick opens the port whether or not anyone is listening.
    drv.TimerEvent();
    EXPECT_TRUE(drv.Connected());
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>{1000});
}

TEST_F(PortTest, GetComQueueCountsReportsWaitingInput) {
    std::uint32_t in = 7, out = 7;
    uRS232::GetComQueueCounts(INVALID_HANDLE_VALUE, in, out);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);

    ASSERT_TRUE(drv.Connect());
    pty.Write("OK\r");
    ASSERT_TRUE(testkit::WaitForPortInput(drv.ComHandle(), 3));
    uRS232::GetComQueueCounts(drv.ComHandle(), in, out);
    EXPECT_EQ(in, 3u);
}

class RecordingBackend : public platform::TimerBackend {
public:
    // No time is kept here: a timer on this backend never ticks by itself, and the test sees only
    // the intervals asked for.
    void Start(platform::TTimer&, std::uint32_t ms) override { starts.push_back(ms); }
    void Stop(platform::TTimer&) override { ++stops; }
    std::vector<std::uint32_t> starts;
    int stops = 0;
};

TEST_F(DriverTest, PollingTimerIsCreatedOffAndStaysOff) {
    RecordingBackend backend;
    platform::SetTimerBackend(&backend);
    {
        TCommPortDriver drv;
        platform::TTimer* timer = drv.PollingTimer();
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->Owner(), &drv);
        EXPECT_FALSE(timer->Enabled());
        EXPECT_EQ(timer->Interval(), 500u);

        // The timer is off, so the new interval is stored without starting it; the list of starts
        // checked below has no entry for this change.
        drv.SetComPortPollingDelay(200);
        EXPECT_EQ(drv.ComPortPollingDelay(), 200);
        EXPECT_EQ(timer->Interval(), 200u);
        drv.SetActive(true);
        EXPECT_TRUE(drv.Active());
        EXPECT_FALSE(timer->Enabled()) << "Active written later does not start the timer";

        // Enabled by hand it runs at the polling delay.
        timer->SetEnabled(true);
        drv.SetComPortPollingDelay(333);
        // Enabling starts the timer with 200, and changing the delay while it runs starts it again
        // with 333.
        EXPECT_EQ(backend.starts, (std::vector<std::uint32_t>{200, 333}));
        // Cleared so that the check after the block counts only stops made while the driver is
        // destroyed.
        backend.stops = 0;
    }
    EXPECT_GE(backend.stops, 1) << "the driver's destruction stops its timer";
}

// ---- Release -------------------------------------------------------------------

TEST_F(DriverTest, DestroyingAnOpenDriverReleasesThePort) {
    struct Case {
        const char* name;
        std::function<void()> makeAndDestroy;
    };
    Pty pty;
    MapCom(1, pty);
    const std::string path = pty.SlavePath();
    const Case cases[] = {
        {"Deleted",
         [&path] {
             auto* drv = new TCommPortDriver;
             ASSERT_TRUE(drv->Connect());
             // Shows that the probe does see a held port. Without this, the check after the
             // destruction would prove nothing if the probe always said free.
             ASSERT_FALSE(DeviceIsFree(path));
             delete drv;
         }},
        {"ByItsOwner",
         [&path] {
             // Only the owner is deleted; it destroys the components it owns, and the driver's
             // destructor must then close the port. Deleting drv here as well would destroy it
             // twice.
             auto* owner = new platform::TComponent;
             auto* drv = new TCommPortDriver(owner);
             EXPECT_EQ(drv->Owner(), owner);
             EXPECT_EQ(owner->ComponentCount(), 1u);
             ASSERT_TRUE(drv->Connect());
             ASSERT_FALSE(DeviceIsFree(path));
             delete owner;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.makeAndDestroy();
        EXPECT_TRUE(DeviceIsFree(path));
        // Lives until the end of the pass, and its own destruction leaves the port free for the
        // next row.
        TCommPortDriver next;
        EXPECT_TRUE(next.Connect()) << "the device can be opened again";
    }
}

TEST_F(PortTest, DisconnectClosesAndIsAlwaysTrue) {
    // Disconnect is tried on a port never opened, on an open one and on one already closed, and
    // must be true each time, so callers need not check the state first.
    EXPECT_TRUE(drv.Disconnect());
    ASSERT_TRUE(drv.Connect());
    EXPECT_TRUE(drv.Disconnect());
    EXPECT_FALSE(drv.Connected());
    EXPECT_EQ(drv.ComHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeviceIsFree(pty.SlavePath()));
    EXPECT_TRUE(drv.Disconnect());
    EXPECT_FALSE(drv.SendData("x", 1));
}

}  // namespace
