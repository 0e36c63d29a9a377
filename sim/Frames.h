// Frames of the multiplexer's basic option as the simulated modem sees and
// sends them: the frame library's, under the names the simulator uses.
#pragma once

#include "link/frame/Control.h"
#include "link/frame/Layout.h"

namespace sim {

using frame::Octets;
using frame::Frame;
using frame::kFlag;
using frame::kPF;
using frame::kMaxInfo;
using frame::kSABM;
using frame::kUA;
using frame::kDM;
using frame::kDISC;
using frame::kUIH;
using frame::kUI;
using frame::IsKnownControl;
using frame::AddressOf;
using frame::FrameFcs;
using frame::EncodeFrame;
using frame::ToOctets;
using frame::ToHex;
using frame::ControlMessage;
namespace msg = frame::msg;

}  // namespace sim
