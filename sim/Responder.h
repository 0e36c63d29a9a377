// The simulated modem's behaviour without any I/O: octets from the computer
// go in, octets for the computer come out. It is the responder of the basic
// option of the multiplexer: in command mode it runs AT commands until
// "AT+CMUX=0" starts the multiplexer; then it answers frames until the
// close-down (or a DISC on DLCI 0) brings it back.
//
// Frames it sends carry the C/R bit the responder station uses: its answers
// (UA, DM) C/R = 1, its own commands, which UIH frames always are, C/R = 0.
#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/CommandLine.h"
#include "sim/FrameDecoder.h"
#include "sim/Frames.h"

namespace sim {

struct ResponderConfig {
    bool echo = true;  // command mode echo at start (ATE1)
    DialResult dialResult = DialResult::Ok;
    std::bitset<64> refusedDlcis;  // SABM answered with DM
    bool silent = false;           // never answers anything
    bool noCloseReply = false;     // leaves multiplexer mode on close-down without answering it
    bool mscAfterOpen = false;     // an MSC command after each UA on a data channel
    // With mscAfterOpen: the channel's data waits until the MSC is answered;
    // unanswered, the MSC goes again every mscRetry, mscRetries times, and
    // then the data goes all the same (as the Linux kernel's n_gsm does).
    bool holdUntilMscAnswered = false;
    bool sharedFlags = false;        // a frame straight behind another opens on its closing flag
    std::string messageBeforeUa;     // CR LF, this, CR LF on every open data channel before a UA
    std::string startupMessage;      // CR LF, this, CR LF on DLCI 1 once it is open
    bool echoFrames = false;         // every SABM and DISC comes back as received, before its answer
    unsigned badFcsEvery = 0;        // every K-th frame sent has a wrong FCS; 0 never
    std::uint32_t requiredBaud = 0;  // 0: answers at any line speed
    std::string identification = "cmux-modem-sim 1.0";
};

class Responder {
public:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Command, Multiplexer };

    static constexpr std::chrono::milliseconds kMscRetry{340};  // n_gsm's T2
    static constexpr int kMscRetries = 3;                       // n_gsm's N2

    // Length of one line of a load-test stream, CR LF included.
    static constexpr std::size_t kStreamLineLength = 48;

    explicit Responder(ResponderConfig config = {});

    // The speed the computer has set on the line; with requiredBaud set, the
    // modem hears nothing at any other speed (and answers nothing).
    void SetLineSpeed(std::uint32_t bitsPerSecond) { lineSpeed_ = bitsPerSecond; }
    bool HearsLine() const { return config_.requiredBaud == 0 || lineSpeed_ == config_.requiredBaud; }

    void Feed(const std::uint8_t* octets, std::size_t count);
    void Feed(const Octets& octets) { Feed(octets.data(), octets.size()); }
    void Feed(const std::string& text) { Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

    // The time, for what the modem does by itself (the MSC's retries): the
    // caller tells it before feeding and whenever NextTimer comes due.
    void Poll(Clock::time_point now);
    std::optional<Clock::time_point> NextTimer() const;

    // Octets that belong to no frame (line noise), in line with the rest.
    void SendNoise(const Octets& octets);

    // What the modem has to send since the last call.
    Octets TakeOutput();
    bool HasOutput() const { return !out_.empty(); }

    // Load-test streams: a channel streams while it is open in multiplexer mode.
    bool CanStream(std::uint8_t dlci) const;
    // Queues the next line "<dlci> <8-digit sequence number> <padding>" CR LF
    // in one UIH frame; false when the channel cannot stream now.
    bool QueueStreamLine(std::uint8_t dlci);

    Mode CurrentMode() const { return mode_; }
    bool IsOpen(std::uint8_t dlci) const { return dlci < 64 && channels_[dlci].open; }
    bool CommandEcho() const { return commandEcho_; }
    std::size_t MaxFrameInfo() const { return maxInfo_; }
    std::uint64_t FramesSent() const { return framesSent_; }
    const FrameDecoder::Stats& DecoderStatistics() const { return decoder_.Statistics(); }

private:
    struct Channel {
        bool open = false;
        bool echo = true;
        LineAssembler line;
        std::uint64_t streamSeq = 0;
        bool awaitingMsc = false;  // its data waits for the answer to our MSC
        int mscSent = 0;
        Clock::time_point mscDue{};
        Octets held;  // data that waits
    };

    // Returns how many octets it used: it stops behind the CR of a line that
    // started the multiplexer.
    std::size_t FeedCommandMode(const std::uint8_t* octets, std::size_t count);
    std::size_t FeedMultiplexer(const std::uint8_t* octets, std::size_t count);
    void HandleFrame(const Frame& f);
    void HandleControlChannel(const Frame& f);
    void HandleChannelData(std::uint8_t dlci, const Octets& data);
    void SendFrame(std::uint8_t address, std::uint8_t control, const Octets& info = {});
    void SendUIH(std::uint8_t dlci, const Octets& data);     // split at N1
    bool SendControlMessage(const ControlMessage& message);  // false: longer than N1, not sent
    bool SendMsc(std::uint8_t dlci);
    void ReleaseHeld(std::uint8_t dlci);
    void SendText(std::uint8_t dlci, const std::string& text);
    void StartMultiplexer(std::size_t maxInfo);
    void EndMultiplexer();
    void Write(const std::string& text);

    ResponderConfig config_;
    InterpreterSettings interpreter_;
    std::uint32_t lineSpeed_ = 0;
    Mode mode_ = Mode::Command;
    bool commandEcho_;
    LineAssembler commandLine_;
    FrameDecoder decoder_;
    std::size_t maxInfo_ = kMaxInfo;
    Channel channels_[64];
    std::uint64_t framesSent_ = 0;
    Octets out_;
    bool afterFrame_ = false;  // the last octet sent closed a frame
    Clock::time_point now_{};
};

}  // namespace sim
