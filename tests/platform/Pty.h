// Moved to the test kit (tests/support/Pty.h). This name stays only for the
// tests not yet moved onto the kit; remove it with their last include.
#pragma once

#include "tests/support/Pty.h"

namespace testutil {
using testkit::InputWaiting;
using testkit::IsRoot;
using testkit::kAbsentDevice;
using testkit::Pty;
using testkit::RunAsNobody;
}  // namespace testutil
