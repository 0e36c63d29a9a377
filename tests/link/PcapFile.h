// Reads back a capture the tap wrote: the link type and, per record, the
// direction octet and the frame. Written from the pcap format, not from the
// writer's code.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pcapfile {

struct Record {
    std::uint8_t extended = 0;   // the extended-header octet
    std::uint8_t direction = 0;  // 0 computer to modem, 1 modem to computer
    std::vector<std::uint8_t> frame;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Empty when the magic number is not the little-endian microsecond one.
inline std::vector<Record> Parse(const std::string& bytes, std::uint32_t* linkType = nullptr) {
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
    };
    std::vector<Record> records;
    if (bytes.size() < 24 || u32(0) != 0xA1B2C3D4u) return records;
    if (linkType) *linkType = u32(20);
    for (std::size_t at = 24; at + 16 <= bytes.size();) {
        const std::uint32_t n = u32(at + 8);
        if (at + 16 + n > bytes.size() || n < 2) break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + 16;
        records.push_back({p[0], p[1], std::vector<std::uint8_t>(p + 2, p + n)});
        at += 16 + n;
    }
    return records;
}

inline std::vector<Record> Read(const std::string& path, std::uint32_t* linkType = nullptr) {
    return Parse(Slurp(path), linkType);
}

}  // namespace pcapfile
