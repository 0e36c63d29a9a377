// The Linux serial layer against pseudo-terminals, files, directories and
// FIFOs: what it refuses to open, how it holds a port, how reads behave when
// nothing comes or the line hangs up, and the reasons it gives a user.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LineTap.h"
#include "platform/Serial.h"
#include "tests/support/Pty.h"

namespace {

using namespace platform;
using testkit::Pty;

// Every handle a test opens is closed in TearDown, whatever the test's fate.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cmux-serial-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (HANDLE h : open_) CloseHandle(h);
        std::filesystem::remove_all(dir_);
    }

    HANDLE Open(const std::string& path) {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
        return h;
    }
    void Close(HANDLE h) {
        std::erase(open_, h);
        EXPECT_TRUE(CloseHandle(h));
    }
    // Opens the slave as the driver does: raw at 57600, 1 ms read time-outs.
    HANDLE OpenConfigured(const Pty& pty) {
        const HANDLE h = Open(pty.SlavePath());
        if (h == INVALID_HANDLE_VALUE) return h;
        DCB d{};
        d.DCBlength = sizeof d;
        d.BaudRate = 57600;
        d.fBinary = 1;
        d.fRtsControl = RTS_CONTROL_ENABLE;
        d.ByteSize = 8;
        d.XonChar = 0x11;
        d.XoffChar = 0x13;
        EXPECT_TRUE(SetCommState(h, &d));
        COMMTIMEOUTS timeouts{1, 0, 1, 0, 0};
        EXPECT_TRUE(SetCommTimeouts(h, &timeouts));
        return h;
    }
    static int Fd(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

    std::string dir_;
    std::vector<HANDLE> open_;
};

std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- What CreateFileA refuses -------------------------------------------------

struct RefusalCase {
    const char* name;
    // Makes the thing to open under dir; returns its path.
    std::function<std::string(const std::string& dir)> make;
    SerialErrorCode expected;
};

const std::string kKeepMe = "AT+CMUX=0\r must stay as it is";

const RefusalCase kRefusals[] = {
    {"RegularFile",
     [](const std::string& dir) {
         const std::string p = dir + "/file";
         std::ofstream(p, std::ios::binary) << kKeepMe;
         return p;
     },
     SerialErrorCode::NotATerminal},
    {"Directory",
     [](const std::string& dir) {
         const std::string p = dir + "/sub";
         std::filesystem::create_directory(p);
         return p;
     },
     SerialErrorCode::NotATerminal},
    {"Fifo",
     [](const std::string& dir) {
         const std::string p = dir + "/fifo";
         ::mkfifo(p.c_str(), 0600);
         return p;
     },
     SerialErrorCode::NotATerminal},
    {"CharacterDeviceThatIsNoTerminal", [](const std::string&) { return std::string("/dev/null"); },
     SerialErrorCode::NotATerminal},
    {"AbsentPath", [](const std::string& dir) { return dir + "/no-such-tty"; }, SerialErrorCode::NotFound},
    {"AbsentDirectory", [](const std::string&) { return std::string(testkit::kAbsentDevice); }, SerialErrorCode::NotFound},
};

TEST_F(SerialTest, CreateFileRefusesWhatIsNotATerminal) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir_);
        // A reader on a FIFO would see anything the layer wrote into it.
        int fifoReader = -1;
        if (std::string(c.name) == "Fifo") fifoReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);

        EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
        const SerialError e = GetLastSerialError();
        EXPECT_EQ(e.code, c.expected);
        EXPECT_EQ(e.device, path);
        EXPECT_FALSE(e.Describe().empty());

        if (fifoReader >= 0) {
            char b;
            EXPECT_EQ(::read(fifoReader, &b, 1), 0) << "nothing may reach the FIFO";
            ::close(fifoReader);
        }
    }
}

