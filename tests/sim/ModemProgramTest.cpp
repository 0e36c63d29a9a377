// The cmux-modem-sim program, started through ChildModem, with the
// program's own driver and link as the computer's end of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "link/SubUnit.h"
#include "platform/Error.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "sim/ChildModem.h"
#include "tests/support/Pty.h"

namespace {

// The program's texts are read here in English, whatever the locale of the
// run (tests/dist/check_language.py reads them in both languages).
const bool kInEnglish = (::setenv("LC_ALL", "C.UTF-8", 1), ::unsetenv("LANGUAGE"), true);

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSimulator = CMUX_MODEM_SIM_PATH;

// What the modem's --log file holds so far.
std::string Logged(const std::string& log) {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The octets the log shows in one direction ('>' read, '<' written), as one
// run of hex whatever the reads and writes were.
std::string LoggedHex(const std::string& log, char direction) {
    std::istringstream in(Logged(log));
    std::string line, hex;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        if (line.rfind("#", 0) == 0 || blank == std::string::npos || line.size() < blank + 3) continue;
        if (line[blank + 1] == direction) hex += line.substr(blank + 3) + " ";
    }
    return hex;
}

class ModemProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The 1000 ms pause after opening is not what these tests look at.
        platform::SetSleepHook([](std::uint32_t) {});
    }
    void TearDown() override {
        SubUnit::CloseModemPort();
        modem_.reset();
        platform::SetSleepHook(nullptr);
    }

    void Start(std::vector<std::string> args = {}, uRS232::TComPortBaudRate speed = uRS232::br57600) {
        modem_ = std::make_unique<sim::ChildModem>(kSimulator, args);
        platform::SetComDevice(1, modem_->DevicePath());
        ASSERT_TRUE(SubUnit::OpenModemPort(0, speed));
        SubUnit::ClearRxBuffer();
    }

    // Reads what comes until done() holds or the deadline passes.
    static bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            SubUnit::ReadAllInput();
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
    }
    static bool AwaitOK(std::chrono::milliseconds limit = 3s) { return ReadUntil(SubUnit::FindOK, limit); }
    // A frame of this type (P/F cleared), as the window's handlers look for it.
    static bool AwaitFrame(std::uint8_t control, std::chrono::milliseconds limit = 3s) {
        return ReadUntil([control] { return SubUnit::ParseFrame() && SubUnit::FrameControl == control; }, limit);
    }

    // What the receive tick does: octet by octet, each accepted frame clears
    // the buffer, UIH data is appended to its channel's text.
    void CollectUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
        const auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline) {
            const std::int32_t k = SubUnit::RxQueueCount();
            if (k == 0) std::this_thread::sleep_for(2ms);
            for (std::int32_t i = 0; i < k; ++i) {
                SubUnit::ReadOneByte();
                if (!SubUnit::ParseFrame()) continue;
                SubUnit::ClearRxBuffer();
                if (SubUnit::FrameControl == SubUnit::kUIH) received_[SubUnit::FrameDLCI] += SubUnit::FrameData;
            }
        }
    }
    bool ChannelEndsWith(std::uint8_t dlci, const std::string& tail) {
        CollectUntil([&] {
            const std::string& t = received_[dlci];
            return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        });
        const std::string& t = received_[dlci];
        return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::unique_ptr<sim::ChildModem> modem_;
    std::map<int, std::string> received_;
};

