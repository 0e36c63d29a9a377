// Fault drills over the window's logic with a recording view: a receive path
// fed with frames whose check sequence is wrong, cut-off frames and line
// noise before good traffic; ports that cannot be had (held by another
// process, not allowed, absent, not a terminal at all); a modem that does not
// answer or answers only at another speed. Each drill asks that the program
// lives on, shows the expected message, keeps a phase of the table and loses
// nothing that arrived whole.

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "sim/ChildModem.h"
#include "tests/drills/DrillFixture.h"
#include "tests/support/Pty.h"

namespace drills {
namespace {

class ReceiveDrill : public LogicDrill {
protected:
    void FindAndOpen(DrillModem& modem) {
        Use(modem);
        Form().Click(Component::Find);
        ASSERT_EQ(PhaseShown(), Phase::ModemFound);
        Form().Click(Component::OpenM);
        ASSERT_EQ(PhaseShown(), Phase::MultiplexerOn);
        ASSERT_TRUE(view.messages.empty());
        // Ticks are run by hand below, at the pace the drill chooses.
        Form().Timer1->SetEnabled(false);
    }

    void ExpectStillOnAndQuiet() {
        EXPECT_EQ(PhaseShown(), Phase::MultiplexerOn);
        EXPECT_EQ(view.status, "Мультиплексный режим установлен");
        EXPECT_TRUE(view.messages.empty());
        EXPECT_TRUE(view.errors.empty());
        EXPECT_NE(SubUnit::ModemPort, nullptr);
    }
};

// Good frames on both channels, each one recognisable.
struct Traffic {
    std::string octets, pri1, pri2;
};

Traffic GoodFrames(int count, const char* tag) {
    Traffic t;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t dlci = i % 2 ? 2 : 1;
        const std::string text = std::string(tag) + std::to_string(i) + (i % 5 == 4 ? "\r\n" : " ");
        t.octets += Uih(dlci, text);
        (dlci == 1 ? t.pri1 : t.pri2) += text;
    }
    return t;
}

// Frames as they leave a modem but with a wrong check sequence, on both
// channels and of every length the sender uses. The info is plain text, so
// no flag hides in it.
std::string BadFcsStorm(int count, std::mt19937& random) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::size_t n = random() % 98;
        std::string info;
        for (std::size_t k = 0; k < n; ++k) info.push_back(static_cast<char>('a' + random() % 26));
        out += Uih(static_cast<std::uint8_t>(1 + i % 2), info, /*badFcs=*/true);
    }
    return out;
}

