#include "link/SubUnit.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "link/CRS.h"
#include "link/frame/Control.h"
#include "platform/Ui.h"

namespace SubUnit {

TComPort* ModemPort = nullptr;
TTxFrame TxFrame{};
std::array<std::uint8_t, RxBufferSize> RxBuffer{};
std::uint16_t RxCount = 0;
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

// Header, n info octets in use, then FCS and closing flag: two writes, since
// the FCS sits behind the whole 127-octet info area of the record.
void SendTxFrame(std::uint8_t address, std::uint8_t control, std::uint8_t length, std::size_t n) {
    TxFrame.OpenFlag = kFlag;
    TxFrame.Address = address;
    TxFrame.Control = control;
    TxFrame.Length = length;
    TxFrame.FCS = CRS::CalcFCS(&TxFrame.Address, 3);
    TxFrame.CloseFlag = kFlag;
    ModemPort->SendData(&TxFrame.OpenFlag, static_cast<std::uint32_t>(4 + n));
    ModemPort->SendData(&TxFrame.FCS, 2);
}

std::uint8_t AddressOf(std::uint8_t dlci) { return static_cast<std::uint8_t>(dlci * 4 + 3); }

}  // namespace

void SendSABM(std::uint8_t dlci) { SendTxFrame(AddressOf(dlci), kSABM, 0x01, 0); }

void SendUIH(std::uint8_t dlci, const std::string& text) {
    const std::size_t n = text.size();
    if (n > kMaxUIHText) return;
    std::copy(text.begin(), text.end(), TxFrame.Info);
    SendTxFrame(AddressOf(dlci), kUIHSend, static_cast<std::uint8_t>(n * 2 + 1), n);
}

void SendCloseDown() {
    TxFrame.Info[0] = frame::MessageTypeOctet(frame::msg::kCLD, true);  // 0xC3
    SendTxFrame(0x03, kUIHSend, 0x03, 1);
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
        SendTxFrame(AddressOf(0), kUIHSend, frame::LengthOctet(out.size()), out.size());
    }
}

// ---- Receiving ---------------------------------------------------------------

