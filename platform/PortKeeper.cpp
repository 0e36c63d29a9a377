/*
 * Holds the pointer to the one installed keeper and words the note about other programs that have
 * a device open.
 */
#include "platform/PortKeeper.h"

#include "platform/Messages.h"

namespace platform {

namespace {
// Not guarded by a lock, so it must not be changed while another thread may be using it.
IPortKeeper* g_keeper = nullptr;
}

void SetPortKeeper(IPortKeeper* keeper) { g_keeper = keeper; }
IPortKeeper* PortKeeper() { return g_keeper; }

#ifdef _WIN32
// Windows opens a port for one program only and names no holder.
std::vector<PortHolder> OtherHolders(const std::string&) { return {}; }
bool ProcessHolds(int, const std::string&) { return false; }
#endif

std::string HolderNote(const std::string& device) {
    const std::vector<PortHolder> holders = OtherHolders(device);
    // On Windows the list is always empty, and so is the note.
    if (holders.empty()) return {};
    std::string names;
    // Two holders are joined as "a (process 10), b (process 20)".
    for (const PortHolder& h : holders) {
        if (!names.empty()) names += ", ";
        names += Tr("%1 (process %2)", {h.program, std::to_string(h.pid)});
    }
    std::string note = Tr("%1 is held open by another program as well: %2.", {device, names});
    if (g_keeper)
        if (const std::string refusal = g_keeper->Refusal(device); !refusal.empty()) note += " " + refusal;
    return note;
}

}  // namespace platform
