// Where a capture or a trace goes: a file, or a standard stream for "-".
// A Write goes out at once, so a reader at the other end of a pipe sees each
// record or line as soon as it is complete; between Hold and Release the
// writes are gathered and go out in one system call at Release (the records
// one read of the line brought, which would otherwise cost a system call
// each). A write that fails
// (a pipe whose reader has gone, a full disk) ends the output for good; the
// reason is kept for the one report the caller makes.
#pragma once

#include <cstddef>
#include <string>

namespace tap {

class OutputFile {
public:
    // path "-" stands for the descriptor standardFd (1 or 2). False with the
    // reason in Problem() when the file cannot be made.
    bool Open(const std::string& path, int standardFd);
    ~OutputFile();

    // False once the output has failed (this call or an earlier one).
    bool Write(const void* data, std::size_t count);
    void Hold() { ++holds_; }
    // Writes what was gathered when the last hold ends; false once failed.
    bool Release();
    bool Failed() const { return failed_; }
    bool IsOpen() const { return fd_ >= 0 && !failed_; }
    // Whether what Open(path, standardFd) would write to is the file this
    // output writes to (the same inode, by whatever name): two outputs in
    // one file would garble each other.
    bool IsFileOf(const std::string& path, int standardFd) const;
    // "cannot write /x/y: Permission denied"; empty while all is well.
    const std::string& Problem() const { return problem_; }
    const std::string& Name() const { return name_; }

private:
    bool WriteNow(const char* p, std::size_t count);

    int fd_ = -1;
    int holds_ = 0;
    std::string held_;
    bool own_ = false;
    bool failed_ = false;
    std::string name_;
    std::string problem_;
};

}  // namespace tap
