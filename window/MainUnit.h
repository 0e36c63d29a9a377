// The window's logic, free of any toolkit: its handlers, its phases and the
// one place every event enters through. A face (window/qt) owns the widgets,
// implements IFormView and forwards its events to Click, KeyPress and
// CloseRequested.
//
// How it fails: an expected failure (no port, no modem, no answer) is one of
// the fixed messages in a message box and leaves the phase as the table
// says; anything a handler raises ends that handler where it was and is
// shown in the error box by Dispatch, the one place every event enters
// through (a lost device, or one that stopped taking what is written within
// the driver's write bound, also stops the receive tick and frees
// "Освободить модем").
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/Ui.h"
#include "window/FormView.h"
#include "window/OperatorWitness.h"
#include "window/Phases.h"

namespace MainUnit {

class TForm1 : public platform::TComponent {
public:
    explicit TForm1(IFormView& view, platform::TComponent* owner = nullptr);
    // FormDestroy: the port is closed; nothing is sent to the modem.
    ~TForm1() override;

    platform::TTimer* Timer1;

    // ---- Entry points for the face ---------------------------------------------
    // Every event goes through Dispatch: errors the handlers do not catch end
    // in the error box, and no command runs inside another one's pause or
    // read (see Dispatch).
    void Click(Component c);
    // A drop-down list about to open.
    void DropDown(Component c);
    // A typed character as its Windows-1251 octet; the handler may swallow it
    // (set it to 0), and the face shows only what it left.
    void KeyPress(Component c, char& key);
    // Text pasted or dropped into a send box: sent in frames of at most 97
    // octets. False when the box takes no input now.
    bool PasteIntoSendBox(Component c, const std::string& octets);
    // The window's close button. True when the window may close now; while a
    // handler runs, the close is held back and done when it has finished.
    bool CloseRequested();

    // ---- Handlers --------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    void NoComDropDown();
    void Button1Click();
    void FindClick();
    void FreeClick();
    void OpenMClick();
    void CloseMClick();
    void Pere1KeyPress(char& key);
    void Pere2KeyPress(char& key);
    void CallClick();
    void NormalATHClick();
    void NumberKeyPress(char& key);
    void BitBtn4Click();
    void BitBtn5Click();
    void Timer1Timer();

    // Sets the enabled state of every component in the phase table; those in
    // `held` keep their state.
    void ApplyPhase(Phase phase, std::initializer_list<Component> held = {});
    bool Busy() const noexcept { return running_ != Running::Nothing; }

private:
    // What a handler may run into: commands pause, read and may replace or
    // destroy the port; a tick reads; light handlers only write a frame or
    // touch the boxes and are safe anywhere.
    enum class Running : std::uint8_t { Nothing, Command, Tick };
    enum class Weight : std::uint8_t { Light, Command, Tick };

    void RunClick(Component c);
    void Dispatch(Weight weight, const std::function<void()>& handler);
    void RunGuarded(const std::function<void()>& handler);
    void AfterOutermost();
    void OnPortLost();
    void SendKey(std::uint8_t dlci, char& key);
    // Shows every frame the held octets now yield, taking each out and
    // answering the modem's commands; true when a UA was among them.
    bool ShowFrames();
    // What waits after a step of OpenMClick, read octet by octet and shown
    // frame by frame; true when a UA was among the frames.
    bool TakeAnswer();
    void Pause();
    // Lets the port entries stand for the devices the system has now and
    // tells the face what each stands for.
    void ShowPorts();

    WitnessedView view_;
    Running running_ = Running::Nothing;
    std::deque<Component> heldCommands_;  // clicked during a tick: run after it
    bool closeHeld_ = false;
    bool destroyed_ = false;
};

// The text shown when a port cannot be opened: "СОМ" in Cyrillic letters,
// the port's number, then the reason.
std::string PortMissingText(int portIndex);

}  // namespace MainUnit