std::string Noise(std::size_t count, std::uint32_t initial) {
    std::mt19937 random(initial);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

// ---- Frames with a wrong check sequence ----------------------------------------

// A storm of frames whose FCS is wrong, all waiting at once, then good ones
// behind them in the same burst.
TEST_F(ReceiveDrill, GoodFramesBehindAStormOfBadFcsFramesAreShown) {
    DrillModem modem;
    FindAndOpen(modem);
    std::mt19937 random(61);
    const Traffic good = GoodFrames(24, "g");
    modem.Send(BadFcsStorm(400, random) + good.octets);
    TickUntilQuiet();
    EXPECT_EQ(view.received[Component::Pri1], good.pri1);
    EXPECT_EQ(view.received[Component::Pri2], good.pri2);
    ExpectStillOnAndQuiet();
}

// The storm is over and read before the good frames come, one at a time, as
// echoes of typed characters do.
TEST_F(ReceiveDrill, GoodFramesAfterABadFcsStormHasPassedAreShownOneByOne) {
    DrillModem modem;
    FindAndOpen(modem);
    std::mt19937 random(62);
    modem.Send(BadFcsStorm(300, random));
    TickUntilQuiet();
    std::string pri1;
    for (char c : std::string("after the storm")) {
        modem.Send(Uih(1, std::string(1, c)));
        pri1 += c;
        TickUntilQuiet(1);
        ASSERT_EQ(view.received[Component::Pri1], pri1) << "the frame for '" << c << "' is not shown";
    }
    ExpectStillOnAndQuiet();
}

// A frame cut off after its header, then good frames.
TEST_F(ReceiveDrill, GoodFramesBehindACutOffFrameAreShown) {
    DrillModem modem;
    FindAndOpen(modem);
    const std::string whole = Uih(1, std::string(90, 'x'));
    const Traffic good = GoodFrames(30, "c");
    modem.Send(whole.substr(0, 12) + good.octets);
    TickUntilQuiet();
    EXPECT_EQ(view.received[Component::Pri1], good.pri1);
    EXPECT_EQ(view.received[Component::Pri2], good.pri2);
    ExpectStillOnAndQuiet();
}

// ---- Line noise ------------------------------------------------------------------

// Noise, many times the receive buffer, then good frames. The noise ends in
// a flag and a header that claims a long frame, the worst place it can end:
// the search waits for that frame to be complete (133 octets) before it
// looks behind it, so the good traffic here is longer than that; once the
// false frame fails its check, every good frame held behind it is shown.
TEST_F(ReceiveDrill, GoodFramesAfterLineNoiseAreShown) {
    DrillModem modem;
    FindAndOpen(modem);
    const std::string noise = Noise(40000, 7) + "\xF9\x05\xEF\xFF";
    for (std::size_t at = 0; at < noise.size(); at += 4000) {
        modem.Send(noise.substr(at, 4000));
        TickUntilQuiet(1);
    }
    view.received.clear();  // whatever the noise forged is not under test
    const Traffic good = GoodFrames(30, "n");
    modem.Send(good.octets);
    TickUntilQuiet();
    EXPECT_EQ(view.received[Component::Pri1], good.pri1);
    EXPECT_EQ(view.received[Component::Pri2], good.pri2);
    ExpectStillOnAndQuiet();
}

// ---- Ports that cannot be had -------------------------------------------------------

class PortDrill : public LogicDrill {
protected:
    void ExpectRefused(const std::string& detailPart) {
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, kCom1Missing);
        EXPECT_NE(view.messages[0].detail.find(detailPart), std::string::npos) << view.messages[0].detail;
        EXPECT_TRUE(view.errors.empty());
        EXPECT_EQ(PhaseShown(), Phase::NoPort);
        EXPECT_EQ(view.status, "Нет соединения");
        EXPECT_EQ(SubUnit::ModemPort, nullptr);
        EXPECT_TRUE(pauses.empty());  // a port that does not open does not pause
    }
};

// Another process holds the port; once it lets go, finding works.
TEST_F(PortDrill, PortHeldByAnotherProcess) {
    DrillModem modem;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(modem.Path().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] ssize_t r = ::read(release[0], &c, 1);  // until the test closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 'n';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    Use(modem);

    Form().Click(Component::Find);
    ExpectRefused("другой программой");

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    Form().Click(Component::Find);
    EXPECT_EQ(PhaseShown(), Phase::ModemFound);
    EXPECT_EQ(view.status, "Модем подключен");
}