TEST_F(SerialTest, NodeWithNoDeviceBehindItIsNotFound) {
    // A /dev/ttyS node without a UART fails its open with EIO; so does the
    // slave of a pseudo-terminal that is still locked, which stands in here.
    Pty locked(Pty::Options{.leaveLocked = true});
    EXPECT_EQ(Open(locked.SlavePath()), INVALID_HANDLE_VALUE);
    const SerialError e = GetLastSerialError();
    EXPECT_EQ(e.systemError, EIO);
    EXPECT_EQ(e.code, SerialErrorCode::NotFound);
}

TEST_F(SerialTest, RegularFileStaysUnchanged) {
    const std::string path = dir_ + "/modem.log";
    std::ofstream(path, std::ios::binary) << kKeepMe;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_EQ(Open(path), INVALID_HANDLE_VALUE);
    // Writes and reads go to a handle that does not exist.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "ATZ\r", 4, &written, nullptr));
    EXPECT_EQ(written, 0u);

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(FileContent(path), kKeepMe);
}

// ---- Holding a port ------------------------------------------------------------

TEST_F(SerialTest, OpensPseudoTerminalExclusivelyUntilClosed) {
    Pty pty;
    const HANDLE h = Open(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::None);

    int excl = 0;
    ASSERT_EQ(::ioctl(Fd(h), TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "TIOCEXCL while open";

    // Root passes TIOCEXCL; the flock holds against it all the same.
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    Close(h);
    const int after = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(after, 0) << "the port can be opened again after CloseHandle";
    ASSERT_EQ(::ioctl(after, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0) << "TIOCEXCL cleared on close";
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0) << "flock released on close";
    ::close(after);
}

struct HolderCase {
    const char* name;
    // Takes the port; returns what to release afterwards.
    std::function<std::function<void()>(const std::string& path)> hold;
};

TEST_F(SerialTest, SecondOpenOfAHeldPortIsBusy) {
    const HolderCase cases[] = {
        {"ThisLayer",
         [](const std::string& path) -> std::function<void()> {
             const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
             EXPECT_NE(h, INVALID_HANDLE_VALUE);
             return [h] { CloseHandle(h); };
         }},
        {"ForeignFlock",
         [](const std::string& path) -> std::function<void()> {
             const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return [fd] { ::close(fd); };
         }},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const auto release = c.hold(pty.SlavePath());
        EXPECT_EQ(Open(pty.SlavePath()), INVALID_HANDLE_VALUE);
        const SerialError e = GetLastSerialError();
        EXPECT_EQ(e.code, SerialErrorCode::Busy);
        EXPECT_EQ(e.device, pty.SlavePath());
        release();
        EXPECT_NE(Open(pty.SlavePath()), INVALID_HANDLE_VALUE) << "free again once the holder let go";
    }
}

TEST_F(SerialTest, ClosedPortCanBeOpenedByAnotherUser) {
    // TIOCEXCL keeps plain opens by anyone but root out while the port is
    // held, and lets them in again once it is closed.
    Pty pty;
    const std::string path = pty.SlavePath();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const HANDLE h = Open(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    const auto plainOpenErrno = [&path]() -> int {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        return errno;
    };
    const auto layerOpenCode = [&path]() -> int {
        const HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        return static_cast<int>(GetLastSerialError().code);
    };

    if (testkit::IsRoot()) {
        EXPECT_EQ(testkit::RunAsNobody(plainOpenErrno), EBUSY);
        EXPECT_EQ(testkit::RunAsNobody(layerOpenCode), static_cast<int>(SerialErrorCode::Busy));
        Close(h);
        EXPECT_EQ(testkit::RunAsNobody(plainOpenErrno), 0);
        EXPECT_EQ(testkit::RunAsNobody(layerOpenCode), static_cast<int>(SerialErrorCode::None));
    } else {
        EXPECT_EQ(plainOpenErrno(), EBUSY);
        EXPECT_EQ(layerOpenCode(), static_cast<int>(SerialErrorCode::Busy));
        Close(h);
        EXPECT_EQ(plainOpenErrno(), 0);
    }
}

TEST_F(SerialTest, PortWithoutAccessIsPermissionDenied) {
    Pty pty;
    const std::string path = pty.SlavePath();
    const auto openCode = [&path]() -> int {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return 100;
        }
        const SerialError e = GetLastSerialError();
        return e.Describe().find("dialout") == std::string::npos ? 101 : static_cast<int>(e.code);
    };
    int code;
    if (testkit::IsRoot()) {
        // As a serial port in the dialout group looks to a user outside it.
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        code = testkit::RunAsNobody(openCode);
        if (code < 0) GTEST_SKIP() << "cannot drop root in this environment";
    } else {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        code = openCode();
    }
    EXPECT_EQ(code, static_cast<int>(SerialErrorCode::PermissionDenied));
}

// ---- The reasons a user reads --------------------------------------------------

TEST(SerialErrorTest, DescribeNamesTheDeviceAndWhatToDo) {
    struct Case {
        SerialErrorCode code;
        int systemError;
        std::vector<std::string> mustContain;
    };
    const Case cases[] = {
        {SerialErrorCode::NotFound, ENOENT, {"/dev/ttyUSB7", "нет", "модем подключен", "--com1"}},
        {SerialErrorCode::PermissionDenied, EACCES, {"/dev/ttyUSB7", "dialout", "Permission denied"}},
        {SerialErrorCode::Busy, EWOULDBLOCK, {"/dev/ttyUSB7", "другой программой", "закройте"}},
        {SerialErrorCode::NotATerminal, 0, {"/dev/ttyUSB7", "не последовательный порт"}},
        {SerialErrorCode::Disconnected, EIO, {"/dev/ttyUSB7", "отключен"}},
        {SerialErrorCode::Other, EINVAL, {"/dev/ttyUSB7", "Ошибка порта", "Invalid argument"}},
        {SerialErrorCode::BadHandle, EBADF, {"не открыт"}},
    };
    for (const Case& c : cases) {
        const std::string text = SerialError{c.code, c.systemError, "/dev/ttyUSB7"}.Describe();
        SCOPED_TRACE(text);
        for (const std::string& part : c.mustContain) EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(SerialError{}.Describe(), "");
    EXPECT_NE(SerialError({SerialErrorCode::Busy, 0, ""}).Describe().find("порт"), std::string::npos);
    // Apart from the device, the system's reason and the command lines named,
    // the explanations are Russian: no word of Latin letters.
    for (const Case& c : cases) {
        const std::string text = SerialError{c.code, 0, ""}.Describe();
        for (const char* foreign : {"the ", "does", "check", "port ", "not "})
            EXPECT_EQ(text.find(foreign), std::string::npos) << text;
    }
}

// ---- Line settings -------------------------------------------------------------

TEST_F(SerialTest, SetCommStateKeepsEveryRateOnAPseudoTerminal) {
    // Pseudo-terminals keep any rate; the read-back check must not call that a
    // failure.
    Pty pty;
    const HANDLE h = Open(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (DWORD rate : {110u, 14400u, 56000u, 57600u, 115200u, 31250u, 250000u, 921600u}) {
        SCOPED_TRACE(rate);
        DCB d{};
        d.DCBlength = sizeof d;
        d.BaudRate = rate;
        d.fBinary = 1;
        d.fRtsControl = RTS_CONTROL_ENABLE;
        d.ByteSize = 8;
        EXPECT_TRUE(SetCommState(h, &d));
        const struct termios2 t = testkit::GetTermios(Fd(h));
        EXPECT_EQ(t.c_ospeed, rate);
        EXPECT_EQ(t.c_ispeed, rate);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    }
}

// ---- Reading, writing, counting ------------------------------------------------

TEST_F(SerialTest, ReadFileReturnsNothingWhenNothingCame) {
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4];
    DWORD got = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadFile(h, buf, 1, &got, nullptr));
    // The read must come back by itself; the bound is loose on purpose.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialTest, ReadFileTakesWhatWaitsAndWriteFileDelivers) {
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    pty.Write("OK\r\n");
    ASSERT_TRUE(testkit::WaitForPortInput(h, 4));
    char c = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'O');
    char rest[16] = {};
    ASSERT_TRUE(ReadFile(h, rest, sizeof rest, &got, nullptr));
    EXPECT_EQ(std::string(rest, got), "K\r\n");

    const std::string frame("\xF9\x03\x3F\x01\x1C\xF9", 6);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(pty.Read(frame.size()), frame);

    EXPECT_TRUE(WriteFile(h, "", 0, &written, nullptr));
    EXPECT_EQ(written, 0u);
}

TEST_F(SerialTest, ReadFileWithoutTotalTimeoutWaitsForTheFirstOctet) {
    // A zero total time-out means "no time-out": the read waits for data,
    // unlike the interval-only "return at once" setting.
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    COMMTIMEOUTS atOnce{0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &atOnce));
    char c = 0;
    DWORD got = 9;
    EXPECT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(got, 0u) << "interval MAXDWORD, totals 0: return at once";

    COMMTIMEOUTS noTimeout{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &noTimeout));
    // The modem sends once the read is asleep waiting for the line.
    const pid_t reader = ::gettid();
    std::thread modem([&pty, reader] {
        EXPECT_TRUE(testkit::WaitUntilAsleep(reader));
        pty.Write("Z");
    });
    EXPECT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    modem.join();
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'Z');
}

