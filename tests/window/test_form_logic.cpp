// The window's logic over a recording view and the simulated modem's
// responder on a pseudo-terminal: the link-control commands with every
// failure path, and operator input that arrives inside a command's reads.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/SubUnit.h"
#include "platform/Ports.h"
#include "platform/Ui.h"
#include "tests/support/Pty.h"
#include "tests/window/FakeView.h"
#include "tests/window/FormLogicFixture.h"
#include "tests/window/PluggedModem.h"
#include "window/MainUnit.h"

using MainUnit::Component;
using MainUnit::Phase;
using testing_window::FakeView;
using testing_window::PluggedModem;

namespace {

constexpr const char* kNotFound = "Модем не найден! Попробуйте изменить скорость.";

class FormLogicTest : public testing_window::FormLogicFixture {};

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// ---- Link control -------------------------------------------------------------

TEST_F(FormLogicTest, StartsInNoPortWithItsStatus) {
    Form();
    EXPECT_EQ(view.status, "Нет соединения");
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    EXPECT_FALSE(Form().Timer1->Enabled());
}

TEST_F(FormLogicTest, FindOpenCloseFreeWalkThePhases) {
    PluggedModem modem;
    Form().Click(Component::Find);
    EXPECT_EQ(view.status, "Модем подключен");
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
    // The probe octet, the close-down, then "AT" CR.
    EXPECT_EQ(Hex(modem.Received()), Hex(Bytes("\x00\xF9\x03\xFF\x03\xC3\x03\xF9"
                                               "AT\r")));
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{1000, 400, 400}));

    Form().Click(Component::OpenM);
    EXPECT_EQ(view.status, "Мультиплексный режим установлен");
    EXPECT_EQ(PhaseShown(), Phase::MultiplexerOn);
    EXPECT_TRUE(Form().Timer1->Enabled());
    EXPECT_TRUE(view.messages.empty());

    Form().Click(Component::CloseM);
    EXPECT_EQ(view.status, "Обычный режим");
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
    EXPECT_FALSE(Form().Timer1->Enabled());

    Form().Click(Component::Free);
    EXPECT_EQ(view.status, "Нет соединения");
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.errors.empty());
}

struct FailureCase {
    const char* name;
    int port;                       // NoCom item
    sim::ResponderConfig modem;     // used when the port is COM1
    std::vector<Component> clicks;  // after which the message is expected
    std::string message;            // the last message shown
    Phase phase;
    bool portOpen;
    bool timerRunning;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailurePaths : public FormLogicTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailurePaths, ShowTheirMessageAndLeaveTheirPhase) {
    const FailureCase& c = GetParam();
    PluggedModem modem(c.modem);
    view.port = c.port;
    for (Component click : c.clicks) Form().Click(click);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text, c.message);
    EXPECT_EQ(PhaseShown(), c.phase);
    EXPECT_EQ(SubUnit::ModemPort != nullptr, c.portOpen);
    EXPECT_EQ(Form().Timer1->Enabled(), c.timerRunning);
    EXPECT_TRUE(view.errors.empty());
}

