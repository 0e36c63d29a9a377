/*
 * Holds the one observer pointer; setting it replaces the previous observer.
 */
#include "platform/LineTap.h"

namespace platform {

namespace detail {
ILineObserver* g_lineObserver = nullptr;
}

void SetLineObserver(ILineObserver* observer) { detail::g_lineObserver = observer; }

}  // namespace platform
