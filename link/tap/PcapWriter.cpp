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
    if (!out_.Open(path, 1)) return false;
    std::uint8_t h[kHeader] = {};
    Put32(h, 0xA1B2C3D4u);  // microsecond time stamps
    Put16(h + 4, 2);
    Put16(h + 6, 4);
    // zone 0 (UTC), accuracy 0
    Put32(h + 16, kSnapLength);
    Put32(h + 20, kLinkTypeMux27010);
    return out_.Write(h, sizeof h);
}

bool PcapWriter::Write(platform::LineDirection direction, const std::uint8_t* frame, std::size_t size,
                       std::chrono::system_clock::time_point when) {
    if (out_.Failed()) return false;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    std::uint8_t r[kRecordHeader + kPseudoHeader + 512];
    if (size > sizeof r - kRecordHeader - kPseudoHeader) size = sizeof r - kRecordHeader - kPseudoHeader;
    const auto length = static_cast<std::uint32_t>(kPseudoHeader + size);
    Put32(r, static_cast<std::uint32_t>(us / 1000000));
    Put32(r + 4, static_cast<std::uint32_t>(us % 1000000));
    Put32(r + 8, length);
    Put32(r + 12, length);
    r[16] = 0x00;  // no extended header
    r[17] = static_cast<std::uint8_t>(direction);
    std::memcpy(r + kRecordHeader + kPseudoHeader, frame, size);
    // One write per record: a live reader never sees half of one.
    return out_.Write(r, kRecordHeader + length);
}

}  // namespace tap
