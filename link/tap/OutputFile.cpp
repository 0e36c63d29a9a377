#include "link/tap/OutputFile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <climits>
#include <poll.h>
#endif
#ifdef _WIN32
#include <io.h>
#endif

#include "platform/Messages.h"
#include "platform/StandardStreams.h"

// The Windows C library opens files as text unless told otherwise, which
// would turn every 0x0A of a capture into 0D 0A; it has no close-on-exec and
// no SIGPIPE.
#ifdef _WIN32
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
#else
// Without O_NONBLOCK, opening a FIFO no program reads from waits for a
// reader, for good; with it, the open fails at once (ENXIO) and says so.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK;
#endif

namespace tap {

// What the caller and the writing thread share; the thread keeps it alive
// when the output lets go of a write that does not return.
struct OutputFile::Queue {
    int fd = -1;
    bool own = false;
    std::string name;
    std::mutex m;
    std::condition_variable wake, progress;
    std::string pending;            // records not yet taken by the thread
    std::vector<std::size_t> ends;  // where each of them ends in pending
    std::size_t queued = 0;         // octets accepted, not yet written
    std::size_t recordsInFlight = 0;
    std::uint64_t written = 0;
    bool closing = false;
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> dropped{0};
    std::string problem;

    bool Take(const char* data, const std::size_t* recordEnds, std::size_t records);
    void Drain();
};

namespace {
// How long Close waits for a reader that takes nothing.
constexpr std::chrono::seconds kDrainPatience{1};
// How long records wait to go out together, and how much goes out at once.
constexpr std::chrono::milliseconds kGatherFor{1000};
constexpr std::size_t kGatherUpTo = 64 * 1024;
}  // namespace


bool OutputFile::Open(const std::string& path, int standardFd, std::string_view head) {
    // A reader that quits (Wireshark closed) must end the output, not the
    // program: with SIGPIPE ignored the write fails with EPIPE instead.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (path == "-") {
        name_ = standardFd == 1 ? platform::Tr("standard output") : platform::Tr("standard error");
#ifdef _WIN32
        // A program started without a console has no standard streams unless
        // they were redirected; and a stream is text unless made binary.
        const intptr_t handle = ::_get_osfhandle(standardFd);
        if (handle == -1 || handle == -2) {
            openProblem_ =
                platform::Tr("there is no %1 (no console and no redirection); name a file instead of -", {name_});
            return false;
        }
        ::_setmode(standardFd, O_BINARY);
#endif
        if (platform::StandardStreamWasClosed(standardFd)) {
            openProblem_ =
                platform::Tr("there is no %1 (it was closed when the program started); name a file instead of -", {name_});
            return false;
        }
        fd_ = standardFd;
        return Start(head);
    }
    name_ = path;
    fd_ = ::open(path.c_str(), kOpenFlags, 0644);
    if (fd_ < 0) {
        openProblem_ = platform::Tr(
            "cannot write %1: %2",
            {path, errno == ENXIO ? platform::Tr("it is a FIFO no program reads from; start the reader first")
                                  : std::string(std::strerror(errno))});
        return false;
    }
    own_ = true;
#ifndef _WIN32
    // The writing thread waits for a slow reader, as on a standard stream.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
    return Start(head);
}

bool OutputFile::IsFileOf(const std::string& path, int standardFd) const {
#ifdef _WIN32
    (void)path;
    (void)standardFd;
    return false;  // the C library's file numbers say nothing of identity there
#else
    struct stat mine {
    }, other{};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return false;
    if (path == "-" ? ::fstat(standardFd, &other) != 0 : ::stat(path.c_str(), &other) != 0) return false;
    // Two outputs on one terminal or on the null device stay apart.
    return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino && !S_ISCHR(mine.st_mode);
#endif
}


OutputFile::~OutputFile() {
    Close();
    if (own_ && !queue_ && fd_ >= 0) ::close(fd_);  // its head could not be written
}

