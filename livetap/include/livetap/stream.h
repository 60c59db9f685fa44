// The real-time stream lives in the protocol library; the console viewer
// uses its names.
#pragma once

#include <orvanenet/realtime.h>

namespace livetap {

using orvanenet::realtime::kAcknowledgement;
using orvanenet::realtime::kEndOfTransmission;
using orvanenet::realtime::kJsonFlowStream;
using orvanenet::realtime::kTextStream;
using orvanenet::realtime::ReadOutcome;
using orvanenet::realtime::ReadStep;
using orvanenet::realtime::ReceiveHandler;
using orvanenet::realtime::ReceiveLoop;
using orvanenet::realtime::ReceiveSummary;
using orvanenet::realtime::StreamConnection;
using orvanenet::realtime::StreamKind;
using orvanenet::realtime::StreamParams;

}  // namespace livetap