// Find, open the multiplexer and both channels, talk, dial and hang up, close
// the multiplexer and find the modem in command mode again.
TEST_F(ModemProgram, WholeSession) {
    Start();
    SubUnit::SendCloseDown();
    SubUnit::ReadAllInput();
    SubUnit::ClearRxBuffer();
    SubUnit::SendATCommand("AT");
    ASSERT_TRUE(AwaitOK());
    SubUnit::ClearRxBuffer();

    SubUnit::StartMux();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    EXPECT_EQ(SubUnit::FrameDLCI, 0);
    EXPECT_TRUE(SubUnit::FindOK());  // "AT+CMUX=0" answered ahead of the UA
    SubUnit::ClearRxBuffer();
    SubUnit::SendSABM(0);
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    SubUnit::ClearRxBuffer();
    for (std::uint8_t dlci : {1, 2}) {
        SubUnit::SendSABM(dlci);
        ASSERT_TRUE(AwaitFrame(SubUnit::kUA)) << int(dlci);
        EXPECT_EQ(SubUnit::FrameDLCI, dlci);
        SubUnit::ClearRxBuffer();
    }

    SubUnit::SendUIH(1, "h");
    SubUnit::SendUIH(2, "i");
    SubUnit::SendUIH(1, "!");
    EXPECT_TRUE(ChannelEndsWith(1, "h!"));
    EXPECT_TRUE(ChannelEndsWith(2, "i"));

    SubUnit::SendUIH(1, "atd+4912345\r");
    EXPECT_TRUE(ChannelEndsWith(1, "h!atd+4912345\r\r\nOK\r\n"));
    SubUnit::SendUIH(2, "ath\r");
    EXPECT_TRUE(ChannelEndsWith(2, "iath\r\r\nOK\r\n"));
    SubUnit::SendUIH(2, std::string(97, 'w'));
    EXPECT_TRUE(ChannelEndsWith(2, std::string(97, 'w')));

    SubUnit::ClearRxBuffer();
    SubUnit::SendCloseDown();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUIH));
    EXPECT_EQ(SubUnit::FrameDLCI, 0);
    EXPECT_EQ(SubUnit::FrameData, std::string("\xC1\x01"));
    SubUnit::ClearRxBuffer();

    SubUnit::SendATCommand("AT");
    EXPECT_TRUE(AwaitOK());
}

// The program sets the speed on its end; the modem reads it through the
// shared settings of the pseudo-terminal and stays silent at any other.
TEST_F(ModemProgram, BaudAnswersOnlyAtThatSpeed) {
    // The modem's log shows when it has read the command, and everything
    // it ever wrote.
    const std::string log = ::testing::TempDir() + "cmux-sim-baud-" + std::to_string(::getpid());
    Start({"--baud", "115200", "--log", log}, uRS232::br57600);
    SubUnit::SendATCommand("AT");
    EXPECT_TRUE(ReadUntil([&] { return LoggedHex(log, '>').find("41 54 0D ") != std::string::npos; })) << Logged(log);
    EXPECT_FALSE(SubUnit::FindOK());
    SubUnit::ModemPort->SetComPortSpeed(uRS232::br115200);
    SubUnit::ClearRxBuffer();
    SubUnit::SendATCommand("AT");
    EXPECT_TRUE(AwaitOK());
    EXPECT_EQ(LoggedHex(log, '<'), "41 54 0D 0D 0A 4F 4B 0D 0A ") << "answered only the second: " << Logged(log);
    std::remove(log.c_str());
}

TEST_F(ModemProgram, RefusedDlciGetsDm) {
    Start({"--refuse-dlci", "2"});
    SubUnit::StartMux();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    SubUnit::ClearRxBuffer();
    SubUnit::SendSABM(1);
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    SubUnit::ClearRxBuffer();
    SubUnit::SendSABM(2);
    ASSERT_TRUE(ReadUntil(SubUnit::ParseFrame));
    EXPECT_EQ(SubUnit::FrameControl, 0x0F);  // DM
    EXPECT_EQ(SubUnit::FrameDLCI, 2);
}

TEST_F(ModemProgram, SilentNeverAnswers) {
    // The modem's log shows when it has read everything; an answer would
    // be written, and logged, as it reads.
    const std::string log = ::testing::TempDir() + "cmux-sim-silent-" + std::to_string(::getpid());
    Start({"--silent", "--log", log});
    SubUnit::SendATCommand("AT");
    SubUnit::StartMux();
    const auto hasRead = [&] { return LoggedHex(log, '>').find("0D F9 03 3F 01 1C F9 ") != std::string::npos; };
    EXPECT_TRUE(ReadUntil(hasRead)) << Logged(log);
    SubUnit::ReadAllInput();
    EXPECT_EQ(SubUnit::RxCount, 0);
    modem_->Stop();
    EXPECT_EQ(LoggedHex(log, '<'), "") << "the modem wrote: " << Logged(log);
    std::remove(log.c_str());
}