TEST_F(SerialTest, ClearCommErrorCountsWaitingInput) {
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD errors = 7;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 0u);

    pty.Write("12345");
    ASSERT_TRUE(testkit::WaitForPortInput(h, 5));
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 5u);
    // A pseudo-terminal keeps no output queue of its own.
    EXPECT_EQ(stat.cbOutQue, 0u);
}

// Octets the layer has taken in before the line drops are handed out first,
// as a driver's input queue would; octets the kernel still held may go with
// the line. After them every operation fails as Disconnected, and no read
// ever reports silence in between.
TEST_F(SerialTest, HangUpFailsEveryOperationAsDisconnected) {
    struct Case {
        const char* name;
        // Runs before the hang-up; returns what the layer has surely taken in.
        std::function<std::string(Pty&, HANDLE)> before;
        std::string mayCome;  // what reads may deliver after the hang-up, at most
    };
    const Case cases[] = {
        {"NothingWaits", [](Pty&, HANDLE) { return std::string(); }, ""},
        {"OctetsStillInTheKernel",
         [](Pty& pty, HANDLE) {
             pty.Write("lost");
             return std::string();
         },
         "lost"},
        {"OctetsTakenIn",
         [](Pty& pty, HANDLE h) {
             pty.Write("kept");
             EXPECT_TRUE(testkit::WaitForPortInput(h, 4));
             char c = 0;
             DWORD n = 0;
             // One octet handed out; the read took the other three in.
             EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
             EXPECT_EQ(std::string(&c, n), "k");
             return std::string("ept");
         },
         "ept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const HANDLE h = OpenConfigured(pty);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const std::string takenIn = c.before(pty, h);
        pty.CloseMaster();

        COMSTAT stat{};
        if (!takenIn.empty()) {
            ASSERT_TRUE(ClearCommError(h, nullptr, &stat)) << "octets taken in still wait";
            EXPECT_EQ(stat.cbInQue, takenIn.size());
        }
        std::string got;
        char buf[16];
        DWORD n = 5;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            ASSERT_GT(n, 0u) << "a hang-up is no silence";
            got.append(buf, n);
            ASSERT_LE(got.size(), c.mayCome.size());
        }
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(c.mayCome.compare(0, got.size(), got), 0) << got;
        EXPECT_GE(got.size(), takenIn.size());
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::Disconnected);
        EXPECT_NE(GetLastSerialError().Describe().find("пропал"), std::string::npos);

        EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr)) << "and it stays failed";
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::Disconnected);
        EXPECT_FALSE(WriteFile(h, "AT\r", 3, &n, nullptr));
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::Disconnected);
        EXPECT_FALSE(ClearCommError(h, nullptr, &stat));
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::Disconnected);
    }
}

