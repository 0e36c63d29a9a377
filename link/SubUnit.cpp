#include "link/SubUnit.h"

#include <algorithm>

#include "link/CRS.h"

namespace SubUnit {

TComPort* ModemPort = nullptr;
TTxFrame TxFrame{};
std::array<std::uint8_t, RxBufferSize> RxBuffer{};
std::uint16_t RxCount = 0;
std::uint8_t FrameDLCI = 0;
std::uint8_t FrameControl = 0;
std::string FrameData;

// ---- The modem port ----------------------------------------------------------

bool OpenModemPort(std::uint8_t portIndex, std::int32_t speedIndex) {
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
    TxFrame.Info[0] = 0xC3;
    SendTxFrame(0x03, kUIHSend, 0x03, 1);
}

void SendATCommand(const std::string& text) { ModemPort->SendString(text + '\r'); }

void StartMux() {
    SendATCommand("AT+CMUX=0");
    SendSABM(0);
}

// ---- Receiving ---------------------------------------------------------------

void ClearRxBuffer() {
    RxCount = 0;
    RxBuffer.fill(0);
}

std::int32_t RxQueueCount() {
    std::uint32_t in = 0, out = 0;
    uRS232::GetComQueueCounts(ModemPort->ComHandle(), in, out);
    return static_cast<std::int32_t>(in);
}

namespace {
// The octet is stored only once the read is over: a tick dispatched inside
// the read may have cleared the buffer, and the octet then goes to the
// position the buffer has now.
void ReadIntoBuffer() {
    std::string got;
    ModemPort->ReadString(got, 1);
    if (RxCount < RxBufferSize) ++RxCount;
    RxBuffer[RxCount - 1] = got.empty() ? 0 : static_cast<std::uint8_t>(got[0]);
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
    for (std::uint16_t i = 1; i < RxCount; ++i)
        if (RxBuffer[i - 1] == 'O' && RxBuffer[i] == 'K') return true;
    return false;
}

bool ParseFrame() {
    auto at = [](int p) { return RxBuffer[p - 1]; };
    int start = 0;
    for (;;) {
        const int i = start + 1;
        if (RxCount < i + 3) return false;
        int p = 0;
        for (int q = i; q <= RxCount - 3; ++q)
            if (at(q) == kFlag) {
                p = q;
                break;
            }
        if (p == 0) return false;
        const int n = at(p + 3) >> 1;
        if (RxCount + n + 6 > RxBufferSize) return false;
        if (p + n + 5 > RxCount) return false;
        if (CRS::CalcFCS(&RxBuffer[p], 3) != at(p + n + 4)) {
            start = p;
            continue;
        }
        FrameControl = at(p + 2) & 0xEF;
        FrameDLCI = at(p + 1) >> 2;
        FrameData.assign(reinterpret_cast<const char*>(&RxBuffer[p + 3]), static_cast<std::size_t>(n));
        return true;
    }
}

}  // namespace SubUnit
