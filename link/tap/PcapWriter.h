// A capture Wireshark reads: a pcap stream of link type 236
// (LINKTYPE_MUX27010), one record per frame as its 27.010 dissector expects
// it: an octet 0x00 (no extended header), the direction octet (0 computer to
// modem, 1 modem to computer), then the frame from its opening flag to its
// closing flag. Time stamps in microseconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/tap/OutputFile.h"
#include "platform/LineTap.h"

namespace tap {

inline constexpr std::uint32_t kLinkTypeMux27010 = 236;

class PcapWriter {
public:
    // "-" for standard output. False (with the reason in Problem()) when the
    // file cannot be made or its header not written.
    bool Open(const std::string& path);
    // False once the capture has failed.
    bool Write(platform::LineDirection direction, const std::uint8_t* frame, std::size_t size,
               std::chrono::system_clock::time_point when);
    bool Failed() const { return out_.Failed(); }
    // See OutputFile: what is written in between goes out in one call.
    void Hold() { out_.Hold(); }
    void Release() { out_.Release(); }
    const std::string& Problem() const { return out_.Problem(); }
    const OutputFile& Output() const { return out_; }

    OutputFile& Output() { return out_; }

private:
    OutputFile out_;
    std::vector<std::uint8_t> record_;  // kept between records: no allocation each
    std::chrono::system_clock::time_point stampWhen_{};
    std::uint8_t stamp_[8] = {};  // the record header's time of stampWhen_
};

}  // namespace tap
