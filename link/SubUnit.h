// The multiplexer link: the one modem port, the sender of AT lines and frames,
// and the receive buffer with its frame parser. Plain routines over
// module-level state, used from the UI thread only.
//
// How it fails: OpenModemPort says so by its result (the platform's last
// serial error gives the reason); the driver's errors (uRS232::TDriverError)
// from SendATCommand, RxQueueCount, ReadAllInput and ReadOneByte pass
// through to the caller untouched, and a frame that cannot be written raises
// the driver's 102 as an AT line does. What the modem answers, or leaves
// unanswered, is no error here: the window judges it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "driver/uRS232.h"
#include "link/frame/Layout.h"

namespace SubUnit {

// ---- The modem port ----------------------------------------------------------

class TComPort : public uRS232::TCommPortDriver {
public:
    using uRS232::TCommPortDriver::TCommPortDriver;
};

// The one port object, or nullptr; created without an owner.
extern TComPort* ModemPort;

// Creates and opens ModemPort for COM1..COM4 (portIndex 0..3, anything else
// COM1) at the speed whose ordinal is the low octet of speedIndex (0..12,
// anything else 57600), then writes one probe octet, the port index. False,
// with ModemPort gone, when the probe could not be written.
bool OpenModemPort(std::uint8_t portIndex, std::int32_t speedIndex);
// Destroys ModemPort (closing the port); nothing is sent to the modem.
void CloseModemPort();

// ---- Sending -----------------------------------------------------------------

#pragma pack(push, 1)
struct TTxFrame {
    std::uint8_t OpenFlag;
    std::uint8_t Address;
    std::uint8_t Control;
    std::uint8_t Length;
    std::uint8_t Info[127];
    std::uint8_t FCS;
    std::uint8_t CloseFlag;
};
#pragma pack(pop)
static_assert(sizeof(TTxFrame) == 133, "the transmit record has no gaps");

inline constexpr std::uint8_t kFlag = frame::kFlag;
inline constexpr std::uint8_t kPF = frame::kPF;
inline constexpr std::uint8_t kSABM = frame::kSABM | kPF;    // 0x3F: SABM, P set
inline constexpr std::uint8_t kUIHSend = frame::kUIH | kPF;  // 0xFF: UIH, P set
inline constexpr std::uint8_t kUA = frame::kUA;              // 0x63: UA, P/F cleared
inline constexpr std::uint8_t kUIH = frame::kUIH;            // 0xEF: UIH, P/F cleared
static_assert(kSABM == 0x3F && kUIHSend == 0xFF && kUA == 0x63 && kUIH == 0xEF);
inline constexpr std::size_t kMaxUIHText = 97;

extern TTxFrame TxFrame;

void SendSABM(std::uint8_t dlci);
// Nothing is sent for a text of more than 97 octets.
void SendUIH(std::uint8_t dlci, const std::string& text);
// F9 03 FF 03 C3 03 F9: one info octet, C3, as the modems this program is for
// expect it (not the two-octet C3 01 form).
void SendCloseDown();
// The text and CR, unframed; the driver's errors 101 and 102 pass through.
void SendATCommand(const std::string& text);
// "AT+CMUX=0" CR and the SABM on DLCI 0 straight behind it.
void StartMux();

// Whether the modem's commands on the control channel are answered (the
// default): a modem may wait for its answer, retrying, and hold a channel's
// data meanwhile. Off, only the frames the window itself sends go out.
extern bool AnswerModemCommands;
// Answers the messages in the info of a UIH frame the modem sent on DLCI 0,
// one UIH frame on DLCI 0 per answer: MSC, Test, FCon, FCoff and PN commands
// with their responses carrying the same values, any other command with NSC,
// responses with nothing. Nothing when AnswerModemCommands is off.
void AnswerControlChannel(const std::string& info);

// ---- Receiving ---------------------------------------------------------------

inline constexpr std::uint16_t RxBufferSize = 5000;

// Positions 1..RxBufferSize of the received octets; position p is RxBuffer[p - 1].
// Read-only outside this unit: the routines below are the only way to change
// them, which is what lets the parser trust what it has learnt of them.
extern const std::array<std::uint8_t, RxBufferSize>& RxBuffer;
extern const std::uint16_t& RxCount;
extern std::uint8_t FrameDLCI;
extern std::uint8_t FrameControl;  // P/F cleared
extern std::string FrameData;

// The longest frame: 127 info octets and six around them.
inline constexpr std::uint16_t kLongestFrame = 133;

// Empties the buffer: RxCount 0 and every position 0.
void ClearRxBuffer();
// Removes the frame ParseFrame reported last and every octet in front of it,
// keeping the octets that arrived behind it; the receive tick uses it in
// place of ClearRxBuffer so that frames already waiting behind a reported one
// are not thrown away with it.
void ConsumeFrame();
// Puts one received octet behind the held ones. A full buffer first lets go
// of its oldest octets, as many as cannot belong to a frame ParseFrame could
// still report, keeping at least the last kLongestFrame; when an acceptable
// frame already starts at position 1 there is nothing to let go of and the
// octet is dropped instead (that frame stays the one reported until the
// buffer is cleared). Positions behind RxCount stay 0.
void StoreReceivedOctet(std::uint8_t octet);
// Octets waiting in ModemPort's input queue; 0 without a port or when that
// cannot be asked. A device that went away raises the driver's 104, as the
// read of it would.
std::int32_t RxQueueCount();
// Reads every octet that waits now into the buffer.
void ReadAllInput();
// Reads at most one waiting octet into the buffer.
void ReadOneByte();
// True when the held octets contain "OK", counting an "OK" among octets a
// full buffer let go of since it was last cleared; false when nothing is held.
bool FindOK();
// Looks for the first complete frame with a correct FCS in the held octets and
// leaves it in FrameDLCI, FrameControl and FrameData. Changes nothing held.
// Octets in front of it are skipped; the search stops at a frame that is not
// yet complete and resumes just behind the flag of a frame whose FCS is
// wrong. What it takes is frame::kBufferRules: the closing flag's place must
// be held but its octet is not examined, nor are the EA bits, and the FCS
// covers the header whatever the type. It remembers how far the held octets
// are known to hold nothing it could report, so a parse after each new octet
// looks at what is new.
bool ParseFrame();
// The quiet-line rule, for the receive tick once nothing waits to be read:
// when the search stops at a frame that is not complete and the line has
// been quiet for longer than that whole frame would take at the port's speed
// (and for at least minQuietMs), the frame will never complete: its flag is
// noise. It goes, with every octet in front of it, so that the complete
// frames behind it can be reported; true when it did. A frame still
// arriving is never cut: every octet that comes starts the quiet time anew.
bool DropStalledFrame(std::uint32_t minQuietMs);
// The same for a line whose speed the caller gives.
bool DropStalledFrameAt(std::uint32_t bitsPerSecond, std::uint32_t minQuietMs);

}  // namespace SubUnit
