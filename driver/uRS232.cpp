#include "driver/uRS232.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/LineTap.h"

namespace uRS232 {

namespace {
constexpr const char* kReadNotPossible = "RS232.ReadString: Read not possible !";

// The drivers by the handle each holds, so that GetComQueueCounts, which is
// given a handle, counts what a driver's queue holds for it.
std::mutex g_holdersMutex;
std::vector<std::pair<HANDLE, TCommPortDriver*>> g_holders;
// Changes with every Hold and Release. The receive tick asks for the count
// before every octet it reads, always of the same handle: each thread keeps
// its last answer and takes the lock only when the table has changed since.
std::atomic<std::uint64_t> g_holdersVersion{1};

void Hold(HANDLE h, TCommPortDriver* d) {
    std::lock_guard<std::mutex> lock(g_holdersMutex);
    g_holders.emplace_back(h, d);
    g_holdersVersion.fetch_add(1, std::memory_order_release);
}

void Release(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_holdersMutex);
    std::erase_if(g_holders, [h](const auto& e) { return e.first == h; });
    g_holdersVersion.fetch_add(1, std::memory_order_release);
}

TCommPortDriver* Holder(HANDLE h) {
    thread_local struct {
        std::uint64_t version = 0;
        HANDLE handle = INVALID_HANDLE_VALUE;
        TCommPortDriver* driver = nullptr;
    } last;
    if (last.handle == h && last.version == g_holdersVersion.load(std::memory_order_acquire)) return last.driver;
    std::lock_guard<std::mutex> lock(g_holdersMutex);
    TCommPortDriver* found = nullptr;
    for (const auto& [handle, driver] : g_holders)
        if (handle == h) {
            found = driver;
            break;
        }
    last = {g_holdersVersion.load(std::memory_order_relaxed), h, found};
    return found;
}
}  // namespace

TCommPortDriver::TCommPortDriver(platform::TComponent* owner) : platform::TComponent(owner) {
    timer_ = new platform::TTimer(this);
    timer_->SetEnabled(false);
    timer_->SetInterval(500);
    timer_->OnTimer = [this] { TimerEvent(); };
    // A component set up by a designer could come here active; one made in
    // code never does, so its timer stays off.
    if (active_) timer_->SetEnabled(true);
}

TCommPortDriver::~TCommPortDriver() { Disconnect(); }

void TCommPortDriver::SetComPort(TComPortNumber value) {
    if (Connected()) return;  // the device is frozen while open
    comPort_ = value;
}

#define CMUX_LINE_SETTER(Name, Type, field) \
    void TCommPortDriver::Set##Name(Type value) { \
        field = value; \
        if (Connected()) ApplyComSettings(); \
    }
CMUX_LINE_SETTER(ComPortSpeed, TComPortBaudRate, comPortSpeed_)
CMUX_LINE_SETTER(ComPortDataBits, TComPortDataBits, comPortDataBits_)
CMUX_LINE_SETTER(ComPortStopBits, TComPortStopBits, comPortStopBits_)
CMUX_LINE_SETTER(ComPortParity, TComPortParity, comPortParity_)
CMUX_LINE_SETTER(ComPortHwHandshaking, TComPortHwHandshaking, comPortHwHandshaking_)
CMUX_LINE_SETTER(ComPortSwHandshaking, TComPortSwHandshaking, comPortSwHandshaking_)
CMUX_LINE_SETTER(ComPortInBufSize, std::uint16_t, comPortInBufSize_)
CMUX_LINE_SETTER(ComPortOutBufSize, std::uint16_t, comPortOutBufSize_)
#undef CMUX_LINE_SETTER

void TCommPortDriver::SetComPortPollingDelay(std::uint16_t value) {
    comPortPollingDelay_ = value;
    timer_->SetInterval(value);
}

bool TCommPortDriver::Connect() {
    if (Connected()) return true;
    const std::string name = "COM" + std::to_string(static_cast<int>(comPort_) + 1);
    const std::string device = platform::ComDevicePath(name);
    const HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Connected();
    comHandle_ = h;
    Hold(h, this);
    // A port that keeps another speed than the one asked for would talk to
    // the modem in noise; the operator learns why rather than "no modem".
    // The time-outs are set with the line (ApplyComSettings).
    if (!ApplyComSettings()) {
        const platform::SerialError reason = platform::GetLastSerialError();
        Disconnect();
        platform::SetLastSerialError(reason);
        return false;
    }
    platform::Sleep(1000);
    return Connected();
}

