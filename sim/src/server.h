// The simulated server: listener, one thread per connection, request dispatch.
#pragma once

#include "sim_options.h"

namespace orvane::sim {

// Serves until SIGTERM or SIGINT; returns the exit status (0 after a signal,
// 2 when the server cannot start).
int RunSim(const SimOptions& options);

}  // namespace orvane::sim
