// A streaming decoder for basic-option frames: it hunts for a flag and then
// takes address, control, length, info, FCS and closing flag one octet at a
// time, so frames may arrive split over any number of reads or several to a
// read. Every octet fed comes out again exactly once, either inside a frame
// (from its opening to its closing flag) or as a stray octet that belongs to
// no frame: text, noise, a flag of idle fill. The one exception is a flag
// that closes one frame and opens the next, as stations may send frames back
// to back: it comes out with both (the second says so, sharedOpeningFlag).
//
// A candidate that breaks off (an address or length without EA, a length
// over the limit, an unknown control octet where only known ones count, no
// flag where the closing flag belongs) gives up its opening flag as stray
// and is scanned again from the octet after it, so a stray flag in line
// noise cannot swallow the real frame behind it. A candidate whose closing
// flag stands in its place is a frame, whatever its FCS; the sink learns
// whether the FCS was right. A closing flag is at once the next candidate's
// opening flag; such a candidate is a frame only with a known control octet
// and a right FCS, and when
// it breaks off it gives nothing back as stray for the flag, since that went
// out with the frame before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "link/frame/Layout.h"

namespace frame {

// A complete frame as it was on the line; the pointers are valid only
// during the call that hands it over.
struct FrameView {
    const std::uint8_t* octets = nullptr;  // opening flag .. closing flag
    std::size_t size = 0;
    std::uint8_t address = 0;
    std::uint8_t control = 0;
    const std::uint8_t* info = nullptr;
    std::size_t infoLength = 0;
    std::uint8_t fcs = 0;  // as received
    bool fcsGood = false;
    bool sharedOpeningFlag = false;  // octets[0] was the frame before's closing flag

    std::uint8_t Dlci() const { return DlciOf(address); }
    bool CommandResponse() const { return CommandResponseOf(address); }
    std::uint8_t Type() const { return TypeOf(control); }
    Frame ToFrame() const { return Frame{address, control, Octets(info, info + infoLength)}; }
};

class DecoderSink {
public:
    virtual ~DecoderSink() = default;
    virtual void OnFrame(const FrameView& frame) = 0;
    // Octets that are no part of a frame, in line order.
    virtual void OnStray(const std::uint8_t* octets, std::size_t count) = 0;
};

struct DecoderRules {
    std::size_t maxInfo = kMaxInfo;  // N1: longer frames break off
    bool knownControlsOnly = false;  // a modem drops frames of types it does not know
};

class Decoder {
public:
    struct Stats {
        std::uint64_t frames = 0;     // delimited, FCS right
        std::uint64_t badFcs = 0;     // delimited, FCS wrong
        std::uint64_t malformed = 0;  // candidates that broke off
    };

    explicit Decoder(DecoderRules rules = {}) : rules_(rules) {}

    void Feed(const std::uint8_t* octets, std::size_t count, DecoderSink& sink);
    // Hands the octets of a frame not yet complete to the sink as stray (the
    // end of a capture) and starts hunting again.
    void Flush(DecoderSink& sink);
    // Forgets a partly received frame without handing it over.
    void Reset();

    void SetMaxInfo(std::size_t maxInfo) { rules_.maxInfo = maxInfo > kMaxInfo ? kMaxInfo : maxInfo; }
    std::size_t MaxInfo() const { return rules_.maxInfo; }
    const Stats& Statistics() const { return stats_; }
    // True while inside a frame (after its address).
    bool InFrame() const { return state_ != State::Hunt && state_ != State::Address; }
    // Octets held in a candidate frame, not yet handed over.
    std::size_t Held() const { return size_; }

private:
    enum class State { Hunt, Address, Control, Length, Info, Fcs, Close };

    void Step(std::uint8_t octet, DecoderSink& sink);
    void BreakOff(DecoderSink& sink, bool malformed = true);
    void Push(std::uint8_t octet) { candidate_[size_++] = octet; }

    DecoderRules rules_;
    State state_ = State::Hunt;
    std::size_t length_ = 0;
    std::uint8_t candidate_[kMaxInfo + kOverhead] = {};  // octets from the opening flag
    std::size_t size_ = 0;
    bool shared_ = false;               // candidate_[0] closed the frame before and went out with it
    std::deque<std::uint8_t> pending_;  // octets to scan again
    Stats stats_;
};

}  // namespace frame
