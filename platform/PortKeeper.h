// Other programs on the same system that open serial devices by themselves.
// A desktop's modem manager opens every port of a modem it manages and keeps
// it open; our own open then succeeds and two readers share the modem's
// octets. The serial layer tells the one keeper installed here when it opens
// and closes a device, so that the keeper can be asked to let go of it in
// between; the program installs one (on Linux the client of ModemManager),
// tests a fake. Without a keeper nothing of this costs more than a test of a
// null pointer.
//
// Who else holds a device is told as far as the system lets us see it (on
// Linux the descriptors under /proc), for the line a box shows under "the
// modem did not answer" or "the port is busy".
#pragma once

#include <string>
#include <vector>

namespace platform {

class IPortKeeper {
public:
    virtual ~IPortKeeper() = default;
    // device was opened by this program; nothing has been set on its line or
    // written to it yet. Returns once the keeper has let go of it, said it
    // will not, or did not within its bound.
    virtual void Opened(const std::string& device) = 0;
    // device was closed by this program: the keeper may take it back.
    virtual void Closed(const std::string& device) = 0;
    // What the keeper last answered for device when it did not let go, as a
    // sentence for the user; empty when it did or was never asked.
    virtual std::string Refusal(const std::string& device) const = 0;
};

// The one keeper, or nullptr; the caller keeps it alive while it is set.
void SetPortKeeper(IPortKeeper* keeper);
IPortKeeper* PortKeeper();

struct PortHolder {
    int pid = 0;
    std::string program;  // the process's name as the system gives it
};

// The other processes that have device open, those this program may look at.
std::vector<PortHolder> OtherHolders(const std::string& device);
// Whether process pid has device open, as far as we may look.
bool ProcessHolds(int pid, const std::string& device);
// One sentence naming them for a box, with the keeper's refusal when it is
// one of them; empty when nobody else is seen holding it.
std::string HolderNote(const std::string& device);

}  // namespace platform
