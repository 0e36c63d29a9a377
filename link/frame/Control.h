// Messages on the control channel: the info of a UIH frame on DLCI 0 holds
// one or more of them, each a type octet (EA, C/R, six bits of type), its
// length in EA-terminated octets and its value. Read and built here once for
// the link, the simulated modem and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/frame/Layout.h"

namespace frame {

struct ControlMessage {
    std::uint8_t type = 0;  // six bits, msg::kMSC and the rest
    bool command = true;    // C/R of the type octet: 1 command, 0 response
    Octets value;
    bool operator==(const ControlMessage&) const = default;
};

// The messages of one info field, in order. A type octet alone at the end,
// without a length, is a message with no value (the one-octet close-down).
// A message whose value is cut short ends the list.
std::vector<ControlMessage> ReadControlMessages(const std::uint8_t* info, std::size_t length);
inline std::vector<ControlMessage> ReadControlMessages(const Octets& info) {
    return ReadControlMessages(info.data(), info.size());
}

// Type octet, length octets, value.
Octets EncodeControlMessage(const ControlMessage& message);

// What a station answers to a message it receives: MSC, Test, FCon, FCoff
// and PN commands come back as responses carrying the same value; any other
// command as NSC naming the command's type octet; a response gets nothing.
std::optional<ControlMessage> ResponseTo(const ControlMessage& message);

}  // namespace frame
