#include "window/MainUnit.h"

#include <exception>

#include "driver/uRS232.h"
#include "link/SubUnit.h"
#include "window/BoxText.h"
#include "platform/Error.h"
#include "platform/PortKeeper.h"
#include "platform/Ports.h"
#include "platform/Serial.h"

namespace MainUnit {

namespace {

constexpr std::uint32_t kPauseMs = 400;

constexpr std::string_view kModemNotFound = "Модем не найден! Попробуйте изменить скорость.";
constexpr std::string_view kCannotStartMux = "Не могу уснановить мультиплексный режим!";
constexpr std::string_view kCannotOpenFirst = "Не могу установить первый канал!";
constexpr std::string_view kCannotOpenSecond = "Не могу установить второй канал!";
constexpr std::string_view kCannotCloseMux = "Не могу установить обычный режим!";

bool IsCommand(Component c) {
    return c == Component::Find || c == Component::Free || c == Component::OpenM || c == Component::CloseM;
}

}  // namespace

std::string PortMissingText(int portIndex) { return "СОМ" + std::to_string(portIndex + 1) + " не существует или занят!"; }

TForm1::TForm1(IFormView& view, platform::TComponent* owner) : platform::TComponent(owner), view_(view) {
    Timer1 = new platform::TTimer(this);
    Timer1->SetInterval(kTimer1Interval);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this] { Dispatch(Weight::Tick, [this] { Timer1Timer(); }); };
}

TForm1::~TForm1() {
    Timer1->SetEnabled(false);
    FormDestroy();
}

namespace {
IOperatorWitness* g_witness = nullptr;
}

void SetOperatorWitness(IOperatorWitness* witness) { g_witness = witness; }
IOperatorWitness* OperatorWitness() { return g_witness; }

// ---- Dispatch -----------------------------------------------------------------
//
// The driver lets the UI dispatch its messages inside every read, so a click
// made during a command's pause runs inside that command's next read. A second
// command there could replace or destroy ModemPort under the read. Hence:
//  - a command (find, open, close, release) clicked while another command runs
//    is dropped, as if its button had been disabled meanwhile;
//  - a command clicked during a receive tick is held and runs once the tick
//    has finished, if its button is still enabled then;
//  - a tick that falls due while a command or another tick runs is skipped;
//    the next one comes 333 ms later;
//  - closing the window is held until the running handler has finished;
//  - typing, dialling, hanging up and clearing only write a frame or touch the
//    boxes, so they run at once, inside a read or not.

void TForm1::Dispatch(Weight weight, const std::function<void()>& handler) {
    if (destroyed_) return;
    if (weight == Weight::Light) {
        RunGuarded(handler);
        return;
    }
    if (running_ != Running::Nothing) return;
    running_ = weight == Weight::Tick ? Running::Tick : Running::Command;
    RunGuarded(handler);
    running_ = Running::Nothing;
    AfterOutermost();
}

void TForm1::RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const uRS232::TIoError& e) {
        // A modem that stopped taking octets is treated as one that went
        // away: part of a frame may be on the line and the rest never, so
        // nothing more is sent or read on it until the operator has
        // released the port and found the modem again.
        if (e.Reason() == platform::SerialErrorCode::Disconnected || e.Reason() == platform::SerialErrorCode::WriteTimedOut)
            OnPortLost();
        view_.ShowError(e.Message());
    } catch (const platform::Exception& e) {
        view_.ShowError(e.Message());
    } catch (const std::exception& e) {
        view_.ShowError(e.what());
    }
}

// The modem went away under a read or a write, or stopped taking what is
// written. Nothing more will come from it: stop
// polling (or every tick would raise the same error again) and let the
// operator release the port, whatever phase the window was in.
void TForm1::OnPortLost() {
    Timer1->SetEnabled(false);
    view_.SetEnabled(Component::Free, true);
}

void TForm1::AfterOutermost() {
    if (closeHeld_) {
        closeHeld_ = false;
        heldCommands_.clear();
        view_.CloseWindow();
        return;
    }
    while (!heldCommands_.empty() && running_ == Running::Nothing) {
        const Component c = heldCommands_.front();
        heldCommands_.pop_front();
        if (view_.IsEnabled(c)) RunClick(c);
    }
}

void TForm1::Click(Component c) {
    if (IOperatorWitness* w = OperatorWitness()) w->Clicked(c);
    RunClick(c);
}

void TForm1::RunClick(Component c) {
    if (IsCommand(c) && running_ == Running::Tick) {
        for (Component held : heldCommands_)
            if (held == c) return;
        heldCommands_.push_back(c);
        return;
    }
    switch (c) {
        case Component::Find: Dispatch(Weight::Command, [this] { FindClick(); }); break;
        case Component::Free: Dispatch(Weight::Command, [this] { FreeClick(); }); break;
        case Component::OpenM: Dispatch(Weight::Command, [this] { OpenMClick(); }); break;
        case Component::CloseM: Dispatch(Weight::Command, [this] { CloseMClick(); }); break;
        case Component::Button1:
            if (Busy())
                closeHeld_ = true;
            else
                Dispatch(Weight::Light, [this] { Button1Click(); });
            break;
        case Component::Call: Dispatch(Weight::Light, [this] { CallClick(); }); break;
        case Component::NormalATH: Dispatch(Weight::Light, [this] { NormalATHClick(); }); break;
        case Component::BitBtn4: Dispatch(Weight::Light, [this] { BitBtn4Click(); }); break;
        case Component::BitBtn5: Dispatch(Weight::Light, [this] { BitBtn5Click(); }); break;
        default: break;
    }
}

