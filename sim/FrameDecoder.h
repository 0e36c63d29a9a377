// The modem's own receiver for basic-option frames: a streaming state machine
// that hunts for a flag and then takes address, control, length, info, FCS
// and closing flag one octet at a time, so frames may arrive split over any
// number of reads or several to a read.
//
// It is strict where a modem is: a two-octet address or length, an unknown
// control octet, more info than N1, a missing closing flag or a wrong FCS all
// drop the frame. A candidate that breaks off before its closing flag is
// scanned again from the octet after its opening flag, so a stray flag in
// line noise cannot swallow the real frame behind it. Every frame needs its
// own opening flag; repeated flags between frames are idle fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/Frames.h"

namespace sim {

class FrameDecoder {
public:
    struct Stats {
        std::uint64_t frames = 0;     // delivered
        std::uint64_t badFcs = 0;     // delimited, but the FCS did not match
        std::uint64_t malformed = 0;  // broke off: bad address, control, length or closing flag
    };

    explicit FrameDecoder(std::size_t maxInfo = kMaxInfo) : maxInfo_(maxInfo) {}

    // Appends the frames completed by these octets to out.
    void Feed(const std::uint8_t* octets, std::size_t count, std::vector<Frame>& out);
    void Feed(std::uint8_t octet, std::vector<Frame>& out) { Feed(&octet, 1, out); }

    // Forgets a partly received frame (entering multiplexer mode anew).
    void Reset();
    // N1: longer frames are dropped.
    void SetMaxInfo(std::size_t maxInfo) { maxInfo_ = maxInfo > kMaxInfo ? kMaxInfo : maxInfo; }
    std::size_t MaxInfo() const { return maxInfo_; }
    const Stats& Statistics() const { return stats_; }
    // True while inside a frame (after its address).
    bool InFrame() const { return state_ != State::Hunt && state_ != State::Address; }

private:
    enum class State { Hunt, Address, Control, Length, Info, Fcs, Close };

    void Step(std::uint8_t octet, std::vector<Frame>& out);
    void BreakOff(std::uint8_t octet);

    std::size_t maxInfo_;
    State state_ = State::Hunt;
    Frame current_;
    std::size_t length_ = 0;
    std::uint8_t fcs_ = 0;
    Octets candidate_;                  // octets since the opening flag
    std::deque<std::uint8_t> pending_;  // octets to scan again
    Stats stats_;
};

}  // namespace sim
