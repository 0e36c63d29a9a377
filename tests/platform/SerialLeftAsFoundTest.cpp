// A device is left as it was found: a pseudo-terminal's settings, as its
// slave shows them to another opener, are the same after a session as
// before, whatever the session did to them; and the program's own terminal
// (its standard streams, /dev/tty) is never opened as a port.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/Serial.h"
#include "tests/support/Pty.h"

namespace {

using namespace platform;
using testkit::Pty;

HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

DCB Raw57600() {
    DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = 57600;
    d.fBinary = 1;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fOutX = d.fInX = 1;
    d.ByteSize = 8;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

bool SameSettings(const struct termios2& a, const struct termios2& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && a.c_ispeed == b.c_ispeed &&
           a.c_ospeed == b.c_ospeed;
}

// An operator's terminal as a shell leaves it: cooked, echoing, 9600 bit/s.
struct termios2 OperatorSettings(int fd) {
    struct termios2 t = testkit::GetTermios(fd);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = 9600;
    t.c_cc[VMIN] = 1;
    EXPECT_EQ(::ioctl(fd, TCSETS2, &t), 0);
    return testkit::GetTermios(fd);
}

TEST(LeftAsFoundTest, ASessionPutsThePseudoTerminalsSettingsBack) {
    struct Case {
        const char* name;
        bool stallWrite;  // a write gave up on a line nobody read
    };
    for (const Case c : {Case{"session", false}, Case{"write given up", true}}) {
        SCOPED_TRACE(c.name);
        Pty pty;
        // Another opener's view of the slave, held through the session so the
        // pseudo-terminal keeps its settings between the opens.
        const int view = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(view, 0);
        const struct termios2 before = OperatorSettings(view);

        const HANDLE h = Open(pty.SlavePath());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB d = Raw57600();
        ASSERT_TRUE(SetCommState(h, &d));
        const struct termios2 during = testkit::GetTermios(view);
        EXPECT_FALSE(SameSettings(before, during)) << "the session did change them";
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        DWORD n = 0;
        if (c.stallWrite) {
            COMMTIMEOUTS t{1, 0, 1, 0, 1};
            ASSERT_TRUE(SetCommTimeouts(h, &t));
            const std::string flood(256 * 1024, 'x');
            EXPECT_TRUE(WriteFile(h, flood.data(), static_cast<DWORD>(flood.size()), &n, nullptr));
            EXPECT_LT(n, flood.size());
        } else {
            EXPECT_TRUE(WriteFile(h, "AT\r", 3, &n, nullptr));
            EXPECT_EQ(pty.Read(3), "AT\r");
        }
        ASSERT_TRUE(CloseHandle(h));

        const struct termios2 after = testkit::GetTermios(view);
        EXPECT_TRUE(SameSettings(before, after))
            << std::hex << "lflag " << before.c_lflag << " → " << after.c_lflag << ", iflag " << before.c_iflag << " → "
            << after.c_iflag << ", oflag " << before.c_oflag << " → " << after.c_oflag << ", cflag " << before.c_cflag
            << " → " << after.c_cflag << std::dec << ", speed " << before.c_ospeed << " → " << after.c_ospeed;
        ::close(view);
    }
}

// A program ended by Ctrl+C in its terminal, by SIGTERM or by a hang-up
// dies of that signal as before, and the port has its settings back.
TEST(LeftAsFoundTest, AProgramEndedByASignalPutsTheSettingsBack) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Pty pty;
        const int view = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(view, 0);
        const struct termios2 before = OperatorSettings(view);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const HANDLE h = Open(pty.SlavePath());
            DCB d = Raw57600();
            if (h == INVALID_HANDLE_VALUE || !SetCommState(h, &d)) ::_exit(10);
            if (SameSettings(before, testkit::GetTermios(view))) ::_exit(11);
            // As from outside: the signal may be taken by any of the
            // process's threads (the port's reader too), so the program
            // ends a moment after kill returns, not within it. Until then
            // it waits; an alarm ends a program the signal left running.
            ::kill(::getpid(), signal);
            ::alarm(10);
            for (;;) ::pause();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal) << "SIGALRM: the signal did not end it";
        EXPECT_TRUE(SameSettings(before, testkit::GetTermios(view)));
        ::close(view);
    }
}

// The terminal of a standard stream stands in for the operator's: the
// stream is pointed at a pseudo-terminal for the time of the check.
TEST(LeftAsFoundTest, TheTerminalOfAStandardStreamIsRefused) {
    for (const int stream : {0, 1, 2}) {
        SCOPED_TRACE(stream);
        Pty pty;
        const int slave = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        const struct termios2 before = OperatorSettings(slave);
        const int saved = ::dup(stream);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(::dup2(slave, stream), stream);
        const HANDLE h = Open(pty.SlavePath());
        const SerialError e = GetLastSerialError();
        ::dup2(saved, stream);
        ::close(saved);

        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_EQ(e.code, SerialErrorCode::ControllingTerminal);
        EXPECT_EQ(e.device, pty.SlavePath());
        EXPECT_NE(e.Describe().find(pty.SlavePath() + " is the terminal this program runs in"), std::string::npos)
            << e.Describe();
        EXPECT_EQ(testkit::InputWaiting(pty.Master()), 0) << "nothing reached the terminal";
        EXPECT_TRUE(SameSettings(before, testkit::GetTermios(slave)));
        ::close(slave);

        // The same device is a port like any other for a program whose
        // streams are elsewhere.
        const HANDLE again = Open(pty.SlavePath());
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    }
}

// A process of its own session whose controlling terminal is a
// pseudo-terminal: neither /dev/tty nor the terminal's own name opens.
TEST(LeftAsFoundTest, TheControllingTerminalIsRefusedByEitherName) {
    Pty pty;
    const std::string slavePath = pty.SlavePath();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setsid() < 0) ::_exit(10);
        // The first terminal a session leader opens becomes its controlling one.
        const int tty = ::open(slavePath.c_str(), O_RDWR);
        if (tty < 0) ::_exit(11);
        for (int stream = 0; stream <= 2; ++stream) ::close(stream);  // only the session says so
        int code = 0;
        for (const char* name : {"/dev/tty", slavePath.c_str()}) {
            ++code;
            const HANDLE h = Open(name);
            if (h != INVALID_HANDLE_VALUE) ::_exit(20 + code);
            if (GetLastSerialError().code != SerialErrorCode::ControllingTerminal) ::_exit(30 + code);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2x: opened as a port, 3x: refused for another reason (x: 1 /dev/tty, "
                                         "2 the terminal's name)";
    EXPECT_EQ(testkit::InputWaiting(pty.Master()), 0) << "nothing reached the terminal";
}

}  // namespace
