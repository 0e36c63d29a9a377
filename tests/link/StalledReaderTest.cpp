// The capture and the trace when their reader does not keep up: a FIFO whose
// reader stops, pauses and comes back, or quits, and a small filesystem that
// fills. The recorder runs on the caller's thread as the window runs it;
// whatever the reader does, each of its calls returns, the notes come once,
// and what reaches the reader or the file is whole records only.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/GoldenFrames.h"
#include "PcapFile.h"
#include "link/tap/ProgramTap.h"

namespace {

using golden::Octets;
using platform::LineDirection;

// A stream frame from the modem carrying its number: 54 octets, as a modem
// streaming lines at the line rate sends them.
Octets Numbered(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "1 %08d abcdefghijklmnopqrstuvwxyzabcdefghijkl\r\n", n);
    return golden::Frame(0x07, 0xEF, text);
}
int NumberOf(const std::vector<std::uint8_t>& frame) {
    return frame.size() > 14 ? std::stoi(std::string(frame.begin() + 6, frame.begin() + 14)) : -1;
}

// More than the output's buffer and a pipe together hold.
constexpr int kFlood = 100000;  // 7.2 MB of capture records

std::size_t Count(const std::vector<std::string>& v, const std::string& start) {
    std::size_t n = 0;
    for (const std::string& s : v) n += s.rfind(start, 0) == 0;
    return n;
}
std::size_t CountLines(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs f on another thread and waits for it a generous while: a recorder
// that blocks on its reader never returns, and the test says so instead of
// hanging.
template <typename F>
bool ReturnsWhileReaderStalls(F f) {
    auto done = std::async(std::launch::async, f);
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class StalledReader : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/stalltestXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        fifo_ = dir_ + "/fifo";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        // Opened before the recorder, so that it finds its reader.
        reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
    }
    void TearDown() override {
        if (reader_ >= 0) ::close(reader_);
        std::system(("rm -rf " + dir_).c_str());
    }

    std::unique_ptr<tap::LineRecorder> Start(tap::TapOptions o) {
        return tap::StartRecorder(o, "tap-test", [this](const std::string& s) {
            std::lock_guard<std::mutex> lock(m_);
            reports_.push_back(s);
        });
    }
    static void Put(tap::LineRecorder& r, int n) {
        const Octets f = Numbered(n);
        r.OnLine(LineDirection::FromModem, f.data(), f.size(), std::chrono::system_clock::now());
    }
    // Everything the reader can take now, and then up to its end when told.
    std::string ReadAvailable() {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    std::string ReadToEnd() {
        ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }

    std::string dir_, fifo_;
    int reader_ = -1;
    std::mutex m_;
    std::vector<std::string> reports_;
};

const std::string kCaptureNote = "the capture's reader is not keeping up";
const std::string kCaptureCount = "frames left out of the capture, its reader not keeping up: ";

TEST_F(StalledReader, AReaderThatStopsCostsFramesNotTheWindow) {
    const std::string trace = dir_ + "/line.trace";
    auto r = Start({fifo_, trace});
    ASSERT_TRUE(r && r->Capturing());
    ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
        for (int n = 0; n < kFlood; ++n) Put(*r, n);
        r.reset();  // the end of the session: the reader takes nothing, so it gives up
    }));
    // (The trace, into a file, may have had to leave lines out too on a busy
    // machine; that is its own note.)
    EXPECT_EQ(Count(reports_, kCaptureNote), 1u);
    EXPECT_EQ(Count(reports_, kCaptureCount), 1u);
    EXPECT_EQ(Count(reports_, "the capture stopped"), 0u);
    const std::string text = pcapfile::Slurp(trace);
    EXPECT_EQ(CountLines(text, "# capture's reader not keeping up"), 1u);
    EXPECT_EQ(CountLines(text, "# frames left out of the capture: "), 1u);

    // What the pipe holds is whole records, from the first frame on.
    const std::string got = ReadAvailable();
    std::size_t whole = 24;
    const auto records = pcapfile::Parse(got);
    for (const auto& rec : records) whole += 16 + 2 + rec.frame.size();
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(whole, got.size()) << "a record cut in two";
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(NumberOf(records[i].frame), static_cast<int>(i));
}

