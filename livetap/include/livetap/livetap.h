// The console viewer: one line per flow of the JSON flow stream.
#pragma once

#include <livetap/startup.h>
#include <livetap/stream.h>

#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>

namespace livetap {

// Tested before every read; the console program answers it from SIGINT.
using StopRequest = std::function<bool()>;

// Opens a JSON flow stream, prints one line per flow until the connection
// breaks or a stop is requested, then closes. Returns false only when the
// server name does not resolve.
bool GetRealtime(const StreamParams& params, std::ostream& out, const StopRequest& stop = {});

// The whole program after the command line: start-up, then GetRealtime.
// Returns the exit status.
int RunLivetap(std::span<const std::string_view> args, const StartUpContext& context,
               std::ostream& out, const StopRequest& stop = {});

}  // namespace livetap