sim::ResponderConfig Config(void (*f)(sim::ResponderConfig&)) {
    sim::ResponderConfig c;
    f(c);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    FormLogic, FailurePaths,
    ::testing::Values(
        FailureCase{"AbsentCom3", 2, {}, {Component::Find}, "СОМ3 не существует или занят!", Phase::NoPort, false, false},
        FailureCase{"WrongSpeed",
                    0,
                    Config([](auto& c) { c.requiredBaud = 115200; }),
                    {Component::Find},
                    kNotFound,
                    Phase::NoPort,
                    false,
                    false},
        FailureCase{"NoUaOnDlci0",
                    0,
                    Config([](auto& c) { c.refusedDlcis.set(0); }),
                    {Component::Find, Component::OpenM},
                    "Не могу уснановить мультиплексный режим!",
                    Phase::ModemFound,
                    true,
                    false},
        FailureCase{"DmOnDlci1",
                    0,
                    Config([](auto& c) { c.refusedDlcis.set(1); }),
                    {Component::Find, Component::OpenM},
                    "Не могу установить первый канал!",
                    Phase::MultiplexerOn,
                    true,
                    true},
        FailureCase{"DmOnDlci2",
                    0,
                    Config([](auto& c) { c.refusedDlcis.set(2); }),
                    {Component::Find, Component::OpenM},
                    "Не могу установить второй канал!",
                    Phase::MultiplexerOn,
                    true,
                    true},
        FailureCase{"NoCloseReply",
                    0,
                    Config([](auto& c) { c.noCloseReply = true; }),
                    {Component::Find, Component::OpenM, Component::CloseM},
                    "Не могу установить обычный режим!",
                    Phase::MultiplexerOn,
                    true,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormLogicTest, AbsentPortMessageUsesCyrillicLettersAndTellsTheReason) {
    platform::SetComDevice(3, "/nonexistent/ttyS2");
    view.port = 2;
    Form().Click(Component::Find);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text.substr(0, 6), "\xD0\xA1\xD0\x9E\xD0\x9C");  // С О М in UTF-8
    EXPECT_NE(view.messages[0].detail.find("Устройства /nonexistent/ttyS2 нет"), std::string::npos)
        << view.messages[0].detail;
    EXPECT_EQ(pauses, std::vector<std::uint32_t>{});  // a port that does not open does not pause
}

TEST_F(FormLogicTest, PortHeldByAnotherProgramIsReportedBusy) {
    PluggedModem modem;
    const int other = ::open(modem.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    Form().Click(Component::Find);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "СОМ1 не существует или занят!");
    EXPECT_NE(view.messages[0].detail.find("другой программой"), std::string::npos) << view.messages[0].detail;
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    ::close(other);
}

// Another process holds the port: locked, the open is refused; merely open
// (as a modem manager keeps it), it takes the answers and no modem is found.
// Either way the box names it.
TEST_F(FormLogicTest, AnotherHolderOfThePortIsNamed) {
    struct Case {
        const char* name;
        bool locks;
        const char* text;
    };
    const Case cases[] = {{"locked", true, "СОМ1 не существует или занят!"}, {"open", false, kNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        const testkit::Pty pty;
        const std::string& path = pty.SlavePath();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || (c.locks && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) ::_exit(1);
            [[maybe_unused]] const ssize_t w = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char x = 0;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        platform::SetComDevice(1, path);
        Form().Click(Component::Find);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, c.text);
        EXPECT_NE(view.messages[0].detail.find(path + " is held open by another program as well: "), std::string::npos)
            << view.messages[0].detail;
        EXPECT_NE(view.messages[0].detail.find("(process " + std::to_string(holder) + ")"), std::string::npos)
            << view.messages[0].detail;
        EXPECT_EQ(PhaseShown(), Phase::NoPort);
    }
}

TEST_F(FormLogicTest, SomethingThatIsNoTerminalIsRefusedAndLeftUnchanged) {
    char path[] = "/tmp/cmux-not-a-port-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "keep", 4), 4);
    ::close(fd);
    platform::SetComDevice(1, path);
    Form().Click(Component::Find);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "СОМ1 не существует или занят!");
    EXPECT_NE(view.messages[0].detail.find("не последовательный порт"), std::string::npos);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
    ::unlink(path);
}

// ---- Operator input inside a command's reads ------------------------------------

TEST_F(FormLogicTest, SecondFindDuringFindsReadsIsDropped) {
    PluggedModem modem;
    SubUnit::TComPort* during = nullptr;
    pump = [&] {
        if (!SubUnit::ModemPort) return;
        during = SubUnit::ModemPort;
        Form().Click(Component::Find);  // the click waiting in the queue
    };
    Form().Click(Component::Find);
    pump = nullptr;
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(SubUnit::ModemPort, during);  // never replaced under the read
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
    // One probe octet only: the second find never opened the port again.
    const std::string line = modem.Received();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\0'), 1);
}