// ---- The input queue -----------------------------------------------------------

// Reads until `size` octets came or two seconds passed without any, asking
// for the sizes in turn.
std::string ReadAll(HANDLE h, std::size_t size, const std::vector<DWORD>& sizes) {
    std::string got;
    std::vector<char> buf(*std::max_element(sizes.begin(), sizes.end()));
    auto quietSince = std::chrono::steady_clock::now();
    for (std::size_t k = 0; got.size() < size; ++k) {
        DWORD n = 0;
        if (!ReadFile(h, buf.data(), sizes[k % sizes.size()], &n, nullptr)) break;
        got.append(buf.data(), n);
        if (n > 0) quietSince = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(2)) break;
    }
    return got;
}

// Far more than the kernel's own queue holds (4095) comes while the program
// is busy elsewhere; it waits for the program, in order. What does not fit
// holds the line back, as a driver's full queue would, and is lost neither.
TEST_F(SerialTest, InputIsTakenInWhileNobodyAsks) {
    struct Case {
        const char* name;
        std::size_t sent;
        bool fits;  // in the layer's queue (32 KiB) with the kernel's behind it
        std::vector<DWORD> readSizes;
    };
    const Case cases[] = {
        {"FitsTheQueue", 20000, true, {1, 3, 4096, 7, 20000}},
        {"MoreThanTheQueueHolds", 200000, false, {1, 100, 4096, 1, 65536, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const HANDLE h = OpenConfigured(pty);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        testkit::StreamWriter modem(pty, c.sent);
        ASSERT_TRUE(testkit::WaitForPortInput(h, 8192, std::chrono::seconds(5)));
        // Until nothing more can be taken in: all of it, or the layer's queue
        // full and the kernel's (4095) full behind it.
        const auto kernel = [&] { return testkit::InputWaiting(Fd(h)); };
        testkit::WaitFor([&] {
            const int all = testkit::PortInputWaiting(h);
            return all == static_cast<int>(c.sent) || (all - kernel() >= 32 * 1024 && kernel() >= 4095);
        });
        const int waiting = testkit::PortInputWaiting(h);
        if (c.fits) {
            EXPECT_EQ(waiting, static_cast<int>(c.sent));
            EXPECT_TRUE(modem.Finished(std::chrono::milliseconds(0)));
        } else {
            EXPECT_LT(waiting, 65536) << "a count callers take as 16 bits must not wrap";
        }
        EXPECT_EQ(ReadAll(h, c.sent, c.readSizes), modem.Stream());
        EXPECT_TRUE(modem.Finished());
        EXPECT_EQ(testkit::PortInputWaiting(h), 0);
    }
}

TEST_F(SerialTest, TheLayerLeavesTheLineToTheDriversTap) {
    // The driver above reports every octet once; were this layer to report
    // them too, a capture would hold each frame twice.
    struct Recorder : ILineObserver {
        std::size_t octets = 0;
        void OnLine(LineDirection, const std::uint8_t*, std::size_t count, std::chrono::system_clock::time_point) override {
            octets += count;
        }
    } recorder;
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetLineObserver(&recorder);
    pty.Write("OK\r\n");
    ASSERT_TRUE(testkit::WaitForPortInput(h, 4));
    EXPECT_EQ(ReadAll(h, 4, {1, 8}), "OK\r\n");
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "AT\r", 3, &written, nullptr));
    SetLineObserver(nullptr);
    EXPECT_EQ(pty.Read(3), "AT\r");
    EXPECT_EQ(recorder.octets, 0u);
}

