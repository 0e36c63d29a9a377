#include "sim/Responder.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
// V.24 signals the modem reports: EA, RTC, RTR and DV set, no flow stop.
constexpr std::uint8_t kModemSignals = 0x8D;
}  // namespace

// commandEcho_ reads config_, not the moved-from parameter; this relies on config_ being declared
// first in the class.
Responder::Responder(ResponderConfig config) : config_(std::move(config)), commandEcho_(config_.echo) {
    interpreter_.dialResult = config_.dialResult;
    interpreter_.identification = config_.identification;
}

// afterFrame_ is left as it is, so with sharedFlags a frame can still open on the closing flag of
// one taken by an earlier call.
Octets Responder::TakeOutput() {
    Octets o;
    o.swap(out_);
    return o;
}

void Responder::Write(const std::string& text) {
    out_.insert(out_.end(), text.begin(), text.end());
    if (!text.empty()) afterFrame_ = false;
}

void Responder::SendNoise(const Octets& octets) {
    out_.insert(out_.end(), octets.begin(), octets.end());
    if (!octets.empty()) afterFrame_ = false;
}

void Responder::Poll(Clock::time_point now) {
    // Stored before the mode check, because an MSC sent later from Feed counts its retry time from
    // now_.
    now_ = now;
    if (mode_ != Mode::Multiplexer) return;
    for (std::uint8_t dlci = 1; dlci < 64; ++dlci) {
        Channel& ch = channels_[dlci];
        if (!ch.awaitingMsc || now < ch.mscDue) continue;
        // mscSent includes the first MSC. Polled on time with kMscRetries 3, the sends go out at
        // 0, 340, 680 and 1020 ms; at 1360 ms the count of 4 exceeds 3 and the held data is
        // released.
        if (ch.mscSent > kMscRetries) {
            ReleaseHeld(dlci);  // given up waiting: the data goes all the same
            continue;
        }
        SendMsc(dlci);
    }
}

std::optional<Responder::Clock::time_point> Responder::NextTimer() const {
    std::optional<Clock::time_point> next;
    if (mode_ != Mode::Multiplexer) return next;
    for (const Channel& ch : channels_)
        if (ch.awaitingMsc && (!next || ch.mscDue < *next)) next = ch.mscDue;
    return next;
}

void Responder::Feed(const std::uint8_t* octets, std::size_t count) {
    // A modem at another speed than the computer's hears only garbage.
    if (config_.silent || !HearsLine()) return;
    std::size_t i = 0;
    // One read may span a change of mode, so each handler reports how many octets it used and the
    // rest goes to the handler of the new mode.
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
        // Echoed before the line runs, so the CR precedes the result text on the wire.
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
        // Fed singly, so that when a frame ends the multiplexer, i + 1 is exactly the first octet
        // behind it.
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
    // 0 selects the default. The limit holds both ways: the decoder is given it and SendUIH cuts
    // by it.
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
    // Counts all frames since construction, whatever the channel or session: with badFcsEvery 3,
    // frames 3, 6 and 9 are spoiled.
    const bool wrong = config_.badFcsEvery != 0 && framesSent_ % config_.badFcsEvery == 0;
    const Octets frame = EncodeFrame(address, control, info, wrong);
    const bool share = config_.sharedFlags && afterFrame_;
    out_.insert(out_.end(), frame.begin() + (share ? 1 : 0), frame.end());
    afterFrame_ = true;
}

void Responder::SendUIH(std::uint8_t dlci, const Octets& data) {
    if (dlci != 0 && channels_[dlci].awaitingMsc) {
        Octets& held = channels_[dlci].held;
        held.insert(held.end(), data.begin(), data.end());
        return;
    }
    // With maxInfo_ 31, 70 octets go as frames of 31, 31 and 8. Empty data sends no frame, so
    // callers need not check for it.
    for (std::size_t at = 0; at < data.size(); at += maxInfo_) {
        const std::size_t n = std::min(maxInfo_, data.size() - at);
        SendFrame(AddressOf(dlci, false), kUIH, Octets(data.begin() + at, data.begin() + at + n));
    }
}

// A message goes whole in one frame of at most N1 octets of info, or not at
// all: cut, it would be a different message, or none.
bool Responder::SendControlMessage(const ControlMessage& message) {
    const Octets info = frame::EncodeControlMessage(message);
    if (info.size() > maxInfo_) return false;
    SendFrame(AddressOf(0, false), kUIH, info);
    return true;
}

bool Responder::SendMsc(std::uint8_t dlci) {
    Channel& ch = channels_[dlci];
    ++ch.mscSent;
    ch.mscDue = now_ + kMscRetry;
    return SendControlMessage({msg::kMSC, true, {AddressOf(dlci, true), kModemSignals}, {}});
}