TEST_F(FormLogicTest, ReleaseDuringOpenMuxsFirstReadIsDropped) {
    PluggedModem modem;
    Form().Click(Component::Find);
    SubUnit::TComPort* port = SubUnit::ModemPort;
    bool clicked = false;
    pump = [&] {
        if (clicked) return;
        clicked = true;
        Form().Click(Component::Free);  // Free is enabled in Modem found
    };
    Form().Click(Component::OpenM);
    pump = nullptr;
    EXPECT_TRUE(clicked);
    EXPECT_EQ(SubUnit::ModemPort, port);
    EXPECT_EQ(PhaseShown(), Phase::MultiplexerOn);
    EXPECT_EQ(view.status, "Мультиплексный режим установлен");
}

TEST_F(FormLogicTest, CloseAndReleaseDuringATickRunAfterIt) {
    PluggedModem modem;
    FindAndOpen();
    modem.Send(Bytes("\xF9\x07\xEF\x03"
                     "A"
                     "\xD4\xF9"));
    Settle();
    bool inTick = false;
    int clicks = 0;
    pump = [&] {
        if (!inTick || clicks) return;
        ++clicks;
        Form().Click(Component::CloseM);
        Form().Click(Component::Free);
        EXPECT_NE(SubUnit::ModemPort, nullptr);
        EXPECT_TRUE(Form().Timer1->Enabled());  // CloseMClick has not run inside the tick
    };
    inTick = true;
    Form().Timer1->Tick();
    inTick = false;
    pump = nullptr;
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(view.received[Component::Pri1], "A");
    // Both held commands ran once the tick was over, in the order clicked.
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    EXPECT_EQ(view.status, "Нет соединения");
}

// After the multiplexer is on, the modem sends a header claiming 127 octets,
// then good frames on both channels, then nothing. The frames are shown at
// the first tick after the line has been quiet for two ticks, not when more
// octets happen to come.
TEST_F(FormLogicTest, AStrayHeaderOnAQuietLineHoldsNoFrameBack) {
    PluggedModem modem;
    FindAndOpen();
    modem.Send(Bytes("\xF9\x05\xEF\xFF"
                     "\xF9\x07\xEF\x03"
                     "A"
                     "\xD4\xF9"
                     "\xF9\x0B\xEF\x05"
                     "OK"
                     "\xB7\xF9"));
    Settle();
    Form().Timer1->Tick();
    EXPECT_EQ(view.received[Component::Pri1], "");
    time->Jump(std::chrono::milliseconds(333));
    Form().Timer1->Tick();
    EXPECT_EQ(view.received[Component::Pri1], "");
    time->Jump(std::chrono::milliseconds(400));
    Form().Timer1->Tick();
    EXPECT_EQ(view.received[Component::Pri1], "A");
    EXPECT_EQ(view.received[Component::Pri2], "OK");
}

TEST_F(FormLogicTest, TickDueDuringACommandIsSkipped) {
    PluggedModem modem;
    FindAndOpen();
    int ticks = 0;
    pump = [&] {
        ++ticks;
        Form().Timer1->Tick();
    };
    modem.Send(Bytes("\xF9\x07\xEF\x03"
                     "B"
                     "\xD4\xF9"));
    Settle();
    Form().Click(Component::CloseM);  // reads the close-down reply and the frame
    pump = nullptr;
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(view.received[Component::Pri1], "");  // no tick ran inside the command
    EXPECT_EQ(view.status, "Обычный режим");
}

TEST_F(FormLogicTest, ExitDuringACommandWaitsForItsEnd) {
    PluggedModem modem;
    bool asked = false;
    pump = [&] {
        if (asked || !SubUnit::ModemPort) return;
        asked = true;
        EXPECT_FALSE(Form().CloseRequested());
        Form().Click(Component::Button1);
        EXPECT_EQ(view.closes, 0);
    };
    Form().Click(Component::Find);
    pump = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(Form().CloseRequested());
}

// ---- A modem that goes away --------------------------------------------------------