// The modem unplugged: the next read of the driver fails with deReadNotPossible.
TEST_F(ModemProgram, HangupIsAReadError) {
    const std::string link = ::testing::TempDir() + "cmux-sim-link-" + std::to_string(::getpid());
    Start({"--hangup-after", "1", "--link", link});
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), modem_->DevicePath());
    SubUnit::SendATCommand("AT");
    ASSERT_TRUE(AwaitOK());
    int status = -1;
    ASSERT_TRUE(modem_->WaitExit(3s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived the modem";
    std::string got;
    try {
        SubUnit::ModemPort->ReadString(got, 1);
        ADD_FAILURE() << "the read went on after the hang-up";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), uRS232::deReadNotPossible);
    }
}

TEST_F(ModemProgram, EndsCleanlyOnSigterm) {
    const std::string link = ::testing::TempDir() + "cmux-sim-term-" + std::to_string(::getpid());
    Start({"--link", link});
    const int status = modem_->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

TEST_F(ModemProgram, LogHasEveryReadAndWrite) {
    const std::string log = ::testing::TempDir() + "cmux-sim-log-" + std::to_string(::getpid());
    Start({"--log", log});
    SubUnit::SendATCommand("AT");
    ASSERT_TRUE(AwaitOK());
    SubUnit::ClearRxBuffer();
    SubUnit::StartMux();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    modem_.reset();

    std::ifstream in(log);
    std::string line;
    const std::regex data(R"(^\d+\.\d{6} [<>] [0-9A-F]{2}( [0-9A-F]{2})*$)");
    std::string computer, modem;
    int dataLines = 0;
    std::vector<std::string> remarks;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            remarks.push_back(line);
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, data)) << line;
        ++dataLines;
        const std::string hex = line.substr(line.find(' ') + 3);
        (line[line.find(' ') + 1] == '>' ? computer : modem) += hex + " ";
    }
    EXPECT_GE(dataLines, 4);
    // The probe octet, AT, then "AT+CMUX=0" CR with the SABM behind it.
    EXPECT_EQ(computer.rfind("00 ", 0), 0u) << computer;
    EXPECT_NE(computer.find("41 54 0D "), std::string::npos) << computer;
    EXPECT_NE(computer.find("0D F9 03 3F 01 1C F9 "), std::string::npos) << computer;
    EXPECT_NE(modem.find("41 54 0D 0D 0A 4F 4B 0D 0A "), std::string::npos) << modem;
    EXPECT_NE(modem.find("F9 03 73 01 D7 F9 "), std::string::npos) << modem;
    // The line as the computer's driver set it, noted once while it stays so.
    EXPECT_EQ(std::count(remarks.begin(), remarks.end(), "# line 57600 bit/s 8N1"), 1);
    std::remove(log.c_str());
}

TEST_F(ModemProgram, NoiseArrivesUnasked) {
    Start({"--noise", "2000"});
    EXPECT_TRUE(ReadUntil([] { return SubUnit::RxCount > 0; }));
}

// Lines of a stream come in order, none lost, none twice.
TEST_F(ModemProgram, StreamSendsNumberedLines) {
    Start({"--stream", "1:0"});
    SubUnit::StartMux();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    SubUnit::ClearRxBuffer();
    SubUnit::SendSABM(1);
    CollectUntil([&] { return received_[1].size() >= 20 * 48; });
    const std::string& text = received_[1];
    ASSERT_GE(text.size(), 20u * 48);
    for (int n = 1; n <= 20; ++n) {
        char head[16];
        std::snprintf(head, sizeof head, "1 %08d ", n);
        EXPECT_EQ(text.substr(static_cast<std::size_t>(n - 1) * 48, 11), head);
        EXPECT_EQ(text.substr(static_cast<std::size_t>(n) * 48 - 2, 2), "\r\n");
    }
}

