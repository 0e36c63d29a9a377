#include "sim/Responder.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
// Control channel message types (type octet with EA set and C/R cleared).
constexpr std::uint8_t kMsgCloseDown = 0xC1;
constexpr std::uint8_t kMsgModemStatus = 0xE1;
constexpr std::uint8_t kMsgTest = 0x21;
constexpr std::uint8_t kMsgNotSupported = 0x11;
constexpr std::uint8_t kMsgCommand = 0x02;  // C/R in the type octet

// V.24 signals the modem reports: EA, RTC, RTR and DV set, no flow stop.
constexpr std::uint8_t kModemSignals = 0x8D;

Octets MessageLength(std::size_t n) {
    if (n < 128) return {static_cast<std::uint8_t>((n << 1) | 1)};
    return {static_cast<std::uint8_t>((n & 0x7F) << 1), static_cast<std::uint8_t>(((n >> 7) << 1) | 1)};
}
}  // namespace

Responder::Responder(ResponderConfig config) : config_(std::move(config)), commandEcho_(config_.echo) {
    interpreter_.dialResult = config_.dialResult;
    interpreter_.identification = config_.identification;
}

Octets Responder::TakeOutput() {
    Octets o;
    o.swap(out_);
    return o;
}

void Responder::Write(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }

void Responder::Feed(const std::uint8_t* octets, std::size_t count) {
    // A modem at another speed than the computer's hears only garbage.
    if (config_.silent || !HearsLine()) return;
    std::size_t i = 0;
    while (i < count) {
        if (mode_ == Mode::Command)
            i += FeedCommandMode(octets + i, count - i);
        else
            i += FeedMultiplexer(octets + i, count - i);
    }
}

std::size_t Responder::FeedCommandMode(const std::uint8_t* octets, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t o = octets[i];
        const LineAssembler::Took took = commandLine_.Put(o);
        if (took != LineAssembler::Took::Dropped && commandEcho_) out_.push_back(o);
        if (took != LineAssembler::Took::Line) continue;
        if (commandLine_.Overflowed()) {
            Write("\r\nERROR\r\n");
            continue;
        }
        const CommandOutcome r = ExecuteLine(commandLine_.line(), Where::CommandMode, commandEcho_, interpreter_);
        Write(r.text);
        if (r.startMux) {
            // Whatever follows the CR in this read is already the first frame.
            StartMultiplexer(r.maxFrameInfo);
            return i + 1;
        }
    }
    return count;
}

std::size_t Responder::FeedMultiplexer(const std::uint8_t* octets, std::size_t count) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.clear();
        decoder_.Feed(octets[i], frames);
        for (const Frame& f : frames) {
            HandleFrame(f);
            // Back in command mode: the octets behind the close-down are
            // command-mode input again.
            if (mode_ == Mode::Command) return i + 1;
        }
    }
    return count;
}

void Responder::StartMultiplexer(std::size_t maxInfo) {
    mode_ = Mode::Multiplexer;
    maxInfo_ = maxInfo ? maxInfo : kMaxInfo;
    decoder_.SetMaxInfo(maxInfo_);
    decoder_.Reset();
    for (Channel& c : channels_) c = Channel{};
}

void Responder::EndMultiplexer() {
    mode_ = Mode::Command;
    maxInfo_ = kMaxInfo;
    for (Channel& c : channels_) c = Channel{};
    commandLine_.Clear();
}

void Responder::SendFrame(std::uint8_t address, std::uint8_t control, const Octets& info) {
    ++framesSent_;
    const bool wrong = config_.badFcsEvery != 0 && framesSent_ % config_.badFcsEvery == 0;
    const Octets frame = EncodeFrame(address, control, info, wrong);
    out_.insert(out_.end(), frame.begin(), frame.end());
}

void Responder::SendUIH(std::uint8_t dlci, const Octets& data) {
    for (std::size_t at = 0; at < data.size(); at += maxInfo_) {
        const std::size_t n = std::min(maxInfo_, data.size() - at);
        SendFrame(AddressOf(dlci, false), kUIH, Octets(data.begin() + at, data.begin() + at + n));
    }
}

void Responder::SendControlMessage(std::uint8_t type, const Octets& value) {
    Octets info{type};
    const Octets len = MessageLength(value.size());
    info.insert(info.end(), len.begin(), len.end());
    info.insert(info.end(), value.begin(), value.end());
    if (info.size() > kMaxInfo) info.resize(kMaxInfo);
    SendFrame(AddressOf(0, false), kUIH, info);
}