TEST_F(FormLogicTest, ModemUnpluggedDuringATickLeavesAWayOut) {
    PluggedModem modem;
    FindAndOpen();
    modem.HangUp();
    Form().Timer1->Tick();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "RS232.ReadString: Read not possible !");
    EXPECT_FALSE(Form().Timer1->Enabled());  // no error box at every tick
    EXPECT_TRUE(view.enabled[Component::Free]);
    Form().Click(Component::Free);
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    // Finding again works once a modem is back.
    PluggedModem again;
    Form().Click(Component::Find);
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
}

TEST_F(FormLogicTest, ModemUnpluggedDuringFindCanBeFoundAgain) {
    PluggedModem modem;
    bool unplugged = false;
    platform::SetSleepHook([&](std::uint32_t ms) {
        pauses.push_back(ms);
        if (ms == 400 && !unplugged) {
            unplugged = true;
            modem.HangUp();
        }
        time->Pause(ms);
    });
    Form().Click(Component::Find);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "RS232.ReadString: Read not possible !");
    EXPECT_TRUE(view.enabled[Component::Find]);
    platform::SetSleepHook([this](std::uint32_t ms) { time->Pause(ms); });
    PluggedModem again;
    Form().Click(Component::Find);  // the lost port is closed before the new one opens
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
}

// ---- Channel traffic ----------------------------------------------------------------

TEST_F(FormLogicTest, KeysAndButtonsPutTheirFramesOnTheLine) {
    PluggedModem modem;
    FindAndOpen();
    const std::size_t before = modem.Received().size();
    char a = 'A';
    Form().KeyPress(Component::Pere1, a);
    char bs = '\b';
    Form().KeyPress(Component::Pere2, bs);
    EXPECT_EQ(bs, 0);                    // swallowed
    char cyr = static_cast<char>(0xC6);  // Ж
    Form().KeyPress(Component::Pere2, cyr);
    view.number = "+7123";
    Form().Click(Component::Call);
    view.number = "";
    Form().Click(Component::Call);
    Form().Click(Component::NormalATH);
    Settle();
    EXPECT_EQ(Hex(modem.Received().substr(before)), Hex(Bytes("\xF9\x07\xFF\x03"
                                                              "A"
                                                              "\xC1\xF9"
                                                              "\xF9\x0B\xFF\x03\xC6\x46\xF9"
                                                              "\xF9\x07\xFF\x13"
                                                              "atd+7123\r"
                                                              "\xDD\xF9"
                                                              "\xF9\x07\xFF\x09"
                                                              "atd\r"
                                                              "\x2C\xF9"
                                                              "\xF9\x0B\xFF\x09"
                                                              "ath\r"
                                                              "\xAB\xF9")));
}

TEST_F(FormLogicTest, NumberKeepsDigitsPlusAndBackspaceOnly) {
    for (int k = 1; k < 256; ++k) {
        char key = static_cast<char>(k);
        Form().KeyPress(Component::Number, key);
        const bool kept = k == 8 || k == '+' || (k >= '0' && k <= '9');
        EXPECT_EQ(key, kept ? static_cast<char>(k) : 0) << k;
    }
}

TEST_F(FormLogicTest, TickShowsEveryWaitingUihFrameOnItsChannel) {
    PluggedModem modem;
    FindAndOpen();
    modem.Send(Bytes("\xF9\x07\xEF\x05"
                     "ab"
                     "\x30\xF9"  // DLCI 1
                     "\xF9\x0B\xEF\x0D"
                     "\r\nOK\r\n"
                     "\xB9\xF9"  // DLCI 2
                     "\xF9\x03\xEF\x03"
                     "x"
                     "\x16\xF9"                     // DLCI 0: dropped
                     "\xF9\x07\x73\x01\x15\xF9"));  // UA: dropped
    Settle();
    Form().Timer1->Tick();
    EXPECT_EQ(view.received[Component::Pri1], "ab");
    EXPECT_EQ(view.received[Component::Pri2], "\r\nOK\r\n");
    EXPECT_EQ(SubUnit::RxCount, 0);
}

