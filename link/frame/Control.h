// Messages on the control channel: the info of a UIH frame on DLCI 0 holds
// one or more of them, each a type field (EA, C/R, six bits of type; EA 0
// when the type goes on in further octets), its length in EA-terminated
// octets, least significant seven bits first, and its value. Read and built
// here once for the link, the simulated modem and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/frame/Layout.h"

namespace frame {

struct ControlMessage {
    std::uint8_t type = 0;  // six bits of the first type octet, msg::kMSC and the rest
    bool command = true;    // C/R of the type octet: 1 command, 0 response
    Octets value;
    // The type octets after the first when the first has EA 0: a type of
    // several octets, which no message this system knows has.
    Octets typeTail;
    bool operator==(const ControlMessage&) const = default;
    bool LongType() const { return !typeTail.empty(); }
};

// The message at the start of an info field and how many octets it takes
// there. A type alone at the end, without a length, is a message with no
// value (the one-octet close-down). Nothing when no message can be read
// there: a type or a length whose EA never ends within the info, a value
// shorter than its length.
struct ControlMessageRead {
    ControlMessage message;
    std::size_t size = 0;   // octets of the info it takes
    bool hasLength = true;  // false: the type alone at the end
};
std::optional<ControlMessageRead> ReadControlMessage(const std::uint8_t* info, std::size_t length);

// The messages of one info field, in order. What cannot be a message ends
// the reading, and the messages read before it stand.
std::vector<ControlMessage> ReadControlMessages(const std::uint8_t* info, std::size_t length);
inline std::vector<ControlMessage> ReadControlMessages(const Octets& info) {
    return ReadControlMessages(info.data(), info.size());
}

// Type octets, length octets (as many as the length needs), value.
Octets EncodeControlMessage(const ControlMessage& message);

// What a station answers to a message it receives: MSC, Test, FCon, FCoff
// and PN commands come back as responses carrying the same value; any other
// command, and any of a type of several octets, as NSC naming the command's
// type octets; a response gets nothing.
std::optional<ControlMessage> ResponseTo(const ControlMessage& message);

}  // namespace frame
