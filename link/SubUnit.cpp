#include "link/SubUnit.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "link/frame/Acceptance.h"
#include "link/frame/Control.h"
#include "platform/Ui.h"

namespace SubUnit {

TComPort* ModemPort = nullptr;
TTxFrame TxFrame{};
std::uint8_t FrameDLCI = 0;
std::uint8_t FrameControl = 0;
std::string FrameData;

namespace {
// The octet in front of position 1 was a flag that closed a frame: stations
// may send the next frame straight behind it with no opening flag of its
// own, and taking the frame before out of the buffer took that flag too.
bool flagBehind = false;
}  // namespace

// ---- The modem port ----------------------------------------------------------

bool OpenModemPort(std::uint8_t portIndex, std::int32_t speedIndex) {
    // A port left open by a command that an error cut short is closed first,
    // or it would stay held (and locked against this very open) for good.
    CloseModemPort();
    ModemPort = new TComPort(nullptr);
    if (portIndex <= 3) ModemPort->SetComPort(static_cast<uRS232::TComPortNumber>(portIndex));
    const std::uint8_t speed = static_cast<std::uint8_t>(speedIndex & 0xFF);
    if (speed <= uRS232::br115200) ModemPort->SetComPortSpeed(static_cast<uRS232::TComPortBaudRate>(speed));
    ModemPort->Connect();
    const std::uint8_t probe = portIndex;
    if (ModemPort->SendData(&probe, 1)) return true;
    delete ModemPort;
    ModemPort = nullptr;
    return false;
}

void CloseModemPort() {
    flagBehind = false;  // a flag of another line, or of the same one long ago
    if (ModemPort) {
        delete ModemPort;
        ModemPort = nullptr;
    }
}

// ---- Sending -----------------------------------------------------------------

namespace {

// The transmit record as a frame of n info octets: header and info, then FCS
// and closing flag in a second write, since the FCS sits behind the whole
// 127-octet info area of the record. A write that fails raises the driver's
// error 102, as a failed AT line does.
void SendTxFrame(std::uint8_t dlci, std::uint8_t control, std::size_t n) {
    TxFrame.OpenFlag = kFlag;
    TxFrame.Address = frame::AddressOf(dlci, true);
    TxFrame.Control = control;
    TxFrame.Length = frame::LengthOctet(n);
    TxFrame.FCS = frame::FrameFcs(TxFrame.Address, control, TxFrame.Info, n);
    TxFrame.CloseFlag = kFlag;
    if (!ModemPort->SendData(&TxFrame.OpenFlag, static_cast<std::uint32_t>(4 + n)) || !ModemPort->SendData(&TxFrame.FCS, 2))
        throw uRS232::SendNotPossible("SendData");
}

}  // namespace

void SendSABM(std::uint8_t dlci) { SendTxFrame(dlci, kSABM, 0); }

void SendUIH(std::uint8_t dlci, const std::string& text) {
    const std::size_t n = text.size();
    if (n > kMaxUIHText) return;
    std::copy(text.begin(), text.end(), TxFrame.Info);
    SendTxFrame(dlci, kUIHSend, n);
}

void SendCloseDown() {
    TxFrame.Info[0] = frame::MessageTypeOctet(frame::msg::kCLD, true);  // 0xC3
    SendTxFrame(0, kUIHSend, 1);
}

void SendATCommand(const std::string& text) { ModemPort->SendString(text + '\r'); }

void StartMux() {
    SendATCommand("AT+CMUX=0");
    SendSABM(0);
}

bool AnswerModemCommands = true;

void AnswerControlChannel(const std::string& info) {
    if (!AnswerModemCommands || !ModemPort) return;
    const auto* octets = reinterpret_cast<const std::uint8_t*>(info.data());
    for (const frame::ControlMessage& m : frame::ReadControlMessages(octets, info.size())) {
        const std::optional<frame::ControlMessage> answer = frame::ResponseTo(m);
        if (!answer) continue;
        const frame::Octets out = frame::EncodeControlMessage(*answer);
        // An answer is as long as the command it echoes, which came in one frame.
        if (out.size() > frame::kMaxInfo) continue;
        std::copy(out.begin(), out.end(), TxFrame.Info);
        SendTxFrame(0, kUIHSend, out.size());
    }
}

// ---- Receiving ---------------------------------------------------------------

namespace {

std::array<std::uint8_t, RxBufferSize> rxBuffer{};
std::uint16_t rxCount = 0;

}  // namespace

const std::array<std::uint8_t, RxBufferSize>& RxBuffer = rxBuffer;
const std::uint16_t& RxCount = rxCount;

namespace {

// What the parser has learnt of the held octets. Every flag in front of
// scanFrom opens a complete frame the buffer's rules refuse or is followed
// by another flag, so the search may begin at scanFrom. Only the routines of
// this unit change the buffer, and each keeps that true: an octet put behind
// the held ones changes nothing in front of scanFrom, and octets taken from
// the front leave the rest as it was learnt.
struct ParseMemo {
    int scanFrom = 1;
    // When the search stopped at a frame not yet complete: the count at
    // which it is. Until then the search would stop there again, so it is
    // not made: a receive tick parses after every octet of every frame.
    int waitFor = 0;
};
ParseMemo memo;

// An "OK" among the octets a full buffer let go of.
bool okDropped = false;

// Closing-flag position of the frame ParseFrame reported last; 0 for none.
int lastFrameEnd = 0;

// When the last octet came off the line.
platform::Clock::time_point lastOctetAt{};

std::uint8_t At(int p) { return rxBuffer[static_cast<std::size_t>(p - 1)]; }

void Forget() { memo = {}; }

// Takes the first `count` held octets out: the rest move up to position 1
// and the positions behind them are zero again, so that taking octets out
// clears only what was in use (the receive tick takes a frame out after
// every one).
void DropFront(int count) {
    const int rest = rxCount - count;
    std::memmove(rxBuffer.data(), rxBuffer.data() + count, static_cast<std::size_t>(rest));
    std::memset(rxBuffer.data() + rest, 0, static_cast<std::size_t>(count));
    rxCount = static_cast<std::uint16_t>(rest);
    if (memo.scanFrom > count) {
        memo.scanFrom -= count;
        if (memo.waitFor > 0) memo.waitFor -= count;
    } else {
        Forget();
    }
}

// The search for the first frame the buffer's rules take, resumed where the
// memo allows. Returns its position (its opening flag), or 0; either way
// memo.scanFrom is left at the position where the search stopped, in front
// of which nothing can ever be reported (whatever is appended).
int Search() {
    const int held = rxCount;
    if (memo.waitFor > held) return 0;
    memo.waitFor = 0;
    for (;;) {
        const int i = memo.scanFrom;
        if (held < i + 3) return 0;
        // The length octet three places on must be held. Most searches
        // start on the flag of a frame still arriving.
        const std::uint8_t* from = &rxBuffer[static_cast<std::size_t>(i - 1)];
        const void* f = *from == kFlag ? from : std::memchr(from, kFlag, static_cast<std::size_t>(held - 3 - i + 1));
        if (!f) {
            memo.scanFrom = held - 2;
            return 0;
        }
        const int p = static_cast<int>(static_cast<const std::uint8_t*>(f) - rxBuffer.data()) + 1;
        // A frame complete in the buffer always fits in it, so nothing but
        // completeness is asked of its length: a frame is never refused for
        // arriving while the buffer is nearly full.
        switch (frame::Examine(&rxBuffer[static_cast<std::size_t>(p)], static_cast<std::size_t>(held - p),
                               frame::kBufferRules)) {
            case frame::Verdict::Incomplete:  // the search goes no further
                memo.scanFrom = p;
                memo.waitFor = p + static_cast<int>(frame::HeaderToClosingFlag(frame::InfoLengthOf(At(p + 3))));
                return 0;
            case frame::Verdict::Refused: memo.scanFrom = p + 1; continue;
            case frame::Verdict::Taken: memo.scanFrom = p; return p;
        }
    }
}

// A frame on the flag behind position 1: its address at position 1. Until
// it is complete it holds nothing back, so a frame with a flag of its own is
// found exactly as soon as without it. Returns true for a frame the rules
// take; drops the flag when it can open none.
bool FrameOnFlagBehind() {
    if (!flagBehind) return false;
    switch (frame::Examine(rxBuffer.data(), rxCount, frame::kBufferRulesBehindSharedFlag)) {
        case frame::Verdict::Taken: return true;
        case frame::Verdict::Incomplete: return false;
        case frame::Verdict::Refused: break;
    }
    flagBehind = false;
    return false;
}

// Whether the buffer's last octet is the flag that closed the frame reported
// last: then the buffer, emptied, has that flag behind it.
bool EndsOnReportedFrame() { return rxCount > 0 && lastFrameEnd == rxCount && At(rxCount) == kFlag; }

bool HasOK(const std::uint8_t* octets, int count) {
    for (int i = 0; i + 1 < count; ++i)
        if (octets[i] == 'O' && octets[i + 1] == 'K') return true;
    return false;
}

// The first `count` octets go for good; an "OK" among them (its "K" may be
// the first octet kept) still counts for FindOK.
void LetGoOf(int count) {
    if (HasOK(rxBuffer.data(), count + 1)) okDropped = true;
    flagBehind = false;
    DropFront(count);
}

// Puts an octet behind the held ones, as StoreReceivedOctet does, but
// leaves the time of the last octet to the caller.
void Store(std::uint8_t octet) {
    if (rxCount < RxBufferSize) {
        rxBuffer[rxCount++] = octet;
        return;
    }
    // Full. Keeping every octet until the caller clears the buffer would lose
    // every frame from here on; what lies in front of the place where the
    // search stops can never be reported, so it goes. When no acceptable
    // frame is held, the search stops within the last frame's length, and so
    // the last kLongestFrame octets are kept.
    Search();
    const int drop = std::min(memo.scanFrom - 1, RxBufferSize - kLongestFrame);
    if (drop <= 0) return;  // an acceptable frame starts at position 1
    LetGoOf(drop);
    rxBuffer[rxCount++] = octet;
}

}  // namespace

void ClearRxBuffer() {
    if (rxCount > 0) flagBehind = EndsOnReportedFrame();
    rxCount = 0;
    rxBuffer.fill(0);
    Forget();
    okDropped = false;
    lastFrameEnd = 0;
}

void ConsumeFrame() {
    const int end = std::min<int>(lastFrameEnd, rxCount);
    lastFrameEnd = 0;
    if (end <= 0) return;
    flagBehind = At(end) == kFlag;
    DropFront(end);
    okDropped = false;
}

void StoreReceivedOctet(std::uint8_t octet) {
    lastOctetAt = platform::Now();
    Store(octet);
}

std::int32_t RxQueueCount() {
    // A port released by a handler dispatched inside a read has nothing waiting.
    if (!ModemPort) return 0;
    return static_cast<std::int32_t>(ModemPort->InputCount());
}

namespace {
// The octet is stored only once the read is over: a tick dispatched inside
// the read may have cleared the buffer, and the octet then goes to the
// position the buffer has now. Only the quiet-line rule asks when the last
// octet came, and it is asked only once nothing waits: the octet read when it
// was the last one waiting is the one whose time counts (any octet that came
// behind it raised the count again and is stamped when it is read).
void ReadIntoBuffer(bool lastWaiting) {
    std::string got;
    ModemPort->ReadString(got, 1);
    const std::uint8_t octet = got.empty() ? 0 : static_cast<std::uint8_t>(got[0]);
    if (lastWaiting)
        StoreReceivedOctet(octet);
    else
        Store(octet);
}
}  // namespace

void ReadAllInput() {
    const std::int32_t k = RxQueueCount();
    for (std::int32_t i = 0; i < k; ++i) ReadIntoBuffer(i == k - 1);
}

void ReadOneByte() {
    const std::int32_t k = RxQueueCount();
    if (k > 0) ReadIntoBuffer(k == 1);
}

bool FindOK() {
    if (rxCount == 0) return false;
    return okDropped || HasOK(rxBuffer.data(), rxCount);
}

bool ParseFrame() {
    int p = 0;  // position 0: the flag behind the buffer
    if (!FrameOnFlagBehind()) {
        p = Search();
        if (p == 0) return false;
    }
    const std::uint8_t* header = &rxBuffer[static_cast<std::size_t>(p)];
    const std::size_t n = frame::InfoLengthOf(header[2]);
    lastFrameEnd = p + static_cast<int>(frame::HeaderToClosingFlag(n));
    FrameControl = frame::TypeOf(header[1]);
    FrameDLCI = frame::DlciOf(header[0]);
    FrameData.assign(reinterpret_cast<const char*>(header + 3), n);
    return true;
}

bool DropStalledFrame(std::uint32_t minQuietMs) {
    if (!ModemPort) return false;
    return DropStalledFrameAt(ModemPort->BitsPerSecond(), minQuietMs);
}

bool DropStalledFrameAt(std::uint32_t bitsPerSecond, std::uint32_t minQuietMs) {
    if (bitsPerSecond == 0 || Search() != 0) return false;
    const int held = rxCount;
    const int p = memo.scanFrom;
    if (p < 1 || held < p + 3 || At(p) != kFlag) return false;  // no length held: nothing behind it
    const std::size_t n = frame::InfoLengthOf(At(p + 3));
    if (p + static_cast<int>(frame::HeaderToClosingFlag(n)) <= held) return false;
    // Ten bit times an octet: start bit, eight data bits, stop bit.
    const std::uint64_t bits = static_cast<std::uint64_t>(frame::kOverhead + n) * 10 * 1000;
    const auto frameMs = static_cast<std::uint32_t>((bits + bitsPerSecond - 1) / bitsPerSecond);
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Now() - lastOctetAt);
    if (quiet.count() <= static_cast<std::int64_t>(std::max(frameMs, minQuietMs))) return false;
    // The stalled flag goes with everything in front of it.
    LetGoOf(p);
    lastFrameEnd = 0;
    return true;
}

}  // namespace SubUnit