// A stray flag in line noise claims a long frame and holds the search; the
// frames that complete behind it meanwhile are all shown, none cleared away.
TEST_F(FormLogicTest, TickShowsFramesHeldBehindAStrayFlag) {
    PluggedModem modem;
    FindAndOpen();
    modem.Send(Bytes("\xF9\x07\xEF\x41"  // claims 32 info octets
                     "\xF9\x07\xEF\x05"
                     "ab"
                     "\x30\xF9"  // DLCI 1
                     "\xF9\x0B\xEF\x0D"
                     "\r\nOK\r\n"
                     "\xB9\xF9"  // DLCI 2
                     "...................."));
    Settle();
    Form().Timer1->Tick();
    EXPECT_EQ(view.received[Component::Pri1], "ab");
    EXPECT_EQ(view.received[Component::Pri2], "\r\nOK\r\n");
}

// ---- Modems that do more than answer ------------------------------------------

// A UIH frame on DLCI 1 in front of every UA: each step of opening finds its
// UA among the frames it collected, and the data goes to the box in order.
TEST_F(FormLogicTest, AUaBehindOtherFramesOpensItsStepAndTheirDataIsShown) {
    PluggedModem modem;
    int sent = 0;
    modem.Rewrite([&sent](const sim::Octets& out) {
        sim::Octets with;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i + 2 < out.size() && out[i] == 0xF9 && (out[i + 2] & 0xEF) == 0x63) {
                const std::string text = "m" + std::to_string(++sent);
                const sim::Octets uih = sim::EncodeFrame(0x05, 0xEF, sim::ToOctets(text));
                with.insert(with.end(), uih.begin(), uih.end());
            }
            with.push_back(out[i]);
        }
        return with;
    });
    FindAndOpen();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    // Two UAs answer the two SABMs on DLCI 0, then one each for DLCI 1 and 2.
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(view.received[Component::Pri1], "m1m2m3m4");
}

// Without a UA among them, the message comes as before; the data is shown all
// the same.
TEST_F(FormLogicTest, OtherFramesWithoutAUaStillGiveTheMessage) {
    PluggedModem modem;
    modem.Rewrite([](const sim::Octets& out) {
        sim::Octets with = out;
        for (std::size_t i = 0; i + 2 < with.size(); ++i)
            if (with[i] == 0xF9 && with[i + 1] == 0x0B && (with[i + 2] & 0xEF) == 0x63) {
                const sim::Octets uih = sim::EncodeFrame(0x09, 0xEF, sim::ToOctets("late"));
                with.erase(with.begin() + static_cast<long>(i), with.begin() + static_cast<long>(i) + 6);
                with.insert(with.begin() + static_cast<long>(i), uih.begin(), uih.end());
                break;
            }
        return with;
    });
    FindAndOpen();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "Не могу установить второй канал!");
    EXPECT_EQ(view.received[Component::Pri2], "late");
}

// A modem as modules behave: frames on shared flags, a RING in front of a UA,
// a start-up message, an echo of each SABM, and an MSC after each channel
// opens whose answer it waits for before it lets that channel's data go.
TEST_F(FormLogicTest, AModemThatBehavesAsModulesDoOpensWithoutABoxAndIsAnswered) {
    sim::ResponderConfig c;
    c.sharedFlags = true;
    c.mscAfterOpen = c.holdUntilMscAnswered = true;
    c.messageBeforeUa = "RING";
    c.startupMessage = "RDY";
    c.echoFrames = true;
    PluggedModem modem(c);
    FindAndOpen();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    // The MSC of each channel went back with the same values (the second
    // one as the command's last read took it in, so it may still be on its
    // way to the modem).
    Settle();
    EXPECT_NE(modem.Received().find(Bytes("\xE1\x05\x07\x8D")), std::string::npos);
    EXPECT_NE(modem.Received().find(Bytes("\xE1\x05\x0B\x8D")), std::string::npos) << Hex(modem.Received());
    // The start-up message was let go once the MSC was answered; the RING in
    // front of DLCI 2's UA came on the open channel 1.
    for (int k = 0; k < 20 && view.received[Component::Pri1].size() < 15; ++k) {
        Settle();
        Form().Timer1->Tick();
    }
    EXPECT_EQ(view.received[Component::Pri1], "\r\nRDY\r\n\r\nRING\r\n");
    // Typed keys come back on their channel, frames sharing flags or not.
    for (char key : std::string("at\r")) Form().KeyPress(Component::Pere2, key);
    for (int k = 0; k < 20 && view.received[Component::Pri2].find("OK") == std::string::npos; ++k) {
        Settle();
        Form().Timer1->Tick();
    }
    EXPECT_EQ(view.received[Component::Pri2], "at\r\r\nOK\r\n");
    Form().Click(Component::CloseM);
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
}

