/*
 * Turns control-channel info octets into messages, messages back into octets, and a received
 * command into its answer. ReadControlMessages calls ReadControlMessage at each offset and moves
 * on by the size it reports. ResponseTo builds its answer as another message, which
 * EncodeControlMessage can then write out. Nothing is kept between calls.
 */
#include "link/frame/Control.h"

#include <limits>

namespace frame {

namespace {

constexpr bool Ends(std::uint8_t octet) { return (octet & 0x01) != 0; }

}  // namespace

std::optional<ControlMessageRead> ReadControlMessage(const std::uint8_t* info, std::size_t length) {
    if (length == 0) return std::nullopt;
    ControlMessageRead read;
    ControlMessage& m = read.message;
    std::size_t i = 0;
    const std::uint8_t first = info[i++];
    m.type = MessageType(first);
    m.command = MessageIsCommand(first);
    bool typeEnded = Ends(first);
    while (!typeEnded && i < length) {
        m.typeTail.push_back(info[i]);
        typeEnded = Ends(info[i++]);
    }
    if (!typeEnded) return std::nullopt;
    if (i == length) {  // the type alone: no value
        read.size = i;
        read.hasLength = false;
        return read;
    }
    // Any number of length octets; a length beyond what a size holds
    // cannot fit the info either, so the reading stops the same way.
    std::size_t valueLength = 0;
    bool lengthEnded = false;
    bool tooLong = false;
    // Each octet adds seven bits above those before it: 00 03 gives 0 + (1 << 7) = 128.
    for (unsigned shift = 0; i < length && !lengthEnded; shift += 7) {
        const std::uint8_t b = info[i++];
        const std::size_t bits = b >> 1;
        // Zero bits add nothing at any shift, so padding octets never count as too long. For other
        // bits the shift is checked first, because shifting by the full width of size_t is
        // undefined.
        if (bits != 0) {
            if (shift >= std::numeric_limits<std::size_t>::digits ||
                bits > (std::numeric_limits<std::size_t>::max() >> shift))
                tooLong = true;
            else
                valueLength |= bits << shift;
        }
        lengthEnded = Ends(b);
    }
    // Compared with what remains, since i + valueLength could wrap around for a huge length.
    if (!lengthEnded || tooLong || valueLength > length - i) return std::nullopt;
    m.value.assign(info + i, info + i + valueLength);
    read.size = i + valueLength;
    return read;
}

std::vector<ControlMessage> ReadControlMessages(const std::uint8_t* info, std::size_t length) {
    std::vector<ControlMessage> messages;
    for (std::size_t i = 0; i < length;) {
        std::optional<ControlMessageRead> read = ReadControlMessage(info + i, length - i);
        if (!read) break;
        messages.push_back(std::move(read->message));
        // A successful read takes at least the first type octet, so the loop always advances.
        i += read->size;
    }
    return messages;
}

Octets EncodeControlMessage(const ControlMessage& message) {
    Octets out;
    out.reserve(1 + message.typeTail.size() + sizeof(std::size_t) + message.value.size());
    out.push_back(MessageTypeOctet(message.type, message.command));
    if (message.LongType()) {
        // With EA cleared a reader goes on into typeTail, whose last octet must have EA set or the
        // length would be read as type.
        out[0] &= static_cast<std::uint8_t>(~0x01);
        out.insert(out.end(), message.typeTail.begin(), message.typeTail.end());
    }
    std::size_t n = message.value.size();
    // Runs at least once, so an empty value still gets its length octet, 01.
    do {
        const auto seven = static_cast<std::uint8_t>((n & 0x7F) << 1);
        n >>= 7;
        out.push_back(n == 0 ? static_cast<std::uint8_t>(seven | 0x01) : seven);
    } while (n != 0);
    out.insert(out.end(), message.value.begin(), message.value.end());
    return out;
}

std::optional<ControlMessage> ResponseTo(const ControlMessage& message) {
    if (!message.command) return std::nullopt;
    if (message.LongType()) {
        // NSC's value names the refused type as a command, its first octet with EA cleared because
        // the tail follows.
        Octets type{static_cast<std::uint8_t>(MessageTypeOctet(message.type, true) & ~0x01)};
        type.insert(type.end(), message.typeTail.begin(), message.typeTail.end());
        return ControlMessage{msg::kNSC, false, std::move(type), {}};
    }
    switch (message.type) {
        case msg::kMSC:
        case msg::kTest:
        case msg::kFCon:
        case msg::kFCoff:
        case msg::kPN: return ControlMessage{message.type, false, message.value, {}};
        default: return ControlMessage{msg::kNSC, false, {MessageTypeOctet(message.type, true)}, {}};
    }
}

}  // namespace frame
