#include "link/tap/OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

bool OutputFile::Open(const std::string& path, int standardFd) {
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
            failed_ = true;
            problem_ = platform::Tr("there is no %1 (no console and no redirection); name a file instead of -", {name_});
            return false;
        }
        ::_setmode(standardFd, O_BINARY);
#endif
        if (platform::StandardStreamWasClosed(standardFd)) {
            failed_ = true;
            problem_ =
                platform::Tr("there is no %1 (it was closed when the program started); name a file instead of -", {name_});
            return false;
        }
        fd_ = standardFd;
        return true;
    }
    name_ = path;
    fd_ = ::open(path.c_str(), kOpenFlags, 0644);
    if (fd_ < 0) {
        failed_ = true;
        problem_ = platform::Tr("cannot write %1: %2",
                                {path, errno == ENXIO
                                           ? platform::Tr("it is a FIFO no program reads from; start the reader first")
                                           : std::string(std::strerror(errno))});
        return false;
    }
    own_ = true;
#ifndef _WIN32
    // Writes wait for a slow reader, as on a standard stream.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
    return true;
}

bool OutputFile::IsFileOf(const std::string& path, int standardFd) const {
#ifdef _WIN32
    (void)path;
    (void)standardFd;
    return false;  // the C library's file numbers say nothing of identity there
#else
    struct stat mine {}, other {};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return false;
    if (path == "-" ? ::fstat(standardFd, &other) != 0 : ::stat(path.c_str(), &other) != 0) return false;
    // Two outputs on one terminal or on the null device stay apart.
    return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino && !S_ISCHR(mine.st_mode);
#endif
}

OutputFile::~OutputFile() {
    if (own_) ::close(fd_);
}

bool OutputFile::Write(const void* data, std::size_t count) {
    if (fd_ < 0 || failed_) return false;
    const auto* p = static_cast<const char*>(data);
    if (holds_ > 0) {
        held_.append(p, count);
        return true;
    }
    return WriteNow(p, count);
}

bool OutputFile::Release() {
    if (holds_ > 0 && --holds_ > 0) return !failed_;
    if (held_.empty() || fd_ < 0 || failed_) {
        held_.clear();
        return !failed_ && fd_ >= 0;
    }
    const bool ok = WriteNow(held_.data(), held_.size());
    held_.clear();
    return ok;
}

bool OutputFile::WriteNow(const char* p, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n > 0) {
            p += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int e = n < 0 ? errno : EIO;
        failed_ = true;
        problem_ = e == EPIPE ? platform::Tr("cannot write %1: %2 (the reader has gone)", {name_, std::strerror(e)})
                              : platform::Tr("cannot write %1: %2", {name_, std::strerror(e)});
        return false;
    }
    return true;
}

}  // namespace tap