bool TCommPortDriver::Disconnect() {
    if (Connected()) {
        // What was queued belonged to this opening of the port.
        Release(comHandle_);
        DropQueue();
        CloseHandle(comHandle_);
        comHandle_ = INVALID_HANDLE_VALUE;
    }
    return true;
}

DCB TCommPortDriver::BuildDCB() const {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = BaudRateTable[comPortSpeed_];
    // Flags 0x1001: binary, DTR held off, RTS held on.
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (comPortHwHandshaking_ == hhRTSCTS) {  // 0x2005
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    if (comPortSwHandshaking_ == shXONXOFF) {  // +0x0300
        dcb.fOutX = 1;
        dcb.fInX = 1;
    }
    dcb.XonLim = static_cast<WORD>(comPortInBufSize_ / 4);
    dcb.XoffLim = 1;
    dcb.ByteSize = static_cast<BYTE>(comPortDataBits_ + 5);
    dcb.Parity = static_cast<BYTE>(comPortParity_);
    dcb.StopBits = static_cast<BYTE>(comPortStopBits_);
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return dcb;
}

COMMTIMEOUTS TCommPortDriver::BuildTimeouts() const {
    COMMTIMEOUTS timeouts = platform::WriteTimeoutsFor(BuildDCB());
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1;
    return timeouts;
}

bool TCommPortDriver::ApplyComSettings() {
    if (!Connected()) return true;
    DCB dcb = BuildDCB();
    // The write bound follows the line's speed, so it is set with it.
    COMMTIMEOUTS timeouts = BuildTimeouts();
    return SetCommState(comHandle_, &dcb) && SetupComm(comHandle_, comPortInBufSize_, comPortOutBufSize_) &&
           SetCommTimeouts(comHandle_, &timeouts);
}

bool TCommPortDriver::SendData(const void* data, std::uint32_t count) {
    if (!Connected()) return false;
    // The write may wait for the line: the pump's passes granted before it
    // no longer hold after it.
    platform::DropPumpPasses();
    DWORD written = 0;
    const bool ok = WriteFile(comHandle_, data, count, &written, nullptr) != FALSE;
    const bool whole = ok && written == count;
    // A write the time-outs ended succeeds with fewer octets written; the
    // reason is kept through the tap, which may make calls of its own.
    platform::SerialError reason;
    if (!whole) {
        reason = platform::GetLastSerialError();
        if (ok) reason = {platform::SerialErrorCode::WriteTimedOut, 0, reason.device};
    }
    // What went out is on the line even when the rest failed.
    platform::TapLine(platform::LineDirection::ToModem, data, std::min<DWORD>(written, count));
    if (!whole) platform::SetLastSerialError(reason);
    return whole;
}

bool TCommPortDriver::SendString(const std::string& text) {
    if (!Connected()) Connect();
    if (!Connected()) throw platform::Exception("RS232.SendString: Connect not possible !", deConnectNotPossible);
    if (!SendData(text.data(), static_cast<std::uint32_t>(text.size()))) throw SendNotPossible("SendString");
    return true;
}

TIoError SendNotPossible(const char* operation) {
    const platform::SerialErrorCode reason = platform::GetLastSerialError().code;
    return TIoError(std::string("RS232.") + operation + ": Send not possible !", deSendNotPossible, reason);
}

namespace {

TIoError ReadNotPossible() {
    const platform::SerialErrorCode reason = platform::GetLastSerialError().code;
    return TIoError(kReadNotPossible, deReadNotPossible, reason);
}

}  // namespace

bool TCommPortDriver::ReadStringPumping(std::string& text, std::uint16_t count) {
    if (!Connected()) Connect();
    if (!Connected()) throw platform::Exception("RS232.ReadString: Connect not possible !", deConnectNotPossible);
    text.clear();
    if (count == 0) return false;
    const auto start = platform::Now();
    auto now = start;  // the last reading of the clock
    std::uint16_t got = 0;
    while (got < count) {
        if (TakeQueuedOnAPass(text)) {
            ++got;
            continue;
        }
        const bool dispatched = platform::ProcessMessages(now);
        // A handler dispatched just now may have closed the port; the read
        // then fails like any other read of a port that is not there.
        const bool askedPlatform = Queued() == 0;
        if (askedPlatform && !Refill()) throw ReadNotPossible();
        if (Queued() > 0) {
            text.push_back(inQueue_[inHead_++]);
            ++got;
        }
        // Only handlers and waits for the line take time; an octet handed
        // out of the queue with neither takes microseconds, which cannot
        // use up a time-out of a second or more. So the clock is read at the
        // start of a read and after a handler or a wait, and the pump goes by
        // the last reading.
        if (!dispatched && !askedPlatform && timeOut_ > 0) continue;
        now = platform::Now();
        if (now - start > std::chrono::minutes(timeOut_ / 60) + std::chrono::seconds(timeOut_ % 60))
            throw platform::Exception("RS232.ReadString:TimeOut !", deTimeOut);
    }
    return true;
}

std::uint32_t TCommPortDriver::InputCountAsked() {
    std::uint32_t in = 0, out = 0;
    if (!GetComQueueCounts(comHandle_, in, out) &&
        platform::GetLastSerialError().code == platform::SerialErrorCode::Disconnected)
        throw ReadNotPossible();
    return in;
}

void TCommPortDriver::TimerEvent() {
    if (!Connected()) Connect();
    if (!Connected()) throw platform::Exception("RS232.TimerEvent: Connect not possible !", deConnectNotPossible);
    std::uint32_t in = 0, out = 0;
    GetComQueueCounts(comHandle_, in, out);
    if (in > 0 && OnReceiveData) OnReceiveData(this, nullptr, 0, 0);
}

void TCommPortDriver::DropQueue() {
    inQueue_.clear();
    inHead_ = 0;
    knownWaiting_ = 0;
    knownOutQueue_ = 0;
}

bool TCommPortDriver::CountWaiting(std::uint32_t& inQueue, std::uint32_t& outQueue) {
    if (Queued() > 0) {
        inQueue = static_cast<std::uint32_t>(Queued());
        outQueue = knownOutQueue_;
        return true;
    }
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(comHandle_, &errors, &stat)) {
        knownWaiting_ = 0;
        inQueue = 0;
        outQueue = 0;
        return false;
    }
    knownWaiting_ = inQueue = stat.cbInQue;
    knownOutQueue_ = outQueue = stat.cbOutQue;
    return true;
}