TEST_F(SerialTest, ClosingDropsWhatWasTakenIn) {
    Pty pty;
    HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    pty.Write("old");
    ASSERT_TRUE(testkit::WaitForPortInput(h, 3));
    char buf[8];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, 1, &n, nullptr));  // the rest is now the layer's
    Close(h);

    h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(testkit::PortInputWaiting(h), 0) << "nothing of the last opening";
    pty.Write("new");
    ASSERT_TRUE(testkit::WaitForPortInput(h, 3));
    EXPECT_EQ(ReadAll(h, 3, {8}), "new");
}

TEST_F(SerialTest, ClosingEndsAReadWaitingInAnotherThread) {
    Pty pty;
    const HANDLE h = OpenConfigured(pty);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS forever{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &forever));  // wait for the first octet however long
    std::atomic<bool> returned{false};
    std::atomic<pid_t> reader{0};
    bool ok = true;
    std::thread waiting([&] {
        char c;
        DWORD n = 0;
        reader = ::gettid();
        ok = ReadFile(h, &c, 1, &n, nullptr);
        returned = true;
    });
    ASSERT_TRUE(testkit::WaitFor([&] { return reader != 0; }));
    EXPECT_TRUE(testkit::WaitUntilAsleep(reader));
    EXPECT_FALSE(returned);
    Close(h);
    waiting.join();
    EXPECT_FALSE(ok);
}