// Not allowed to open the device: the text under the message points to the
// dialout group. Run without root (which may open anything), in a child.
TEST_F(PortDrill, PermissionDeniedPointsToTheDialoutGroup) {
    if (!testkit::IsRoot()) GTEST_SKIP() << "needs root to give it up";
    testkit::Pty pty;  // its slave belongs to root, mode 0620
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0600), 0);
    platform::SetComDevice(1, pty.SlavePath());
    const int result = testkit::RunAsNobody([] {
        testing_window::FakeView v;
        {
            MainUnit::TForm1 f(v);
            f.FormCreate();
            f.Click(Component::Find);
        }
        if (v.messages.size() != 1) return 1;
        if (v.messages[0].text != kCom1Missing) return 2;
        if (v.messages[0].detail.find("dialout") == std::string::npos) return 3;
        if (!v.errors.empty()) return 4;
        if (SubUnit::ModemPort != nullptr) return 5;
        Phase p;
        if (!PhaseOf(v, p) || p != Phase::NoPort) return 6;
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: no single message, 2: wrong text, 3: no dialout hint, 4: error box, "
                            "5: port left, 6: phase";
    EXPECT_EQ(testkit::InputWaiting(pty.Master()), 0);  // not a single octet reached the line
}

TEST_F(PortDrill, DeviceAbsent) {
    platform::SetComDevice(1, testkit::kAbsentDevice);
    Form().Click(Component::Find);
    ExpectRefused("модем подключен");
}

// Something that is no terminal named as the port: refused before a single
// octet is written, and left exactly as it was.
struct NotATerminalCase {
    const char* name;
    enum Kind { RegularFile, Directory, Fifo } kind;
};

class NotATerminalDrill : public PortDrill, public ::testing::WithParamInterface<NotATerminalCase> {};

TEST_P(NotATerminalDrill, IsRefusedAndLeftUnchanged) {
    char dir[] = "/tmp/cmux-drill-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/com1";
    int reader = -1;
    switch (GetParam().kind) {
        case NotATerminalCase::RegularFile: {
            std::ofstream(path) << "keep me";
            break;
        }
        case NotATerminalCase::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        case NotATerminalCase::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            break;
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    platform::SetComDevice(1, path);

    Form().Click(Component::Find);
    ExpectRefused("не последовательный порт");

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    switch (GetParam().kind) {
        case NotATerminalCase::RegularFile: {
            std::ifstream in(path);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content, "keep me");
            ::unlink(path.c_str());
            break;
        }
        case NotATerminalCase::Directory: ::rmdir(path.c_str()); break;
        case NotATerminalCase::Fifo: {
            char c;
            EXPECT_LE(::read(reader, &c, 1), 0) << "an octet reached the FIFO";
            ::close(reader);
            ::unlink(path.c_str());
            break;
        }
    }
    ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Drill, NotATerminalDrill,
                         ::testing::Values(NotATerminalCase{"RegularFile", NotATerminalCase::RegularFile},
                                           NotATerminalCase{"Directory", NotATerminalCase::Directory},
                                           NotATerminalCase{"Fifo", NotATerminalCase::Fifo}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A modem that does not answer ---------------------------------------------------

struct AnswerCase {
    const char* name;
    std::vector<std::string> simArgs;
    bool found;
};

class AnswerDrill : public LogicDrill, public ::testing::WithParamInterface<AnswerCase> {};

// The simulated modem program itself, at 19200 bit/s chosen in the window.
TEST_P(AnswerDrill, FindShowsItsOutcomeAndReleasesAPortWithoutModem) {
    const AnswerCase& c = GetParam();
    // The modem's log, by which the line settles.
    struct LogFile {
        char dir[32] = "/tmp/cmux-drill-XXXXXX";
        std::string path = std::string(::mkdtemp(dir)) + "/line.log";
        ~LogFile() {
            ::unlink(path.c_str());
            ::rmdir(dir);
        }
    } logFile;
    const std::string& log = logFile.path;
    std::vector<std::string> args = c.simArgs;
    args.insert(args.end(), {"--log", log});
    sim::ChildModem modem(CMUX_MODEM_SIM, args);
    ChildLine line(
        modem.Pid(), modem.DevicePath(), [&](char d) { return LoggedOctets(log, d); }, counts);
    settled = [&] { return line(); };
    platform::SetComDevice(1, modem.DevicePath());
    view.speed = 8;  // 19200
    Form().Click(Component::Find);
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{1000, 400, 400}));
    EXPECT_TRUE(view.errors.empty());
    if (c.found) {
        EXPECT_TRUE(view.messages.empty());
        EXPECT_EQ(PhaseShown(), Phase::ModemFound);
        EXPECT_EQ(view.status, "Модем подключен");
        return;
    }
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, kModemNotFound);
    EXPECT_EQ(PhaseShown(), Phase::NoPort);
    EXPECT_EQ(view.status, "Нет соединения");
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    // The port is really released: another opener gets it whole.
    const int other = ::open(modem.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Drill, AnswerDrill,
                         ::testing::Values(AnswerCase{"Silent", {"--silent"}, false},
                                           AnswerCase{"AnswersAt115200Only", {"--baud", "115200"}, false},
                                           AnswerCase{"AnswersAt19200", {"--baud", "19200"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drills