void TForm1::DropDown(Component c) {
    if (c == Component::NoCom) Dispatch(Weight::Light, [this] { NoComDropDown(); });
}

void TForm1::KeyPress(Component c, char& key) {
    if (IOperatorWitness* w = OperatorWitness()) w->Typed(c, key);
    switch (c) {
        case Component::Pere1: Dispatch(Weight::Light, [this, &key] { Pere1KeyPress(key); }); break;
        case Component::Pere2: Dispatch(Weight::Light, [this, &key] { Pere2KeyPress(key); }); break;
        case Component::Number: Dispatch(Weight::Light, [this, &key] { NumberKeyPress(key); }); break;
        default: break;
    }
}

bool TForm1::PasteIntoSendBox(Component c, const std::string& octets) {
    if (IOperatorWitness* w = OperatorWitness()) w->Pasted(c, octets);
    if ((c != Component::Pere1 && c != Component::Pere2) || !view_.IsEnabled(c) || !SubUnit::ModemPort) return false;
    const std::uint8_t dlci = c == Component::Pere1 ? 1 : 2;
    Dispatch(Weight::Light, [&] {
        for (std::size_t at = 0; at < octets.size(); at += SubUnit::kMaxUIHText)
            SubUnit::SendUIH(dlci, octets.substr(at, SubUnit::kMaxUIHText));
    });
    return true;
}

bool TForm1::CloseRequested() {
    if (IOperatorWitness* w = OperatorWitness()) w->CloseAsked();
    if (Busy()) {
        closeHeld_ = true;
        return false;
    }
    return true;
}

void TForm1::ApplyPhase(Phase phase, std::initializer_list<Component> held) {
    const auto column = static_cast<std::size_t>(phase);
    for (const PhaseRow& row : kPhaseTable) {
        bool keep = false;
        for (Component h : held) keep = keep || h == row.component;
        if (keep) continue;
        if (row.component == Component::Timer1)
            Timer1->SetEnabled(row.enabled[column]);
        else
            view_.SetEnabled(row.component, row.enabled[column]);
    }
}

void TForm1::Pause() { platform::Sleep(kPauseMs); }

// ---- Start and end ------------------------------------------------------------

void TForm1::FormCreate() {
    view_.SetStatusText(kStatusNoConnection);
    ShowPorts();
}

// A modem plugged in since the list was last opened is there when it opens;
// while a port is open the entries stay what they were.
void TForm1::NoComDropDown() {
    if (!SubUnit::ModemPort) ShowPorts();
}

void TForm1::ShowPorts() {
    platform::FindComPorts();
    for (std::size_t i = 0; i < kPortItems.size(); ++i)
        view_.SetItemDescription(Component::NoCom, static_cast<int>(i),
                                 platform::DescribeComPort(static_cast<int>(i) + 1).description);
}

void TForm1::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    SubUnit::CloseModemPort();
}

void TForm1::Button1Click() { view_.CloseWindow(); }

// ---- Link control -------------------------------------------------------------

void TForm1::FindClick() {
    const int port = view_.ItemIndex(Component::NoCom);
    // Another program holding the port takes the modem's answers, or keeps
    // the port from us: the box names it where the system lets us see it.
    const std::string device = platform::ComDevicePath("COM" + std::to_string(port + 1));
    if (!SubUnit::OpenModemPort(static_cast<std::uint8_t>(port), view_.ItemIndex(Component::BitRate))) {
        const platform::SerialError why = platform::GetLastSerialError();
        std::string detail = why.Describe();
        if (why.code == platform::SerialErrorCode::Busy)
            if (const std::string holders = platform::HolderNote(device); !holders.empty()) detail += " " + holders;
        // An entry that stands for nothing the system has says which ports
        // it has and how to put one on COM1.
        if (const std::string advice = platform::ComPortAdvice(port + 1); !advice.empty())
            detail += (detail.empty() ? "" : "\n") + advice;
        view_.ShowMessage(PortMissingText(port), detail);
        return;
    }
    SubUnit::SendCloseDown();
    Pause();
    SubUnit::ReadAllInput();
    SubUnit::ClearRxBuffer();
    SubUnit::SendATCommand("AT");
    Pause();
    SubUnit::ReadAllInput();
    if (SubUnit::FindOK()) {
        SubUnit::ClearRxBuffer();
        ApplyPhase(Phase::ModemFound);
        view_.SetStatusText(kStatusModemConnected);
    } else {
        SubUnit::ClearRxBuffer();
        view_.ShowMessage(kModemNotFound, platform::HolderNote(device));
        SubUnit::CloseModemPort();
    }
}

