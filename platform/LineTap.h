// Where the octets of the serial line can be watched: the serial driver hands
// every octet it writes, and every octet it reads from the system, to one
// observer with its direction and the time it passed. The driver does it, not
// the system layer below, so that both platforms report alike and each octet
// once. Without an observer this is one test of a null pointer per call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform {

// The values are those of the capture's direction octet.
enum class LineDirection : std::uint8_t { ToModem = 0, FromModem = 1 };

class ILineObserver {
public:
    virtual ~ILineObserver() = default;
    // Called on the thread that made the driver's call, after the octets went
    // to the system (writes) or came from it (reads).
    virtual void OnLine(LineDirection direction, const std::uint8_t* octets, std::size_t count,
                        std::chrono::system_clock::time_point when) = 0;
};

// The one observer, or nullptr; the caller keeps it alive while it is set.
void SetLineObserver(ILineObserver* observer);

namespace detail {
extern ILineObserver* g_lineObserver;
}

inline void TapLine(LineDirection direction, const void* octets, std::size_t count) {
    if (ILineObserver* o = detail::g_lineObserver; o && count)
        o->OnLine(direction, static_cast<const std::uint8_t*>(octets), count, std::chrono::system_clock::now());
}

}  // namespace platform