bool OutputFile::Failed() const {
    return !openProblem_.empty() || (queue_ && queue_->failed.load(std::memory_order_acquire));
}

std::uint64_t OutputFile::Dropped() const { return queue_ ? queue_->dropped.load(std::memory_order_relaxed) : 0; }

const std::string& OutputFile::Problem() const {
    if (!openProblem_.empty() || !queue_ || !queue_->failed.load(std::memory_order_acquire)) return openProblem_;
    return queue_->problem;  // written once, before failed was set
}

bool OutputFile::Write(const void* data, std::size_t count) {
    if (!queue_ || closed_ || Failed()) return false;
    if (holds_ > 0) {  // gathered here, without the lock, until Release
        held_.append(static_cast<const char*>(data), count);
        heldEnds_.push_back(held_.size());
        return true;
    }
    Queue& q = *queue_;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(q.m);
        wake = q.Take(static_cast<const char*>(data), &count, 1);
    }
    if (wake) q.wake.notify_one();
    return true;
}

// Queues the records of data whose ends are given, each whole or not at all.
// True when the thread is to be woken: for the first records after it took
// everything, and once there is enough to write at once.
bool OutputFile::Queue::Take(const char* data, const std::size_t* recordEnds, std::size_t records) {
    const bool wasEmpty = pending.empty();
    const std::size_t total = recordEnds[records - 1];
    if (queued + total <= kBuffered) {  // the common case: all of them
        const std::size_t base = pending.size();
        pending.append(data, total);
        for (std::size_t k = 0; k < records; ++k) ends.push_back(base + recordEnds[k]);
        queued += total;
        return wasEmpty || queued >= kGatherUpTo;
    }
    for (std::size_t k = 0, from = 0; k < records; from = recordEnds[k++]) {
        const std::size_t size = recordEnds[k] - from;
        if (queued + size > kBuffered) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        pending.append(data + from, size);
        ends.push_back(pending.size());
        queued += size;
    }
    return true;
}

bool OutputFile::Release() {
    if (holds_ > 0 && --holds_ > 0) return !Failed();
    if (!queue_) return false;
    if (!heldEnds_.empty()) {
        Queue& q = *queue_;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(q.m);
            if (!q.closing && !q.failed.load(std::memory_order_relaxed))
                wake = q.Take(held_.data(), heldEnds_.data(), heldEnds_.size());
        }
        held_.clear();
        heldEnds_.clear();
        if (wake) q.wake.notify_one();
    }
    return !Failed();
}

void OutputFile::Close() {
    if (!queue_ || closed_) return;
    closed_ = true;
    Queue& q = *queue_;
    bool drained;
    {
        std::unique_lock<std::mutex> lock(q.m);
        q.closing = true;
        q.wake.notify_one();
        // A reader that keeps taking gets everything; one that has stopped
        // costs the end of the program kDrainPatience, not for ever.
        std::uint64_t seen = q.written;
        while (q.queued > 0 && !q.failed.load()) {
            if (q.progress.wait_for(lock, kDrainPatience) == std::cv_status::timeout && q.written == seen) break;
            seen = q.written;
        }
        drained = q.queued == 0 || q.failed.load();
        if (!drained) {
            q.dropped.fetch_add(q.ends.size() + q.recordsInFlight, std::memory_order_relaxed);
            q.pending.clear();
            q.ends.clear();
            q.queued = 0;
        }
    }
    // A thread still held in a write by a stopped reader is let go: it ends,
    // and closes the file, when the write returns.
    if (drained)
        writer_.join();
    else
        writer_.detach();
    if (own_) fd_ = -1;
}

