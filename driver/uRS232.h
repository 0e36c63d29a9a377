// The serial port driver: one port, COM1 to COM4, its line settings as
// properties, opening, block and string writes, and a timed read that lets
// the UI dispatch its messages while it waits.
//
// How it fails: Connect, Disconnect and SendData say so by their result; the
// platform's last serial error (platform::GetLastSerialError) then holds the
// reason. SendString, ReadString and TimerEvent raise platform::Exception
// with one of the codes of TDriverError as its help context and the message
// "RS232.<operation>: <failure>". The driver catches nothing.
//
// No write waits for good: a write the line has not taken within
// platform::kWriteBound (twice what its octets take at the line's speed,
// and a second more) gives up and fails like any other write, SendData
// false with the reason WriteTimedOut (error 102 where it is raised). Until
// then the thread waits without dispatching anything, so no handler writes
// in the middle of another's frame. What it did not write is not written
// later. The bound goes to the system as the write time-outs
// (BuildTimeouts), set whenever the line is.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Error.h"
#include "platform/Serial.h"
#include "platform/Ui.h"

namespace uRS232 {

enum TComPortNumber : std::uint8_t { pnCOM1, pnCOM2, pnCOM3, pnCOM4 };
enum TComPortBaudRate : std::uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TComPortDataBits : std::uint8_t { db5BITS, db6BITS, db7BITS, db8BITS };
enum TComPortStopBits : std::uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };
enum TComPortParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TComPortHwHandshaking : std::uint8_t { hhNONE, hhRTSCTS };
enum TComPortSwHandshaking : std::uint8_t { shNONE, shXONXOFF };

// The errors the driver raises, by their help context.
enum TDriverError : int {
    deConnectNotPossible = 101,  // the port could not be opened
    deSendNotPossible = 102,     // a write failed
    deTimeOut = 103,             // a read did not get its octets in time
    deReadNotPossible = 104      // the system's read failed (the device gone)
};

inline constexpr std::array<std::uint32_t, 13> BaudRateTable = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                                14400, 19200, 38400, 56000, 57600, 115200};

class TCommPortDriver;
// Receive notification: sender, then three arguments the driver always passes
// as zero.
using TReceiveDataEvent = std::function<void(TCommPortDriver* sender, void* data, std::uint32_t size, std::uint32_t flags)>;

class TCommPortDriver : public platform::TComponent {
public:
    explicit TCommPortDriver(platform::TComponent* owner = nullptr);
    ~TCommPortDriver() override;

    // Published properties.
    TComPortNumber ComPort() const noexcept { return comPort_; }
    void SetComPort(TComPortNumber value);
    TComPortBaudRate ComPortSpeed() const noexcept { return comPortSpeed_; }
    void SetComPortSpeed(TComPortBaudRate value);
    TComPortDataBits ComPortDataBits() const noexcept { return comPortDataBits_; }
    void SetComPortDataBits(TComPortDataBits value);
    TComPortStopBits ComPortStopBits() const noexcept { return comPortStopBits_; }
    void SetComPortStopBits(TComPortStopBits value);
    TComPortParity ComPortParity() const noexcept { return comPortParity_; }
    void SetComPortParity(TComPortParity value);
    TComPortHwHandshaking ComPortHwHandshaking() const noexcept { return comPortHwHandshaking_; }
    void SetComPortHwHandshaking(TComPortHwHandshaking value);
    TComPortSwHandshaking ComPortSwHandshaking() const noexcept { return comPortSwHandshaking_; }
    void SetComPortSwHandshaking(TComPortSwHandshaking value);
    std::uint16_t ComPortInBufSize() const noexcept { return comPortInBufSize_; }
    void SetComPortInBufSize(std::uint16_t value);
    std::uint16_t ComPortOutBufSize() const noexcept { return comPortOutBufSize_; }
    void SetComPortOutBufSize(std::uint16_t value);
    std::uint16_t ComPortPollingDelay() const noexcept { return comPortPollingDelay_; }
    void SetComPortPollingDelay(std::uint16_t value);
    std::int32_t TimeOut() const noexcept { return timeOut_; }
    void SetTimeOut(std::int32_t seconds) { timeOut_ = seconds; }
    bool Active() const noexcept { return active_; }
    void SetActive(bool value) { active_ = value; }

    TReceiveDataEvent OnReceiveData;