// Reads from fd until want octets came or the deadline passed.
std::string ReadFor(int fd, std::size_t want, std::chrono::milliseconds limit = 3s) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// "cmux-modem-sim --capture - | wireshark -k -i -", and Wireshark quits: the
// records come as the frames pass, and the closed pipe ends the capture with
// one note on standard error, never the modem.
TEST_F(ModemProgram, LiveCaptureOnStandardOutputOutlivesItsReader) {
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execl(kSimulator.c_str(), kSimulator.c_str(), "--capture", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Standard output is the capture's alone: the device is named on stderr.
    std::string device;
    for (char c; device.empty() || device.back() != '\n';) {
        const std::string one = ReadFor(err[0], 1);
        if (one.empty()) break;
        c = one[0];
        device += c;
    }
    ASSERT_FALSE(device.empty());
    device.pop_back();
    const std::string header = ReadFor(out[0], 24);
    ASSERT_EQ(header.size(), 24u);
    EXPECT_EQ(header.substr(20, 4), std::string("\xEC\0\0\0", 4));  // link type 236

    platform::SetComDevice(1, device);
    ASSERT_TRUE(SubUnit::OpenModemPort(0, uRS232::br57600));
    SubUnit::ClearRxBuffer();
    SubUnit::StartMux();
    ASSERT_TRUE(AwaitFrame(SubUnit::kUA));
    // Two records, each 16 + 2 + 6 octets: the SABM read, the UA written.
    const std::string records = ReadFor(out[0], 2 * 24);
    ASSERT_EQ(records.size(), 48u);
    EXPECT_EQ(records.substr(16, 8), std::string("\x00\x00\xF9\x03\x3F\x01\x1C\xF9", 8));
    EXPECT_EQ(records.substr(24 + 16, 8), std::string("\x00\x01\xF9\x03\x73\x01\xD7\xF9", 8));

    ::close(out[0]);
    for (std::uint8_t dlci : {1, 2}) {
        SubUnit::ClearRxBuffer();
        SubUnit::SendSABM(dlci);
        EXPECT_TRUE(AwaitFrame(SubUnit::kUA)) << "DLCI " << int(dlci);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string errors = ReadFor(err[0], 4096, 500ms);
    ::close(err[0]);
    const std::string note = "cmux-modem-sim: the capture stopped: cannot write standard output: Broken pipe "
                             "(the reader has gone); the session goes on without it\n";
    EXPECT_EQ(errors, note);
}

// --device serves a terminal someone else made: here the far end of a
// pseudo-terminal pair whose near end the test plays the computer on.
TEST(ModemProgramStart, ServesAnExistingDevice) {
    testkit::Pty pty;
    {
        sim::ChildModem modem(kSimulator, {"--device", pty.SlavePath()});
        EXPECT_EQ(modem.DevicePath(), pty.SlavePath());
        pty.Write("AT\r");
        std::string got;
        pty.ReadUntil(got, [](const std::string& s) { return s.find("OK\r\n") != std::string::npos; });
        EXPECT_EQ(got, "AT\r\r\nOK\r\n");
    }
}

// Runs the program to its end (only for options that end it at once) and
// returns its exit status with stdout and stderr together.
int RunToEnd(const std::string& args, std::string& output) {
    std::FILE* p = ::popen(("'" + kSimulator + "' " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModemProgramStart, ABadCommandLineEndsWithTheStatusCmuxDemoGives) {
    // 1 for what cannot be read, 2 for a value that cannot be used.
    const std::pair<const char*, int> cases[] = {{"--bogus", 1}, {"--baud", 1}, {"--refuse-dlci 99", 2}, {"--stream 1", 2}};
    for (const auto& [args, status] : cases) {
        std::string out;
        EXPECT_EQ(RunToEnd(args, out), status) << args;
        EXPECT_EQ(out.rfind("cmux-modem-sim: ", 0), 0u) << out;
    }
}

TEST(ModemProgramStart, HelpListsOptions) {
    std::string out;
    EXPECT_EQ(RunToEnd("--help", out), 0);
    EXPECT_NE(out.find("--refuse-dlci"), std::string::npos);
}

TEST(ModemProgramStart, AnUnwritableCaptureIsReportedAndTheModemServes) {
    std::string out;
    EXPECT_EQ(RunToEnd("--capture /nonexistent/dir/line.pcap --hangup-after 0", out), 0);
    EXPECT_NE(out.find("cmux-modem-sim: no capture: cannot write /nonexistent/dir/line.pcap: No such file or "
                       "directory; the session goes on without it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
}

TEST(ModemProgramStart, LauncherReportsAFailedStart) {
    EXPECT_THROW(sim::ChildModem("/nonexistent/cmux-modem-sim"), std::runtime_error);
    EXPECT_THROW(sim::ChildModem(kSimulator, {"--bogus"}), std::runtime_error);
    EXPECT_THROW(sim::ChildModem(kSimulator, {"--device", "/nonexistent/tty"}), std::runtime_error);
}

}  // namespace