// Told to leave the modem's commands alone, the program sends only its own
// frames: the MSC stays unanswered and the channel's data waits for the
// modem to give up on it.
TEST_F(FormLogicTest, ControlCommandsLeftUnansweredWhenSwitchedOff) {
    sim::ResponderConfig c;
    c.mscAfterOpen = c.holdUntilMscAnswered = true;
    c.startupMessage = "RDY";
    PluggedModem modem(c);
    SubUnit::AnswerModemCommands = false;
    FindAndOpen();
    SubUnit::AnswerModemCommands = true;
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(modem.Received().find(Bytes("\xE1\x05")), std::string::npos);
    EXPECT_EQ(view.received[Component::Pri1], "");
}

TEST_F(FormLogicTest, ClearButtonsEmptyTheirChannelsBoxes) {
    Form().Click(Component::BitBtn4);
    Form().Click(Component::BitBtn5);
    EXPECT_EQ(view.cleared, (std::vector<Component>{Component::Pri1, Component::Pere1, Component::Pri2, Component::Pere2}));
}

}  // namespace

// The port list stands for what the machine has: described when the window
// opens, looked at again each time the list opens while no port is open.
TEST_F(FormLogicTest, ThePortListFollowsTheMachineWhileNoPortIsOpen) {
    PluggedModem modem;
    platform::SetComDevice(1, "");  // nothing named: COM1 is what is found
    std::vector<platform::SerialDevice> machine;
    platform::SetDeviceLister([&machine] { return machine; });
    Form();
    EXPECT_NE(view.portDescriptions[0].find("/dev/ttyS0: not found"), std::string::npos) << view.portDescriptions[0];

    platform::SerialDevice adapter;
    adapter.path = modem.Path();  // a pseudo-terminal standing in for a USB adapter just plugged in
    adapter.kind = platform::SerialDevice::Kind::UsbSerial;
    adapter.driver = "ftdi_sio";
    adapter.serial = "CMUX0001";
    machine.push_back(adapter);
    Form().DropDown(Component::NoCom);
    EXPECT_NE(view.portDescriptions[0].find("ftdi_sio"), std::string::npos) << view.portDescriptions[0];
    EXPECT_NE(view.portDescriptions[0].find("CMUX0001"), std::string::npos) << view.portDescriptions[0];

    // An entry standing for nothing says which ports there are.
    view.port = 1;
    Form().Click(Component::Find);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].detail.find("--com1 " + modem.Path()), std::string::npos) << view.messages[0].detail;

    view.port = 0;
    Form().Click(Component::Find);
    ASSERT_EQ(PhaseShown(), Phase::ModemFound);
    machine.clear();  // unplugged while open: the open port's entry stays
    Form().DropDown(Component::NoCom);
    EXPECT_NE(view.portDescriptions[0].find("ftdi_sio"), std::string::npos);
    EXPECT_EQ(platform::ComDevicePath("COM1"), modem.Path());
    Form().Click(Component::Free);
    Form().DropDown(Component::NoCom);
    EXPECT_EQ(platform::ComDevicePath("COM1"), "/dev/ttyS0");

    platform::SetDeviceLister({});
}