namespace {

// What the parser has learnt about the held octets. Every flag in front of
// scanFrom starts a complete frame with a wrong FCS or is followed by another
// flag, so the search may begin
// at scanFrom; that rests on positions 1..depEnd (the closing-flag positions
// of those frames included, which is why RxCount may not fall below depEnd),
// and seen keeps those octets as they were when it was learnt.
struct ParseMemo {
    int scanFrom = 1;
    int depEnd = 0;
    // When the search stopped at a frame not yet complete: the count at
    // which it is (its header then rests in positions up to depEnd). Until
    // then the search would stop there again, so it is not made: a receive
    // tick parses after every octet of every frame.
    int waitFor = 0;
    std::array<std::uint8_t, RxBufferSize> seen{};
};
ParseMemo memo;

// An "OK" among the octets a full buffer let go of.
bool okDropped = false;

// Closing-flag position of the frame ParseFrame reported last; 0 for none.
int lastFrameEnd = 0;

// When the last octet came off the line.
platform::Clock::time_point lastOctetAt{};

int Held() { return std::min<int>(RxCount, RxBufferSize); }

// Positions from dirtyEnd on hold nothing but zeros, so that taking octets
// out of the buffer clears only what was in use: the receive tick takes a
// frame out after every one, and clearing all 5000 positions each time cost
// more than the rest of its work on the frame. Every entry notes the count
// it finds, so a count written from outside, and the octets below it, are
// covered too.
int dirtyEnd = 0;

void Observe() { dirtyEnd = std::max(dirtyEnd, Held()); }

// The buffer keeps the octets from position `from` on at position 1, and the
// positions behind them are zero again.
void Shift(int from, int held) {
    const int rest = held - from;
    std::memmove(RxBuffer.data(), RxBuffer.data() + from, static_cast<std::size_t>(rest));
    std::memset(RxBuffer.data() + rest, 0, static_cast<std::size_t>(std::max(dirtyEnd, held) - rest));
    dirtyEnd = rest;
    RxCount = static_cast<std::uint16_t>(rest);
}

void Forget() {
    memo.scanFrom = 1;
    memo.depEnd = 0;
    memo.waitFor = 0;
}

void Learn(int upTo) {
    if (upTo <= memo.depEnd) return;
    std::memcpy(memo.seen.data() + memo.depEnd, RxBuffer.data() + memo.depEnd,
                static_cast<std::size_t>(upTo - memo.depEnd));
    memo.depEnd = upTo;
}

// The search for the first acceptable frame, resumed where the memo allows.
// Returns its position, or 0; either way memo.scanFrom is left at the
// position where the search stopped, in front of which nothing can ever be
// reported (whatever is appended).
int Search() {
    const int held = Held();
    if (memo.depEnd > held ||
        (memo.depEnd > 0 &&
         std::memcmp(memo.seen.data(), RxBuffer.data(), static_cast<std::size_t>(memo.depEnd)) != 0))
        Forget();
    if (memo.waitFor > held) return 0;
    memo.waitFor = 0;
    auto at = [](int p) { return RxBuffer[static_cast<std::size_t>(p - 1)]; };
    for (;;) {
        const int i = memo.scanFrom;
        if (held < i + 3) return 0;
        // The length octet three places on must be held. Most searches
        // start on the flag of a frame still arriving.
        const void* f = at(i) == kFlag ? &RxBuffer[static_cast<std::size_t>(i - 1)]
                                       : std::memchr(&RxBuffer[static_cast<std::size_t>(i - 1)], kFlag,
                                                     static_cast<std::size_t>(held - 3 - i + 1));
        if (!f) {
            Learn(held - 3);
            memo.scanFrom = held - 2;
            return 0;
        }
        const int p = static_cast<int>(static_cast<const std::uint8_t*>(f) - RxBuffer.data()) + 1;
        // A flag followed by another flag is the closing flag of the frame
        // before (or fill between frames), not a frame: taken for one, it
        // would read the next frame's control octet as its length and hold
        // that frame back until some 130 more octets had come.
        if (at(p + 1) == kFlag) {
            Learn(p + 1);
            memo.scanFrom = p + 1;
            continue;
        }
        const int n = at(p + 3) >> 1;
        // A frame complete in the buffer always fits in it, so nothing but
        // completeness is asked of its length: a frame is never refused for
        // arriving while the buffer is nearly full.
        if (p + n + 5 > held) {  // not complete yet: the search goes no further
            Learn(p + 3);
            memo.scanFrom = p;
            memo.waitFor = p + n + 5;
            return 0;
        }
        if (CRS::CalcFCS(&RxBuffer[static_cast<std::size_t>(p)], 3) != at(p + n + 4)) {
            Learn(p + n + 5);
            memo.scanFrom = p + 1;
            continue;
        }
        Learn(p - 1);
        memo.scanFrom = p;
        return p;
    }
}

// A frame on the flag behind position 1: its address at position 1, its
// closing flag at n + 5. It is reported only complete, with a right FCS and
// a flag in its closing place; until it is complete it holds nothing back,
// so a frame with a flag of its own is found exactly as soon as without it.
// Returns true for such a frame; drops the flag when it can open none.
bool FrameOnFlagBehind() {
    if (!flagBehind) return false;
    const int held = Held();
    if (held == 0) return false;
    auto at = [](int p) { return RxBuffer[static_cast<std::size_t>(p - 1)]; };
    if (at(1) == kFlag) {  // the next frame brought its own flag, or fill
        flagBehind = false;
        return false;
    }
    if (held < 3) return false;
    const int n = at(3) >> 1;
    if (n + 5 > held) return false;
    if (CRS::CalcFCS(&RxBuffer[0], 3) == at(n + 4) && at(n + 5) == kFlag) return true;
    flagBehind = false;
    return false;
}

// Whether the buffer's last octet is the flag that closed the frame reported
// last: then the buffer, emptied, has that flag behind it.
bool EndsOnReportedFrame() {
    const int held = Held();
    return held > 0 && lastFrameEnd == held && RxBuffer[static_cast<std::size_t>(held - 1)] == kFlag;
}

bool HasOK(const std::uint8_t* octets, int count) {
    for (int i = 0; i + 1 < count; ++i)
        if (octets[i] == 'O' && octets[i + 1] == 'K') return true;
    return false;
}

}  // namespace

void ClearRxBuffer() {
    if (Held() > 0) flagBehind = EndsOnReportedFrame();
    RxCount = 0;
    RxBuffer.fill(0);
    dirtyEnd = 0;
    Forget();
    okDropped = false;
    lastFrameEnd = 0;
}

void ConsumeFrame() {
    Observe();
    const int held = Held();
    const int end = std::min(lastFrameEnd, held);
    lastFrameEnd = 0;
    if (end <= 0) return;
    flagBehind = RxBuffer[static_cast<std::size_t>(end - 1)] == kFlag;
    Shift(end, held);
    Forget();
    okDropped = false;
}

