/*
 * Notes the requested size of each write to one chosen descriptor, then passes the call on
 * unchanged. Starting empties the list; stopping ends the logging and moves the list out.
 */
#include "WriteLog.h"

#include <sys/types.h>

namespace {
int g_fd = -1;
std::vector<std::size_t> g_sizes;
}  // namespace

extern "C" ssize_t __real_write(int fd, const void* buffer, std::size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* buffer, std::size_t count) {
    if (fd == g_fd && fd >= 0) g_sizes.push_back(count);
    return __real_write(fd, buffer, count);
}

namespace linktest {

void StartWriteLog(int fd) {
    g_sizes.clear();
    g_fd = fd;
}

std::vector<std::size_t> StopWriteLog() {
    g_fd = -1;
    return std::move(g_sizes);
}

}  // namespace linktest
