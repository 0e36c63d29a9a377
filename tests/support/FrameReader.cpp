#include "tests/support/FrameReader.h"

namespace testkit {

namespace {

enum class Cut { Frame, NoFrame, NeedMore };

// Reads a frame opening at f[0] (a flag). NoFrame when the octets cannot be
// one: a flag where the header should be, or no closing flag where its
// length puts it.
Cut TryFrame(const Octets& f, ReadFrame& out) {
    std::size_t at = 1;
    if (f.size() < at + 3) return Cut::NeedMore;
    if (f[1] == kFlag || f[2] == kFlag) return Cut::NoFrame;
    std::size_t length = f[3] >> 1;
    std::size_t header = 3;
    if (!(f[3] & 1)) {
        if (f.size() < 5) return Cut::NeedMore;
        length |= static_cast<std::size_t>(f[4]) << 7;
        header = 4;
    }
    at += header;
    if (f.size() < at + length + 2) return Cut::NeedMore;
    if (f[at + length + 1] != kFlag) return Cut::NoFrame;

    out = ReadFrame{};
    out.address = f[1];
    out.control = f[2];
    out.dlci = static_cast<std::uint8_t>(f[1] >> 2);
    out.cr = f[1] & 2;
    out.ea = f[1] & 1;
    out.type = ControlOctet(f[2], false);
    out.pf = f[2] & kPF;
    out.info.assign(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + length));
    out.fcs = f[at + length];
    Octets covered(f.begin() + 1, f.begin() + static_cast<long>(1 + header));
    Octets checked = covered;
    checked.push_back(out.fcs);
    out.fcsRightOverHeader = OracleFcsAccepts(checked.data(), checked.size());
    if (out.type == kUIH) {
        out.fcsRight = out.fcsRightOverHeader;
    } else {
        covered.insert(covered.end(), out.info.begin(), out.info.end());
        covered.push_back(out.fcs);
        out.fcsRight = OracleFcsAccepts(covered.data(), covered.size());
    }
    out.octets.assign(f.begin(), f.begin() + static_cast<long>(at + length + 2));
    return Cut::Frame;
}

}  // namespace

void FrameReader::Feed(const std::uint8_t* octets, std::size_t count) {
    buffer_.insert(buffer_.end(), octets, octets + count);
    Cut(false);
}

void FrameReader::Other(std::uint8_t octet) {
    if (pieces_.empty() || pieces_.back().frame) pieces_.push_back(Piece{});
    pieces_.back().other.push_back(octet);
}

void FrameReader::Cut(bool final) {
    std::size_t start = 0;
    while (start < buffer_.size()) {
        const std::uint8_t o = buffer_[start];
        if (afterFrame_ && o != kFlag) {
            // The last frame's closing flag may open this one, when what
            // follows reads as a frame with a right check sequence.
            Octets rest{kFlag};
            rest.insert(rest.end(), buffer_.begin() + static_cast<long>(start), buffer_.end());
            ReadFrame frame;
            const auto cut = TryFrame(rest, frame);
            if (cut == Cut::NeedMore && !final) break;
            afterFrame_ = false;
            if (cut == Cut::Frame && frame.fcsRightOverHeader) {
                start += frame.octets.size() - 1;
                pieces_.push_back(Piece{std::move(frame), {}});
                afterFrame_ = true;
                continue;
            }
        }
        if (o != kFlag) {
            Other(o);
            ++start;
            continue;
        }
        // Of a run of flags only the last can open a frame.
        if (start + 1 < buffer_.size() && buffer_[start + 1] == kFlag) {
            ++start;
            continue;
        }
        const Octets rest(buffer_.begin() + static_cast<long>(start), buffer_.end());
        ReadFrame frame;
        const auto cut = TryFrame(rest, frame);
        if (cut == Cut::NeedMore && !final) break;
        if (cut == Cut::Frame) {
            start += frame.octets.size();
            pieces_.push_back(Piece{std::move(frame), {}});
            afterFrame_ = true;
            continue;
        }
        Other(kFlag);
        ++start;
        afterFrame_ = false;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start));
}

void FrameReader::Finish() {
    Cut(true);
    for (const std::uint8_t o : buffer_) Other(o);
    buffer_.clear();
}

std::vector<Piece> FrameReader::TakePieces() {
    std::vector<Piece> taken;
    taken.swap(pieces_);
    return taken;
}

std::vector<ReadFrame> FrameReader::TakeFrames() {
    std::vector<ReadFrame> frames;
    for (Piece& p : TakePieces())
        if (p.frame) frames.push_back(std::move(*p.frame));
    return frames;
}

std::vector<ReadFrame> ReadFrames(const Octets& octets) {
    FrameReader r;
    r.Feed(octets);
    r.Finish();
    return r.TakeFrames();
}

std::vector<ReadFrame> ReadFrames(std::string_view octets) { return ReadFrames(ToOctets(octets)); }

}  // namespace testkit
