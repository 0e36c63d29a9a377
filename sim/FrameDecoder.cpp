/*
 * Passes received octets through the library's decoder and appends the frames with a good FCS to
 * the caller's vector.
 */
#include "sim/FrameDecoder.h"

namespace sim {

namespace {

class Collect : public frame::DecoderSink {
public:
    explicit Collect(std::vector<Frame>& out) : out_(out) {}
    void OnFrame(const frame::FrameView& f) override {
        if (f.fcsGood) out_.push_back(f.ToFrame());
    }
    void OnStray(const std::uint8_t*, std::size_t) override {}

private:
    std::vector<Frame>& out_;
};

}  // namespace

// The sink can be made anew per call because a half-received frame stays in decoder_.
void FrameDecoder::Feed(const std::uint8_t* octets, std::size_t count, std::vector<Frame>& out) {
    Collect sink(out);
    decoder_.Feed(octets, count, sink);
}

}  // namespace sim
