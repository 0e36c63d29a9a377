#include "link/tap/PcapWriter.h"

#include <cstring>

namespace tap {

namespace {

// pcap's fields are in the writer's byte order; the magic number tells the
// reader which one that was. Ours: little-endian, written out by hand.
void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::size_t kHeader = 24, kRecordHeader = 16, kPseudoHeader = 2;
constexpr std::uint32_t kSnapLength = 65535;

}  // namespace

bool PcapWriter::Open(const std::string& path) {
    std::uint8_t h[kHeader] = {};
    Put32(h, 0xA1B2C3D4u);  // microsecond time stamps
    Put16(h + 4, 2);
    Put16(h + 6, 4);
    // zone 0 (UTC), accuracy 0
    Put32(h + 16, kSnapLength);
    Put32(h + 20, kLinkTypeMux27010);
    return out_.Open(path, 1, std::string_view(reinterpret_cast<const char*>(h), sizeof h));
}

bool PcapWriter::Write(platform::LineDirection direction, const std::uint8_t* frame, std::size_t size,
                       std::chrono::system_clock::time_point when) {
    if (out_.Failed()) return false;
    // The records of one read of the line share its time.
    if (when != stampWhen_) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
        Put32(stamp_, static_cast<std::uint32_t>(us / 1000000));
        Put32(stamp_ + 4, static_cast<std::uint32_t>(us % 1000000));
        stampWhen_ = when;
    }
    // The record keeps what the snap length allows; its original length is
    // the frame's as it was on the line.
    const std::size_t original = kPseudoHeader + size;
    const std::size_t kept = original < kSnapLength ? original : kSnapLength;
    std::uint8_t r[kRecordHeader + kPseudoHeader];
    std::memcpy(r, stamp_, sizeof stamp_);
    Put32(r + 8, static_cast<std::uint32_t>(kept));
    Put32(r + 12, static_cast<std::uint32_t>(original));
    r[16] = 0x00;  // no extended header
    r[17] = static_cast<std::uint8_t>(direction);
    // One record a write: queued whole or left out whole.
    if (std::string* gathering = out_.Gathering()) {  // built in place
        gathering->append(reinterpret_cast<const char*>(r), sizeof r);
        gathering->append(reinterpret_cast<const char*>(frame), kept - kPseudoHeader);
        out_.EndRecord();
        return true;
    }
    if (record_.size() < kRecordHeader + kept) record_.resize(kRecordHeader + kept);
    std::memcpy(record_.data(), r, sizeof r);
    std::memcpy(record_.data() + sizeof r, frame, kept - kPseudoHeader);
    return out_.Write(record_.data(), kRecordHeader + kept);
}

}  // namespace tap
