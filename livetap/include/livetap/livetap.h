// The console viewer: one line per flow of the JSON flow stream.
#pragma once

#include <livetap/flow_line.h>
#include <livetap/startup.h>
#include <livetap/stream.h>

#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>

namespace livetap {

// Tested before every read; the console program answers it from SIGINT.
using StopRequest = std::function<bool()>;

// The console viewer's side of the receive loop: one line per flow record,
// a report for anything else, the waiting and break messages.
class FlowPrinter final : public ReceiveHandler {
  public:
    FlowPrinter(std::ostream& out, const StopRequest& stop) : out_(out), stop_(stop) {}

    bool StopRequested() override { return stop_ && stop_(); }
    void OnChunk(std::string_view bytes) override;
    void OnWaiting(bool after_failure) override;
    void OnBreak(ReadOutcome outcome, std::string_view description) override;
    // Reports a document cut off by the end of the stream.
    void Finish();

  private:
    std::ostream& out_;
    const StopRequest& stop_;
    DocumentAssembler assembler_;
    FlowLineFormatter formatter_;
};

// Opens a JSON flow stream, prints one line per flow until the connection
// breaks or a stop is requested, then closes. Returns false only when the
// server name does not resolve.
bool GetRealtime(const StreamParams& params, std::ostream& out, const StopRequest& stop = {});

// The whole program after the command line: start-up, then GetRealtime.
// Returns the exit status.
int RunLivetap(std::span<const std::string_view> args, const StartUpContext& context,
               std::ostream& out, const StopRequest& stop = {});

}  // namespace livetap
