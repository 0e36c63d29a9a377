// Who else has a terminal device open: every descriptor under /proc/<pid>/fd
// that leads to the same device node. Processes of other users are passed
// over unless we may look at them (root may).

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PortKeeper.h"

namespace platform {

namespace {

// Compares device numbers, not paths, so a descriptor opened through a link or another node of the
// same device counts too. A directory that cannot be read, as when the process has ended, gives
// false.
bool Holds(const std::string& fdDir, dev_t device) {
    DIR* d = ::opendir(fdDir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the descriptor's link to the open file. The character test matters because
        // block devices are numbered separately and could show the same number.
        if (::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string ProgramName(const std::string& procDir) {
    std::ifstream comm(procDir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("?") : name;
}

}  // namespace

std::vector<PortHolder> OtherHolders(const std::string& device) {
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return {};
    std::vector<PortHolder> holders;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps names that are numbers throughout: "1234" passes, while "self" converts to 0 and
        // is skipped, as is this process.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        if (Holds(dir + "/fd", target.st_rdev)) holders.push_back({static_cast<int>(pid), ProgramName(dir)});
    }
    ::closedir(proc);
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return holders;
}

// The same test for one known process, without walking /proc, which suits the repeated polling in
// ModemManagerKeeper::Opened. Unlike OtherHolders it does not leave out the calling process.
bool ProcessHolds(int pid, const std::string& device) {
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return false;
    return Holds("/proc/" + std::to_string(pid) + "/fd", target.st_rdev);
}

}  // namespace platform