// The head goes out at once, so that a file that cannot be written at all
// is told at the start; it is short enough for any pipe to take.
bool OutputFile::Start(std::string_view head) {
    for (std::size_t done = 0; done < head.size();) {
        const ssize_t n = ::write(fd_, head.data() + done, head.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int e = n < 0 ? errno : EIO;
        openProblem_ = e == EPIPE ? platform::Tr("cannot write %1: %2 (the reader has gone)", {name_, std::strerror(e)})
                                  : platform::Tr("cannot write %1: %2", {name_, std::strerror(e)});
        return false;
    }
    queue_ = std::make_shared<Queue>();
    queue_->fd = fd_;
    queue_->own = own_;
    queue_->name = name_;
    writer_ = std::thread([q = queue_] { q->Drain(); });
    return true;
}

// Cuts a regular file back by count octets, to where the last whole record
// ended; other files (pipes, terminals) cannot be, and need not be: their
// reader has gone or saw the octets go by.
static void CutBack(int fd, std::size_t count) {
    struct stat st {};
    if (count == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
#ifdef _WIN32
    const long long at = ::_lseeki64(fd, 0, SEEK_CUR);
    if (at < static_cast<long long>(count)) return;
    ::_chsize_s(fd, at - static_cast<long long>(count));
    ::_lseeki64(fd, at - static_cast<long long>(count), SEEK_SET);
#else
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < static_cast<off_t>(count)) return;
    if (::ftruncate(fd, at - static_cast<off_t>(count)) == 0) ::lseek(fd, at - static_cast<off_t>(count), SEEK_SET);
#endif
}

// Writes go out in pieces that end where a record ends. Into a pipe a piece
// is at most PIPE_BUF long, which the system writes whole or not at all: the
// pipe never holds part of a record, even when the program ends while its
// reader has stopped. A record longer than that goes alone.
static std::size_t PieceLimit(int fd) {
#ifndef _WIN32
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return PIPE_BUF;
#else
    (void)fd;
#endif
    return std::size_t{1} << 20;
}

void OutputFile::Queue::Drain() {
    std::string batch;
    std::vector<std::size_t> batchEnds;
    const std::size_t pieceLimit = PieceLimit(fd);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m);
            wake.wait(lock, [this] { return !pending.empty() || closing; });
            if (pending.empty()) break;
            // What comes in meanwhile goes out with it: a wake-up of this
            // thread and a write for every read of the line would cost the
            // program more than the octets do.
            wake.wait_for(lock, kGatherFor, [this] { return closing || queued >= kGatherUpTo; });
            batch.swap(pending);
            batchEnds.swap(ends);
            recordsInFlight = batchEnds.size();
        }
        std::size_t done = 0, record = 0;
        while (done < batch.size()) {
            // The records from here that fit one piece (at least one).
            std::size_t last = record;
            while (last + 1 < batchEnds.size() && batchEnds[last + 1] - done <= pieceLimit) ++last;
            const std::size_t pieceEnd = batchEnds[last];
            const ssize_t n = ::write(fd, batch.data() + done, pieceEnd - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                while (record < batchEnds.size() && batchEnds[record] <= done) ++record;
                std::lock_guard<std::mutex> lock(m);
                queued -= static_cast<std::size_t>(n);
                written += static_cast<std::uint64_t>(n);
                recordsInFlight = batchEnds.size() - record;
                progress.notify_all();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
#ifndef _WIN32
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a standard stream left non-blocking
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
#endif
            const int e = n < 0 ? errno : EIO;
            CutBack(fd, done - (record == 0 ? 0 : batchEnds[record - 1]));
            std::lock_guard<std::mutex> lock(m);
            problem = e == EPIPE ? platform::Tr("cannot write %1: %2 (the reader has gone)", {name, std::strerror(e)})
                                 : platform::Tr("cannot write %1: %2", {name, std::strerror(e)});
            failed.store(true, std::memory_order_release);
            pending.clear();
            ends.clear();
            queued = 0;
            recordsInFlight = 0;
            progress.notify_all();
            if (own) ::close(fd);
            return;
        }
        batch.clear();
        batchEnds.clear();
    }
    if (own) ::close(fd);
}

}  // namespace tap
