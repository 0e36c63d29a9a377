// The modem's own receiver for basic-option frames: the frame library's
// streaming decoder, strict where a modem is. A two-octet address or length,
// an unknown control octet, more info than N1, a missing closing flag or a
// wrong FCS all drop the frame; what is not a frame is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frame/Decoder.h"
#include "sim/Frames.h"

namespace sim {

class FrameDecoder {
public:
    using Stats = frame::Decoder::Stats;

    explicit FrameDecoder(std::size_t maxInfo = kMaxInfo) : decoder_({maxInfo, true}) {}

    // Appends the frames completed by these octets to out.
    void Feed(const std::uint8_t* octets, std::size_t count, std::vector<Frame>& out);
    void Feed(std::uint8_t octet, std::vector<Frame>& out) { Feed(&octet, 1, out); }

    // Forgets a partly received frame (entering multiplexer mode anew).
    void Reset() { decoder_.Reset(); }
    // N1: longer frames are dropped.
    void SetMaxInfo(std::size_t maxInfo) { decoder_.SetMaxInfo(maxInfo); }
    std::size_t MaxInfo() const { return decoder_.MaxInfo(); }
    const Stats& Statistics() const { return decoder_.Statistics(); }
    // True while inside a frame (after its address).
    bool InFrame() const { return decoder_.InFrame(); }

private:
    frame::Decoder decoder_;
};

}  // namespace sim
