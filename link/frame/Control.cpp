/*
 * Turns the info of a control-channel frame into messages, builds messages back into octets, and
 * works out the reply to a received one. Reading and encoding share one layout, with seven bits of
 * length per octet, lowest first.
 */
#include "link/frame/Control.h"

namespace frame {

std::vector<ControlMessage> ReadControlMessages(const std::uint8_t* info, std::size_t length) {
    std::vector<ControlMessage> messages;
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t typeOctet = info[i++];
        std::size_t valueLength = 0;
        // At most two length octets are read. For 200 octets they are 0x90 and 0x03: 72 with EA
        // clear, then 1 << 7, which makes 200.
        for (unsigned shift = 0; i < length && shift < 14; shift += 7) {
            const std::uint8_t b = info[i++];
            valueLength |= static_cast<std::size_t>(b >> 1) << shift;
            if (b & 0x01) break;
        }
        // i never passes length, so the subtraction cannot wrap. Messages read before a cut one
        // are still returned.
        if (valueLength > length - i) break;
        messages.push_back({MessageType(typeOctet), MessageIsCommand(typeOctet),
                            Octets(info + i, info + i + valueLength)});
        i += valueLength;
    }
    return messages;
}

Octets EncodeControlMessage(const ControlMessage& message) {
    Octets out{MessageTypeOctet(message.type, message.command)};
    const std::size_t n = message.value.size();
    if (n < 128) {
        out.push_back(LengthOctet(n));
    } else {
        out.push_back(static_cast<std::uint8_t>((n & 0x7F) << 1));
        out.push_back(static_cast<std::uint8_t>(((n >> 7) << 1) | 1));
    }
    out.insert(out.end(), message.value.begin(), message.value.end());
    return out;
}

std::optional<ControlMessage> ResponseTo(const ControlMessage& message) {
    if (!message.command) return std::nullopt;
    switch (message.type) {
        case msg::kMSC:
        case msg::kTest:
        case msg::kFCon:
        case msg::kFCoff:
        case msg::kPN: return ControlMessage{message.type, false, message.value};
        // Only commands get this far, so the octet named is rebuilt with C/R set.
        default: return ControlMessage{msg::kNSC, false, {MessageTypeOctet(message.type, true)}};
    }
}

}  // namespace frame