void TForm1::FreeClick() {
    SubUnit::CloseModemPort();
    ApplyPhase(Phase::NoPort);
    view_.SetStatusText(kStatusNoConnection);
}

// Each step asks for a UA among all the frames its pause collected, not
// only the first: a modem may put a channel's data ("RING", a start-up
// message, the rest of a reply), a command of its own or an echo in front
// of the UA. That data goes to its box and commands are answered, as the
// receive tick would. The octets are taken as the tick takes them, each
// frame out of the buffer as soon as it is complete, so a modem already
// streaming on a channel cannot fill the buffer in front of the UA. What
// follows the last complete frame stays in the buffer: a frame still
// arriving is finished by the next step or tick.
void TForm1::OpenMClick() {
    SubUnit::StartMux();
    Pause();
    SubUnit::SendSABM(0);
    Pause();
    if (!TakeAnswer()) {
        view_.ShowMessage(kCannotStartMux, {});
        SubUnit::ClearRxBuffer();
        return;
    }
    ApplyPhase(Phase::MultiplexerOn, {Component::Call, Component::NormalATH, Component::Timer1});
    view_.SetStatusText(kStatusMuxOn);

    SubUnit::SendSABM(1);
    Pause();
    if (!TakeAnswer()) view_.ShowMessage(kCannotOpenFirst, {});

    SubUnit::SendSABM(2);
    Pause();
    if (!TakeAnswer()) view_.ShowMessage(kCannotOpenSecond, {});

    ApplyPhase(Phase::MultiplexerOn);
}

void TForm1::CloseMClick() {
    Timer1->SetEnabled(false);
    SubUnit::SendCloseDown();
    Pause();
    SubUnit::ReadAllInput();
    if (SubUnit::ParseFrame() && SubUnit::FrameControl == SubUnit::kUIH) {
        ApplyPhase(Phase::ModemFound);
        view_.SetStatusText(kStatusNormalMode);
    } else {
        // The components stay as they are; only the timer is stopped.
        view_.ShowMessage(kCannotCloseMux, {});
    }
    SubUnit::ClearRxBuffer();
}

// ---- Channel traffic ----------------------------------------------------------

void TForm1::SendKey(std::uint8_t dlci, char& key) {
    if (key == '\b') {
        key = 0;  // swallowed: nothing sent, nothing deleted
        return;
    }
    SubUnit::SendUIH(dlci, std::string(1, key));
}

void TForm1::Pere1KeyPress(char& key) { SendKey(1, key); }
void TForm1::Pere2KeyPress(char& key) { SendKey(2, key); }

void TForm1::CallClick() { SubUnit::SendUIH(1, "atd" + view_.EditText(Component::Number) + "\r"); }

void TForm1::NormalATHClick() { SubUnit::SendUIH(2, "ath\r"); }

void TForm1::NumberKeyPress(char& key) {
    if (!NumberKeeps(key)) key = 0;
}

void TForm1::BitBtn4Click() {
    view_.ClearText(Component::Pri1);
    view_.ClearText(Component::Pere1);
}

void TForm1::BitBtn5Click() {
    view_.ClearText(Component::Pri2);
    view_.ClearText(Component::Pere2);
}

void TForm1::Timer1Timer() {
    const auto k = static_cast<std::uint16_t>(SubUnit::RxQueueCount());
    for (std::uint16_t i = 0; i < k; ++i) {
        SubUnit::ReadOneByte();
        ShowFrames();
    }
    // A stray header whose frame can no longer come (the line has gone quiet)
    // would otherwise hold every complete frame behind it back until more
    // octets happen to arrive, on a quiet line for good. Only once nothing
    // waits: octets still queued mean the line has not been quiet.
    if (SubUnit::ModemPort && SubUnit::RxQueueCount() == 0)
        while (SubUnit::DropStalledFrame(2 * Timer1->Interval())) ShowFrames();
}

bool TForm1::TakeAnswer() {
    bool ua = false;
    const std::int32_t k = SubUnit::RxQueueCount();
    for (std::int32_t i = 0; i < k; ++i) {
        SubUnit::ReadOneByte();
        ua = ShowFrames() || ua;
    }
    return ShowFrames() || ua;
}

bool TForm1::ShowFrames() {
    // Usually the octet just read completes the frame, which is then the
    // last thing held. A frame held back behind a stretch of noise can have
    // others complete behind it: each accepted frame takes only itself and
    // what stands in front of it out of the buffer, and the parse repeats, so
    // that none of those is thrown away unseen.
    bool ua = false;
    while (SubUnit::ParseFrame()) {
        SubUnit::ConsumeFrame();
        if (SubUnit::FrameControl == SubUnit::kUA) ua = true;
        if (SubUnit::FrameControl != SubUnit::kUIH) continue;
        if (SubUnit::FrameDLCI == 0)
            SubUnit::AnswerControlChannel(SubUnit::FrameData);
        else if (SubUnit::FrameDLCI == 1)
            view_.AppendReceived(Component::Pri1, SubUnit::FrameData);
        else if (SubUnit::FrameDLCI == 2)
            view_.AppendReceived(Component::Pri2, SubUnit::FrameData);
    }
    return ua;
}

}  // namespace MainUnit
