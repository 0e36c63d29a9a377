// The one reader of what a test receives from the line: feed it octets in
// any pieces, take whole frames (and whatever stood between them) in order.
// It knows frames from the kit's oracle alone (Oracle.h), not from
// link/frame, so it can judge the program's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Oracle.h"

namespace testkit {

struct ReadFrame {
    std::uint8_t address = 0;
    std::uint8_t control = 0;  // as it came, P/F included
    std::uint8_t dlci = 0;
    bool cr = false;
    bool ea = false;
    std::uint8_t type = 0;  // the control with P/F cleared
    bool pf = false;
    Octets info;
    std::uint8_t fcs = 0;
    bool fcsRight = false;            // as the standard covers it for this type
    bool fcsRightOverHeader = false;  // over the header only, as the program's buffer checks every type
    Octets octets;                    // the whole frame, flags included

    std::string Text() const { return ToString(info); }
};

// What stood on the line: a frame, or the octets outside any frame (AT
// lines, the probe octet, noise).
struct Piece {
    std::optional<ReadFrame> frame;
    Octets other;
};

class FrameReader {
public:
    void Feed(const std::uint8_t* octets, std::size_t count);
    void Feed(const Octets& octets) { Feed(octets.data(), octets.size()); }
    void Feed(std::string_view octets) { Feed(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()); }

    // Everything complete so far, in order; an unfinished frame stays until
    // more comes (or Finish).
    std::vector<Piece> TakePieces();
    // The frames alone; what stood between them is dropped.
    std::vector<ReadFrame> TakeFrames();
    // The line has ended: an unfinished frame counts as other octets.
    void Finish();
    // Octets held for an unfinished frame.
    std::size_t Pending() const { return buffer_.size(); }

private:
    void Cut(bool final);
    void Other(std::uint8_t octet);

    Octets buffer_;
    std::vector<Piece> pieces_;
    bool afterFrame_ = false;  // the last octet taken was a frame's closing flag
};

// All frames in these octets, read at once.
std::vector<ReadFrame> ReadFrames(const Octets& octets);
std::vector<ReadFrame> ReadFrames(std::string_view octets);

}  // namespace testkit