void StoreReceivedOctet(std::uint8_t octet) {
    lastOctetAt = platform::Now();
    Observe();
    if (RxCount < RxBufferSize) {
        RxBuffer[RxCount] = octet;
        ++RxCount;
        dirtyEnd = std::max<int>(dirtyEnd, RxCount);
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
    if (HasOK(RxBuffer.data(), drop + 1)) okDropped = true;
    flagBehind = false;
    const int kept = RxBufferSize - drop;
    std::memmove(RxBuffer.data(), RxBuffer.data() + drop, static_cast<std::size_t>(kept));
    std::memset(RxBuffer.data() + kept, 0, static_cast<std::size_t>(drop));
    std::memmove(memo.seen.data(), memo.seen.data() + drop, static_cast<std::size_t>(memo.depEnd - drop));
    memo.depEnd -= drop;
    memo.scanFrom -= drop;
    if (memo.waitFor > 0) memo.waitFor -= drop;
    RxCount = static_cast<std::uint16_t>(kept);
    RxBuffer[RxCount] = octet;
    ++RxCount;
    dirtyEnd = RxCount;
}

bool FlagBehindBuffer() { return flagBehind; }

std::int32_t RxQueueCount() {
    // A port released by a handler dispatched inside a read has nothing waiting.
    if (!ModemPort) return 0;
    std::uint32_t in = 0, out = 0;
    if (!uRS232::GetComQueueCounts(ModemPort->ComHandle(), in, out) &&
        platform::GetLastSerialError().code == platform::SerialErrorCode::Disconnected)
        return 1;  // a device that went away answers no count: let the next read report it
    return static_cast<std::int32_t>(in);
}

namespace {
// The octet is stored only once the read is over: a tick dispatched inside
// the read may have cleared the buffer, and the octet then goes to the
// position the buffer has now.
void ReadIntoBuffer() {
    std::string got;
    ModemPort->ReadString(got, 1);
    StoreReceivedOctet(got.empty() ? 0 : static_cast<std::uint8_t>(got[0]));
}
}  // namespace

void ReadAllInput() {
    const std::int32_t k = RxQueueCount();
    for (std::int32_t i = 0; i < k; ++i) ReadIntoBuffer();
}

void ReadOneByte() {
    if (RxQueueCount() > 0) ReadIntoBuffer();
}

bool FindOK() {
    Observe();
    const int held = Held();
    if (held == 0) return false;
    return okDropped || HasOK(RxBuffer.data(), held);
}

bool ParseFrame() {
    Observe();
    // Position 0 is the flag behind the buffer.
    int p = 0;
    if (!FrameOnFlagBehind()) {
        p = Search();
        if (p == 0) return false;
    }
    auto at = [](int q) { return RxBuffer[static_cast<std::size_t>(q - 1)]; };
    const int n = at(p + 3) >> 1;
    lastFrameEnd = p + n + 5;
    FrameControl = at(p + 2) & 0xEF;
    FrameDLCI = at(p + 1) >> 2;
    FrameData.assign(reinterpret_cast<const char*>(&RxBuffer[static_cast<std::size_t>(p + 3)]),
                     static_cast<std::size_t>(n));
    return true;
}

bool DropStalledFrame(std::uint32_t minQuietMs) {
    if (!ModemPort) return false;
    return DropStalledFrameAt(uRS232::BaudRateTable[ModemPort->ComPortSpeed()], minQuietMs);
}

bool DropStalledFrameAt(std::uint32_t bitsPerSecond, std::uint32_t minQuietMs) {
    Observe();
    if (bitsPerSecond == 0 || Search() != 0) return false;
    const int held = Held();
    const int p = memo.scanFrom;
    auto at = [](int q) { return RxBuffer[static_cast<std::size_t>(q - 1)]; };
    if (p < 1 || held < p + 3 || at(p) != kFlag) return false;  // no length held: nothing behind it
    const int n = at(p + 3) >> 1;
    if (p + n + 5 <= held) return false;
    // Ten bit times an octet: start bit, eight data bits, stop bit.
    const std::uint64_t bits = static_cast<std::uint64_t>(n + 6) * 10 * 1000;
    const auto frameMs = static_cast<std::uint32_t>((bits + bitsPerSecond - 1) / bitsPerSecond);
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Now() - lastOctetAt);
    if (quiet.count() <= static_cast<std::int64_t>(std::max(frameMs, minQuietMs))) return false;
    if (HasOK(RxBuffer.data(), p)) okDropped = true;
    flagBehind = false;
    Shift(p, held);
    Forget();
    lastFrameEnd = 0;
    return true;
}

}  // namespace SubUnit