void Responder::ReleaseHeld(std::uint8_t dlci) {
    Channel& ch = channels_[dlci];
    // Cleared before sending, or SendUIH would put the data straight back into held.
    ch.awaitingMsc = false;
    Octets held;
    held.swap(ch.held);
    if (!held.empty()) SendUIH(dlci, held);
}

void Responder::SendText(std::uint8_t dlci, const std::string& text) {
    if (!text.empty()) SendUIH(dlci, ToOctets("\r\n" + text + "\r\n"));
}

void Responder::HandleFrame(const Frame& f) {
    const std::uint8_t dlci = f.Dlci();
    const std::uint8_t answerAddress = AddressOf(dlci, true);
    Channel& ch = channels_[dlci];
    // Some modems send a command frame straight back before they act on it.
    if (config_.echoFrames && (f.Type() == kSABM || f.Type() == kDISC)) SendFrame(f.address, f.control, f.info);
    switch (f.Type()) {
        case kSABM: {
            if ((dlci != 0 && !channels_[0].open) || config_.refusedDlcis.test(dlci)) {
                SendFrame(answerAddress, kDM | kPF);
                return;
            }
            // A message that happens to leave just before the UA.
            if (!config_.messageBeforeUa.empty())
                for (std::uint8_t d = 1; d < 64; ++d)
                    if (channels_[d].open) SendText(d, config_.messageBeforeUa);
            const bool opening = !ch.open;
            if (opening) {
                ch = Channel{};
                ch.open = true;
            }
            SendFrame(answerAddress, kUA | kPF);
            if (config_.mscAfterOpen && dlci != 0) {
                // An MSC that does not fit N1 is never answered: nothing to wait for.
                ch.awaitingMsc = SendMsc(dlci) && config_.holdUntilMscAnswered;
            }
            if (opening && dlci == 1) SendText(1, config_.startupMessage);
            return;
        }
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

// The info of a UIH frame on DLCI 0 holds control messages: type octets,
// length octets (EA-terminated), value. A type octet alone, without a length,
// is taken as a message with no value: the one-octet close-down form. An
// answer that does not fit N1 is not sent.
void Responder::HandleControlChannel(const Frame& f) {
    for (const ControlMessage& m : frame::ReadControlMessages(f.info)) {
        if (m.LongType()) {  // no type this modem knows: NSC
            if (const auto answer = frame::ResponseTo(m)) SendControlMessage(*answer);
            continue;
        }
        if (!m.command) {
            // The answer to an MSC of ours lets that channel's data go.
            if (m.type == msg::kMSC && !m.value.empty()) {
                const std::uint8_t dlci = frame::DlciOf(m.value[0]);
                if (dlci != 0 && channels_[dlci].awaitingMsc) ReleaseHeld(dlci);
            }
            continue;
        }
        if (m.type == msg::kCLD) {
            if (!config_.noCloseReply) SendControlMessage({msg::kCLD, false, {}, {}});
            EndMultiplexer();
            return;
        }
        if (const auto answer = frame::ResponseTo(m)) SendControlMessage(*answer);
    }
}

void Responder::HandleChannelData(std::uint8_t dlci, const Octets& data) {
    Channel& ch = channels_[dlci];
    Octets echo;
    for (const std::uint8_t o : data) {
        if (ch.echo) echo.push_back(o);
        if (ch.line.Put(o) != LineAssembler::Took::Line) continue;
        // The echo collected so far goes first, so the command's output follows the line that
        // caused it.
        SendUIH(dlci, echo);
        echo.clear();
        // Only the text of the outcome is used, so a command on a channel cannot restart the
        // multiplexer.
        const std::string text = ch.line.Overflowed()
                                     ? std::string("\r\nERROR\r\n")
                                     : ExecuteLine(ch.line.line(), Where::Channel, ch.echo, interpreter_).text;
        SendUIH(dlci, ToOctets(text));
    }
    SendUIH(dlci, echo);
}

bool Responder::CanStream(std::uint8_t dlci) const {
    // The range check guards the array index. A channel awaiting its MSC is excluded, since its
    // lines would only pile up in held.
    return mode_ == Mode::Multiplexer && dlci >= 1 && dlci < 64 && channels_[dlci].open && !channels_[dlci].awaitingMsc;
}

bool Responder::QueueStreamLine(std::uint8_t dlci) {
    if (!CanStream(dlci)) return false;
    Channel& ch = channels_[dlci];
    char head[32];
    std::snprintf(head, sizeof head, "%u %08llu ", static_cast<unsigned>(dlci),
                  static_cast<unsigned long long>(++ch.streamSeq % 100000000ULL));
    std::string line = head;
    // The padding makes up for the width of the head: "1 00000001 " is 11 characters, so 35
    // letters bring it to 46 and CR LF to 48; a two-digit DLCI gets 34.
    for (char c = 'a'; line.size() < kStreamLineLength - 2; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
        line.push_back(c);
    line += "\r\n";
    SendUIH(dlci, ToOctets(line));
    return true;
}

}  // namespace sim