TEST_F(SerialTest, CallsOnHandlesThisLayerDidNotOpenFail) {
    // Descriptor 0 is open in the test process but is no port of this layer:
    // it must neither be used nor closed.
    for (HANDLE h : {INVALID_HANDLE_VALUE, HANDLE{nullptr}, reinterpret_cast<HANDLE>(std::intptr_t{12345})}) {
        SCOPED_TRACE(h);
        char c;
        DWORD n = 0;
        DCB d{};
        COMSTAT stat{};
        EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::BadHandle);
        EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
        COMMTIMEOUTS timeouts{};
        EXPECT_FALSE(SetCommState(h, &d));
        EXPECT_FALSE(SetupComm(h, 2048, 2048));
        EXPECT_FALSE(SetCommTimeouts(h, &timeouts));
        EXPECT_FALSE(ClearCommError(h, nullptr, &stat));
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::BadHandle);
    }
    EXPECT_NE(::fcntl(0, F_GETFD), -1) << "descriptor 0 still open";
}

// ---- COM names -----------------------------------------------------------------

TEST(ComDeviceTest, ComNamesMapToTtySUntilOverridden) {
    // Only this test names devices in this program, so the defaults hold here.
    const char* defaults[] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(ComDevicePath("COM" + std::to_string(n)), defaults[n - 1]);

    SetComDevice(2, "/dev/ttyUSB0");
    SetComDevice(4, "/dev/pts/42");
    EXPECT_EQ(ComDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ComDevicePath("COM2"), "/dev/ttyUSB0");
    EXPECT_EQ(ComDevicePath("COM3"), "/dev/ttyS2");
    EXPECT_EQ(ComDevicePath("COM4"), "/dev/pts/42");
    // Anything else is taken as a path.
    EXPECT_EQ(ComDevicePath("/dev/ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(ComDevicePath("COM"), "COM");
    for (int n = 1; n <= 4; ++n) SetComDevice(n, defaults[n - 1]);
}

TEST_F(SerialTest, CreateFileOpensTheDeviceAComNameStandsFor) {
    Pty pty;
    SetComDevice(3, pty.SlavePath());
    const HANDLE h = Open("COM3");
    SetComDevice(3, "/dev/ttyS2");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastSerialError().device, pty.SlavePath());
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "\x02", 1, &n, nullptr));
    EXPECT_EQ(pty.Read(1), "\x02");
}

}  // namespace