// Takes everything the system says is waiting in one read, which then comes
// back at once. With nothing waiting it is one attempt at a single octet,
// which waits as the read time-outs set by Connect allow (about 1 ms).
bool TCommPortDriver::Refill() {
    // The read may wait for the line (see SendData).
    platform::DropPumpPasses();
    std::uint32_t want = knownWaiting_;
    if (want == 0) {
        std::uint32_t out = 0;
        CountWaiting(want, out);  // a failure here is the read's to report
    }
    knownWaiting_ = 0;
    want = std::max<std::uint32_t>(want, 1);
    inQueue_.resize(want);
    inHead_ = 0;
    DWORD n = 0;
    const bool ok = ReadFile(comHandle_, inQueue_.data(), want, &n, nullptr);
    inQueue_.resize(ok ? std::min<DWORD>(n, want) : 0);
    // Every octet from the modem passes here once, so the line is watched
    // here and not per octet handed out of the queue.
    platform::TapLine(platform::LineDirection::FromModem, inQueue_.data(), inQueue_.size());
    return ok;
}

bool GetComQueueCounts(HANDLE handle, std::uint32_t& inQueue, std::uint32_t& outQueue) {
    if (TCommPortDriver* d = Holder(handle)) return d->CountWaiting(inQueue, outQueue);
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(handle, &errors, &stat)) {
        inQueue = stat.cbInQue;
        outQueue = stat.cbOutQue;
        return true;
    }
    inQueue = 0;
    outQueue = 0;
    return false;
}

}  // namespace uRS232
