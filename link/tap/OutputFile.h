// Where a capture or a trace goes: a file, or a standard stream for "-".
//
// A slow or stopped reader (a FIFO, a pipe into Wireshark) must never hold
// up the program that records: what is written goes into a bounded buffer
// (kBuffered) that a thread of the output's own drains into the file, at
// most a second after a record came (a live reader sees it by then). Each
// Write is one record (a pcap record, a trace line); while the buffer has no
// room for it, the record is left out whole and counted (Dropped), so the
// reader sees whole records only, and whole records again once it takes
// them. Between Hold and Release the records of one read of the line are
// queued together and the thread is woken once for them.
//
// A write that fails (a reader that has gone, a full disk) ends the output
// for good; the reason is kept for the one report the caller makes. A file
// never ends in part of a record: on a failed write into a regular file it
// is cut back to the end of the last whole record, so a capture reads to its
// last record whatever happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tap {

class OutputFile {
public:
    // What may wait for a reader: some minutes of the line at full rate.
    static constexpr std::size_t kBuffered = 4u << 20;

    // path "-" stands for the descriptor standardFd (1 or 2); head is
    // written at once. False with the reason in Problem() when the file
    // cannot be made or the head not written.
    bool Open(const std::string& path, int standardFd, std::string_view head = {});
    ~OutputFile();

    // One record, queued whole or (the buffer full) left out whole. False
    // once the output has failed (this call or an earlier one).
    bool Write(const void* data, std::size_t count);
    void Hold() { ++holds_; }
    // During a hold a writer may build its record in place: append it to
    // Gathering() and end it with EndRecord(). Null when not held or no
    // longer writing.
    std::string* Gathering() { return holds_ > 0 && queue_ && !closed_ && !Failed() ? &held_ : nullptr; }
    void EndRecord() { heldEnds_.push_back(held_.size()); }
    // Wakes the writing thread for what was queued when the last hold ends.
    bool Release();
    // Lets the reader take what waits for as long as it keeps taking, then
    // ends the output (what it did not take counts as dropped). Later writes
    // go nowhere. The destructor does the same.
    void Close();

    bool Failed() const;
    bool IsOpen() const { return fd_ >= 0 && !closed_ && !Failed(); }
    // Records left out so far (the buffer full, or not taken by Close).
    std::uint64_t Dropped() const;
    // Whether what Open(path, standardFd) would write to is the file this
    // output writes to (the same inode, by whatever name): two outputs in
    // one file would garble each other.
    bool IsFileOf(const std::string& path, int standardFd) const;
    // "cannot write /x/y: Permission denied"; empty while all is well.
    const std::string& Problem() const;
    const std::string& Name() const { return name_; }
    bool IsStandardError() const { return fd_ == 2 && !own_; }

private:
    struct Queue;
    bool Start(std::string_view head);

    int fd_ = -1;
    int holds_ = 0;
    bool own_ = false;
    bool closed_ = false;
    std::string name_;
    std::string openProblem_;
    std::shared_ptr<Queue> queue_;
    std::string held_;  // records written during a hold
    std::vector<std::size_t> heldEnds_;
    std::thread writer_;
};

}  // namespace tap
