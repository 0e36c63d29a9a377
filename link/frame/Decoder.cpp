#include "link/frame/Decoder.h"

#include <cstring>

namespace frame {

void Decoder::Reset() {
    state_ = State::Hunt;
    size_ = 0;
    pending_.clear();
}

void Decoder::Flush(DecoderSink& sink) {
    if (size_) sink.OnStray(candidate_, size_);
    Reset();
}

void Decoder::Feed(const std::uint8_t* octets, std::size_t count, DecoderSink& sink) {
    std::size_t i = 0;
    while (i < count) {
        if (state_ == State::Hunt && pending_.empty()) {
            // Text and noise between frames go out as one run.
            const void* flag = std::memchr(octets + i, kFlag, count - i);
            const std::size_t end = flag ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(flag) - octets) : count;
            if (end > i) sink.OnStray(octets + i, end - i);
            i = end;
            if (i == count) break;
        }
        Step(octets[i++], sink);
        while (!pending_.empty()) {
            const std::uint8_t o = pending_.front();
            pending_.pop_front();
            Step(o, sink);
        }
    }
}

// The opening flag goes out as stray; the octets behind it, the one that
// broke the frame included, are looked at again from the hunt: one of them
// may be the opening flag of the real frame.
void Decoder::BreakOff(DecoderSink& sink) {
    ++stats_.malformed;
    sink.OnStray(candidate_, 1);
    pending_.insert(pending_.begin(), candidate_ + 1, candidate_ + size_);
    size_ = 0;
    state_ = State::Hunt;
}

void Decoder::Step(std::uint8_t o, DecoderSink& sink) {
    switch (state_) {
        case State::Hunt:
            if (o != kFlag) {
                sink.OnStray(&o, 1);
                return;
            }
            size_ = 0;
            Push(o);
            state_ = State::Address;
            return;
        case State::Address:
            if (o == kFlag) {  // the flag before was idle fill
                sink.OnStray(candidate_, 1);
                return;
            }
            Push(o);
            if ((o & 0x01) == 0) return BreakOff(sink);  // two-octet address: not the basic option
            state_ = State::Control;
            return;
        case State::Control:
            Push(o);
            if (rules_.knownControlsOnly && !IsKnownControl(o)) return BreakOff(sink);
            state_ = State::Length;
            return;
        case State::Length:
            Push(o);
            if ((o & 0x01) == 0 || static_cast<std::size_t>(o >> 1) > rules_.maxInfo) return BreakOff(sink);
            length_ = static_cast<std::size_t>(o >> 1);
            state_ = length_ ? State::Info : State::Fcs;
            return;
        case State::Info:
            Push(o);
            if (size_ == 4 + length_) state_ = State::Fcs;
            return;
        case State::Fcs:
            Push(o);
            state_ = State::Close;
            return;
        case State::Close: {
            Push(o);
            if (o != kFlag) return BreakOff(sink);
            FrameView f;
            f.octets = candidate_;
            f.size = size_;
            f.address = candidate_[1];
            f.control = candidate_[2];
            f.info = candidate_ + 4;
            f.infoLength = length_;
            f.fcs = candidate_[size_ - 2];
            f.fcsGood = f.fcs == FrameFcs(f.address, f.control, f.info, f.infoLength);
            ++(f.fcsGood ? stats_.frames : stats_.badFcs);
            size_ = 0;
            state_ = State::Hunt;
            sink.OnFrame(f);
            return;
        }
    }
}

}  // namespace frame
