// The console client: one command against an Orvane server per run.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace orcli {

// Exit statuses of a run.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;

// Environment variable holding the largest reply, in bytes, that a request
// may bring; a larger one ends the command with an error and status 1.
inline constexpr const char* kReplySizeLimitVariable = "ORCLI_MAX_REPLY_BYTES";

// Asks for the password without echo when the password argument holds "-W";
// nullopt when none was given (Ctrl-C, end of input): the run ends with 1.
using PasswordReader = std::function<std::optional<std::string>()>;

// Prompts "Orvane password:" on the controlling terminal and reads a line
// without echo; without a terminal it prompts on stderr and reads stdin.
std::optional<std::string> ReadPasswordFromTerminal();

// `args` are the arguments after the program name. Command output and
// messages go to `out`; the protocol library prints its own messages on
// standard output. Returns the exit status.
int Run(std::span<const std::string> args, std::ostream& out,
        const PasswordReader& read_password = ReadPasswordFromTerminal);

// The usage text, one line each.
void PrintUsage(std::ostream& out);

}  // namespace orcli
