#include "sim/FrameDecoder.h"

namespace sim {

void FrameDecoder::Reset() {
    state_ = State::Hunt;
    current_ = Frame{};
    candidate_.clear();
    pending_.clear();
}

void FrameDecoder::Feed(const std::uint8_t* octets, std::size_t count, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        Step(octets[i], out);
        while (!pending_.empty()) {
            const std::uint8_t o = pending_.front();
            pending_.pop_front();
            Step(o, out);
        }
    }
}

// The octets after the opening flag, this one included, are looked at again
// from the hunt: one of them may be the opening flag of the real frame.
void FrameDecoder::BreakOff(std::uint8_t octet) {
    ++stats_.malformed;
    candidate_.push_back(octet);
    pending_.insert(pending_.begin(), candidate_.begin(), candidate_.end());
    candidate_.clear();
    state_ = State::Hunt;
}

void FrameDecoder::Step(std::uint8_t o, std::vector<Frame>& out) {
    switch (state_) {
        case State::Hunt:
            if (o == kFlag) state_ = State::Address;
            return;
        case State::Address:
            if (o == kFlag) return;  // idle fill between frames
            candidate_.clear();
            if ((o & 0x01) == 0) {  // two-octet address: not the basic option
                BreakOff(o);
                return;
            }
            candidate_.push_back(o);
            current_ = Frame{};
            current_.address = o;
            state_ = State::Control;
            return;
        case State::Control:
            if (!IsKnownControl(o)) {
                BreakOff(o);
                return;
            }
            candidate_.push_back(o);
            current_.control = o;
            state_ = State::Length;
            return;
        case State::Length:
            if ((o & 0x01) == 0 || static_cast<std::size_t>(o >> 1) > maxInfo_) {
                BreakOff(o);
                return;
            }
            candidate_.push_back(o);
            length_ = static_cast<std::size_t>(o >> 1);
            current_.info.reserve(length_);
            state_ = length_ ? State::Info : State::Fcs;
            return;
        case State::Info:
            candidate_.push_back(o);
            current_.info.push_back(o);
            if (current_.info.size() == length_) state_ = State::Fcs;
            return;
        case State::Fcs:
            candidate_.push_back(o);
            fcs_ = o;
            state_ = State::Close;
            return;
        case State::Close:
            if (o != kFlag) {
                BreakOff(o);
                return;
            }
            candidate_.clear();
            state_ = State::Hunt;
            if (fcs_ != FrameFcs(current_.address, current_.control, current_.info)) {
                ++stats_.badFcs;
                return;
            }
            ++stats_.frames;
            out.push_back(std::move(current_));
            current_ = Frame{};
            return;
    }
}

}  // namespace sim