void Responder::HandleFrame(const Frame& f) {
    const std::uint8_t dlci = f.Dlci();
    const std::uint8_t answerAddress = AddressOf(dlci, true);
    Channel& ch = channels_[dlci];
    switch (f.Type()) {
        case kSABM:
            if ((dlci != 0 && !channels_[0].open) || config_.refusedDlcis.test(dlci)) {
                SendFrame(answerAddress, kDM | kPF);
                return;
            }
            if (!ch.open) {
                ch = Channel{};
                ch.open = true;
            }
            SendFrame(answerAddress, kUA | kPF);
            if (config_.mscAfterOpen && dlci != 0)
                SendControlMessage(kMsgModemStatus | kMsgCommand, {AddressOf(dlci, true), kModemSignals});
            return;
        case kDISC:
            if (!ch.open) {
                SendFrame(answerAddress, kDM | kPF);
                return;
            }
            SendFrame(answerAddress, kUA | kPF);
            // DISC on DLCI 0 means the same as the close-down.
            if (dlci == 0)
                EndMultiplexer();
            else
                ch = Channel{};
            return;
        case kUIH:
            if (!channels_[0].open || !ch.open) {
                SendFrame(answerAddress, static_cast<std::uint8_t>(kDM | (f.control & kPF)));
                return;
            }
            if (dlci == 0)
                HandleControlChannel(f);
            else
                HandleChannelData(dlci, f.info);
            return;
        default:  // UA, DM: nothing asked of us; UI: not in the UIH-only subset
            return;
    }
}

// The info of a UIH frame on DLCI 0 holds control messages: type octet,
// length octets (EA-terminated), value. A type octet alone, without a length,
// is taken as a message with no value: the one-octet close-down form.
void Responder::HandleControlChannel(const Frame& f) {
    const Octets& info = f.info;
    std::size_t i = 0;
    while (i < info.size()) {
        const std::uint8_t type = info[i++];
        std::size_t length = 0;
        for (unsigned shift = 0; i < info.size() && shift < 14; shift += 7) {
            const std::uint8_t b = info[i++];
            length |= static_cast<std::size_t>(b >> 1) << shift;
            if (b & 0x01) break;
        }
        if (i + length > info.size()) return;  // cut short: not a message
        const Octets value(info.begin() + i, info.begin() + i + length);
        i += length;
        if ((type & kMsgCommand) == 0) continue;  // a response (to our MSC): nothing to answer
        const std::uint8_t response = static_cast<std::uint8_t>(type & ~kMsgCommand);
        switch (response) {
            case kMsgCloseDown:
                if (!config_.noCloseReply) SendControlMessage(kMsgCloseDown, {});
                EndMultiplexer();
                return;
            case kMsgModemStatus:
            case kMsgTest: SendControlMessage(response, value); break;
            default: SendControlMessage(kMsgNotSupported, {type}); break;
        }
    }
}

void Responder::HandleChannelData(std::uint8_t dlci, const Octets& data) {
    Channel& ch = channels_[dlci];
    Octets echo;
    for (const std::uint8_t o : data) {
        if (ch.echo) echo.push_back(o);
        if (ch.line.Put(o) != LineAssembler::Took::Line) continue;
        SendUIH(dlci, echo);
        echo.clear();
        const std::string text = ch.line.Overflowed()
                                     ? std::string("\r\nERROR\r\n")
                                     : ExecuteLine(ch.line.line(), Where::Channel, ch.echo, interpreter_).text;
        SendUIH(dlci, ToOctets(text));
    }
    SendUIH(dlci, echo);
}

bool Responder::CanStream(std::uint8_t dlci) const {
    return mode_ == Mode::Multiplexer && dlci >= 1 && dlci < 64 && channels_[dlci].open;
}

bool Responder::QueueStreamLine(std::uint8_t dlci) {
    if (!CanStream(dlci)) return false;
    Channel& ch = channels_[dlci];
    char head[32];
    std::snprintf(head, sizeof head, "%u %08llu ", static_cast<unsigned>(dlci),
                  static_cast<unsigned long long>(++ch.streamSeq % 100000000ULL));
    std::string line = head;
    for (char c = 'a'; line.size() < kStreamLineLength - 2; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
        line.push_back(c);
    line += "\r\n";
    SendUIH(dlci, ToOctets(line));
    return true;
}

}  // namespace sim
