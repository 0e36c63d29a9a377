#include "link/frame/Decoder.h"

#include <cstring>

namespace frame {

// Inlined into the loops that feed it: it runs for every octet outside an
// info field, and the call cost as much as the step.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
Decoder::Step(std::uint8_t o, DecoderSink& sink) {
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
            if (o == kFlag) {  // the flag before was idle fill, or closed a frame
                if (!shared_) sink.OnStray(candidate_, 1);
                shared_ = false;
                return;
            }
            Push(o);
            if ((o & 0x01) == 0) return BreakOff(sink);  // two-octet address: not the basic option
            state_ = State::Control;
            return;
        case State::Control:
            Push(o);
            // Behind a shared flag, too, only known frame types: text and
            // noise that follow a frame give themselves away here at once,
            // so they go out when they come, in their place among the rest.
            if ((rules_.knownControlsOnly || shared_) && !IsKnownControl(o)) return BreakOff(sink);
            state_ = State::Length;
            return;
        case State::Length:
            Push(o);
            if ((o & 0x01) == 0 || InfoLengthOf(o) > rules_.maxInfo) return BreakOff(sink);
            length_ = InfoLengthOf(o);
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
            const bool fcsGood = candidate_[size_ - 2] == FrameFcs(candidate_[1], candidate_[2], candidate_ + 4, length_);
            // Behind a shared flag only a sound frame counts: text or noise
            // that follows a frame would otherwise pass for a damaged one.
            if (shared_ && !fcsGood) return BreakOff(sink);
            FrameView f;
            f.octets = candidate_;
            f.size = size_;
            f.address = candidate_[1];
            f.control = candidate_[2];
            f.info = candidate_ + 4;
            f.infoLength = length_;
            f.fcs = candidate_[size_ - 2];
            f.fcsGood = fcsGood;
            f.sharedOpeningFlag = shared_;
            ++(f.fcsGood ? stats_.frames : stats_.badFcs);
            sink.OnFrame(f);
            // The closing flag may open the next frame straight away.
            size_ = 1;
            shared_ = true;
            state_ = State::Address;
            return;
        }
    }
}

void Decoder::Reset() {
    state_ = State::Hunt;
    size_ = 0;
    shared_ = false;
    pending_.clear();
}

// A candidate cut off by the end is no frame, but a frame may still stand
// complete inside it: its octets are looked at again, as on a break-off.
void Decoder::Flush(DecoderSink& sink) {
    while (size_ > 1 || (size_ == 1 && !shared_)) {
        BreakOff(sink, false);
        while (!pending_.empty()) {
            const std::uint8_t o = pending_.front();
            pending_.pop_front();
            Step(o, sink);
        }
    }
    Reset();
}

void Decoder::Feed(const std::uint8_t* octets, std::size_t count, DecoderSink& sink) {
    std::size_t i = 0;
    while (i < count) {
        if (state_ == State::Hunt && pending_.empty()) {
            // Text and noise between frames go out as one run.
            const void* flag = std::memchr(octets + i, kFlag, count - i);
            const std::size_t end = flag ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(flag) - octets)
                                         : count;
            if (end > i) sink.OnStray(octets + i, end - i);
            i = end;
            if (i == count) break;
        }
        if (state_ == State::Info && pending_.empty()) {
            // The info takes any octet: it is copied as a whole.
            const std::size_t want = 4 + length_ - size_;
            const std::size_t n = want < count - i ? want : count - i;
            std::memcpy(candidate_ + size_, octets + i, n);
            size_ += n;
            i += n;
            if (size_ == 4 + length_) state_ = State::Fcs;
            continue;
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
void Decoder::BreakOff(DecoderSink& sink, bool malformed) {
    if (!shared_) {  // behind a shared flag, text and noise are no broken frame
        if (malformed) ++stats_.malformed;
        sink.OnStray(candidate_, 1);
    }
    pending_.insert(pending_.begin(), candidate_ + 1, candidate_ + size_);
    size_ = 0;
    shared_ = false;
    state_ = State::Hunt;
}

}  // namespace frame