    bool Connected() const noexcept { return comHandle_ != INVALID_HANDLE_VALUE; }
    // False, with the port closed again, when it cannot be opened or refuses
    // its line settings or time-outs (a speed the device cannot keep).
    bool Connect();
    bool Disconnect();
    // False when the port is open and refused a setting (the platform's last
    // serial error says why); the settings it did take stay.
    bool ApplyComSettings();
    bool SendData(const void* data, std::uint32_t count);
    bool SendString(const std::string& text);
    // Reads count octets under the time-out, letting the UI dispatch what
    // waits before each attempt; an octet already in the queue may go with
    // the pump's pass instead (the pump skip, platform/Ui.h). The receive
    // tick reads one octet a call, nearly always that way: it is served here
    // without a call (out of line, the window took 290 instructions a
    // received octet at the line rate instead of 241).
    bool ReadString(std::string& text, std::uint16_t count) {
        if (count == 1 && text.empty() && TakeQueuedOnAPass(text)) return true;
        return ReadStringPumping(text, count);
    }
    HANDLE ComHandle() const noexcept { return comHandle_; }
    std::uint32_t BitsPerSecond() const noexcept { return BaudRateTable[comPortSpeed_]; }
    // The octets waiting in the input queue, as GetComQueueCounts gives
    // them. A device that went away answers no count: that raises 104, as
    // the read of it would. The receive tick asks before every octet it
    // reads, and the driver's own queue nearly always holds the answer.
    std::uint32_t InputCount() {
        if (const std::size_t queued = Queued()) return static_cast<std::uint32_t>(queued);
        return InputCountAsked();
    }

    // The driver's own polling: its timer (PollingTimer, every
    // ComPortPollingDelay ms once enabled) runs TimerEvent, which opens a
    // closed port and calls OnReceiveData while input waits. It belongs to
    // the driver's published interface, as Active does, and is kept with it;
    // this program never starts the timer (a driver made in code is not
    // Active, and the window's receive tick reads the line itself), so only
    // the driver's tests reach it.
    virtual void TimerEvent();

    // The device control block ApplyComSettings hands to the platform.
    DCB BuildDCB() const;
    // The time-outs it hands over with it: the 1 ms reads, and writes
    // bounded by platform::kWriteBound at the line's speed.
    COMMTIMEOUTS BuildTimeouts() const;
    platform::TTimer* PollingTimer() const noexcept { return timer_; }

private:
    friend bool GetComQueueCounts(HANDLE handle, std::uint32_t& inQueue, std::uint32_t& outQueue);

    // The input queue: what one platform read took of everything the system
    // said was waiting, handed out octet by octet. Counting what waits and
    // reading one octet are served from it without a system call; the system
    // is asked again only when it is used up. Both platforms share it, since
    // asking the system (ClearCommError) is a system call on each.
    std::size_t Queued() const noexcept { return inQueue_.size() - inHead_; }
    bool CountWaiting(std::uint32_t& inQueue, std::uint32_t& outQueue);
    // Appends the next octet of the queue when the read may skip the pump for
    // it; false with nothing appended otherwise.
    bool TakeQueuedOnAPass(std::string& text) {
        if (Queued() == 0 || timeOut_ <= 0 || !platform::PumpMayPass()) return false;
        text.push_back(inQueue_[inHead_++]);
        return true;
    }
    bool ReadStringPumping(std::string& text, std::uint16_t count);
    std::uint32_t InputCountAsked();
    // Refills the empty queue; false when the platform read failed.
    bool Refill();
    void DropQueue();

    platform::TTimer* timer_;
    bool active_ = false;
    HANDLE comHandle_ = INVALID_HANDLE_VALUE;
    TComPortNumber comPort_ = pnCOM1;
    TComPortBaudRate comPortSpeed_ = br57600;
    TComPortDataBits comPortDataBits_ = db8BITS;
    TComPortStopBits comPortStopBits_ = sb1BITS;
    TComPortParity comPortParity_ = ptNONE;
    TComPortHwHandshaking comPortHwHandshaking_ = hhNONE;
    TComPortSwHandshaking comPortSwHandshaking_ = shNONE;
    std::uint16_t comPortInBufSize_ = 2048;
    std::uint16_t comPortOutBufSize_ = 2048;
    std::uint16_t comPortPollingDelay_ = 500;
    std::int32_t timeOut_ = 350;
    std::string inQueue_;
    std::size_t inHead_ = 0;
    std::uint32_t knownWaiting_ = 0;  // what the system last said waits, not yet read
    std::uint32_t knownOutQueue_ = 0;
};

// A read or a write that failed (104, 102), with the platform's reason for
// it read when it is raised: the window asks what became of the port where
// it catches the error, and on Windows the unwinding in between may call the
// system (the C++ run-time's thread-local look-ups clear the thread's last
// error), so asking the platform again there could find nothing.
class TIoError : public platform::Exception {
public:
    TIoError(const std::string& message, int helpContext, platform::SerialErrorCode reason)
        : platform::Exception(message, helpContext), reason_(reason) {}
    platform::SerialErrorCode Reason() const noexcept { return reason_; }

private:
    platform::SerialErrorCode reason_;
};

// Error 102 for a write that failed in the named operation, with the reason
// the platform gives for the failure just now.
TIoError SendNotPossible(const char* operation);

// Clears the port's error state and returns the octets waiting in its input
// and output queues; both 0 when the query fails (the result says which).
// For a handle a driver holds, the input count includes the driver's own
// queue, and while that queue holds octets it is the count and the system is
// not asked (the output count is then the one the system gave last).
bool GetComQueueCounts(HANDLE handle, std::uint32_t& inQueue, std::uint32_t& outQueue);

}  // namespace uRS232