TEST_F(StalledReader, AReaderThatComesBackGetsWholeFramesAgain) {
    auto r = Start({fifo_, ""});
    ASSERT_TRUE(r && r->Capturing());
    ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
        for (int n = 0; n < kFlood; ++n) Put(*r, n);
    }));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].rfind(kCaptureNote, 0), 0u) << reports_[0];

    // The reader comes back and keeps reading; the frames from then on reach it.
    std::mutex m;
    std::condition_variable more;
    std::size_t taken = 0;
    std::string got;
    std::thread reader([&] {
        ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) {
            std::lock_guard<std::mutex> lock(m);
            got.append(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
            more.notify_all();
        }
    });
    {  // until what waited in the buffer has gone out
        std::unique_lock<std::mutex> lock(m);
        more.wait_for(lock, std::chrono::seconds(60), [&] { return taken >= tap::OutputFile::kBuffered; });
        EXPECT_GE(taken, tap::OutputFile::kBuffered);
    }
    constexpr int kAfter = 1000;
    ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
        for (int n = kFlood; n < kFlood + kAfter; ++n) Put(*r, n);
        r.reset();
    }));
    reader.join();

    const auto records = pcapfile::Parse(got);
    std::size_t whole = 24;
    for (const auto& rec : records) whole += 16 + 2 + rec.frame.size();
    EXPECT_EQ(whole, got.size()) << "a record cut in two";
    ASSERT_GT(records.size(), static_cast<std::size_t>(kAfter));
    int last = -1;
    for (const auto& rec : records) {
        const int n = NumberOf(rec.frame);
        ASSERT_GT(n, last) << "in order, each once";
        last = n;
    }
    for (int k = 0; k < kAfter; ++k)
        EXPECT_EQ(NumberOf(records[records.size() - kAfter + k].frame), kFlood + k) << "after the reader came back";
    ASSERT_EQ(reports_.size(), 2u) << "one note while it stalled, the count at the end";
    EXPECT_EQ(reports_[1], kCaptureCount + std::to_string(kFlood - (records.size() - kAfter)));
}

TEST_F(StalledReader, AReaderThatQuitsEndsTheCaptureOnly) {
    const std::string trace = dir_ + "/line.trace";
    auto r = Start({fifo_, trace});
    ASSERT_TRUE(r && r->Capturing());
    ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
        for (int n = 0; n < kFlood; ++n) Put(*r, n);
    }));
    ::close(reader_);
    reader_ = -1;
    ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
        for (int n = kFlood; n < 2 * kFlood && r->Capturing(); ++n) Put(*r, n);
    }));
    EXPECT_FALSE(r->Capturing());
    EXPECT_TRUE(r->Tracing());
    r.reset();
    EXPECT_EQ(Count(reports_, kCaptureNote), 1u);
    EXPECT_EQ(Count(reports_, "the capture stopped: cannot write " + fifo_ + ": Broken pipe (the reader has gone)"), 1u);
    EXPECT_EQ(Count(reports_, "the capture stopped"), 1u);
    EXPECT_EQ(CountLines(pcapfile::Slurp(trace), "# capture stopped: "), 1u);
}

// A filesystem of 64 KiB that fills while the capture grows.
TEST_F(StalledReader, AFullFilesystemLeavesACaptureThatReadsToItsLastRecord) {
    const std::string mountPoint = dir_ + "/small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    const std::string pcap = mountPoint + "/line.pcap", trace = dir_ + "/line.trace";
    {
        auto r = Start({pcap, trace});
        ASSERT_TRUE(r && r->Capturing());
        ASSERT_TRUE(ReturnsWhileReaderStalls([&] {
            for (int n = 0; n < kFlood && r->Capturing(); ++n) Put(*r, n);
        }));
        EXPECT_FALSE(r->Capturing());
    }
    EXPECT_EQ(Count(reports_, "the capture stopped"), 1u);
    EXPECT_EQ(Count(reports_, "the capture stopped: cannot write " + pcap +
                                  ": No space left on device; the session goes on without it"),
              1u);
    EXPECT_EQ(Count(reports_, "frames left out"), 0u);
    EXPECT_EQ(CountLines(pcapfile::Slurp(trace), "# capture stopped: "), 1u);

    const std::string got = pcapfile::Slurp(pcap);
    const auto records = pcapfile::Parse(got);
    std::size_t whole = 24;
    for (const auto& rec : records) whole += 16 + 2 + rec.frame.size();
    EXPECT_GT(records.size(), 500u);
    EXPECT_EQ(whole, got.size()) << "the file ends in part of a record";
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(NumberOf(records[i].frame), static_cast<int>(i));

    // Wireshark's reader agrees, to the last record, without an error.
    const std::string listing = dir_ + "/tshark.txt", errors = dir_ + "/tshark-errors.txt";
    const int status =
        std::system(("tshark -r " + pcap + " -T fields -e frame.number > " + listing + " 2> " + errors).c_str());
    const std::string out = pcapfile::Slurp(listing);
    ::umount(mountPoint.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "no tshark (scripts/install-deps.sh installs it)";
    EXPECT_EQ(status, 0) << pcapfile::Slurp(errors);
    EXPECT_EQ(CountLines(out, "\n"), records.size()) << pcapfile::Slurp(errors);
}

}  // namespace
