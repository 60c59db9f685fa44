// The command table of orcli and what its commands share.
#pragma once

#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace orcli {

enum class Outcome {
    Done,    // exit 0
    Failed,  // exit 1; the messages are printed
};

struct Context {
    orvanenet::Credentials credentials;
    std::span<const std::string> args;  // all arguments; args[4] is the command
    std::ostream& out;
};

struct CommandEntry {
    std::string_view name;
    // Checks the arguments before anything is asked or sent; nullptr accepts any.
    bool (*accepts)(std::span<const std::string> args);
    Outcome (*run)(const Context& context);
};

using RequestFunction = orvanenet::Reply (*)(const orvanenet::Credentials&,
                                             const orvanenet::Callbacks&);

std::span<const CommandEntry> QueryCommands();
std::span<const CommandEntry> AdminCommands();
std::span<const CommandEntry> FileCommands();

// Exactly one argument after the command.
bool ExactlyOneArgument(std::span<const std::string> args);

// Prints the pieces joined by single spaces, then a line feed.
void PrintPieces(std::ostream& out, std::initializer_list<std::string_view> pieces);

// "<text> SERVER at port:  PORT", the line before a command's first request.
void PrintProgress(const Context& context, std::string_view text);

// A session that broke off (an unresolvable name, a transport failure) is
// reported as "Error: " and its message, and ends the command. True when it did.
bool ReportBrokenSession(std::ostream& out, const orvanenet::Error* error);
template <typename R>
bool ReportBrokenSession(std::ostream& out, const R& reply) {
    if constexpr (requires { reply.error(); }) {
        return ReportBrokenSession(out, reply.error());
    } else {
        return ReportBrokenSession(out, reply.error ? &*reply.error : nullptr);
    }
}

// "Error: " and the message of a record that cannot be read.
void PrintRecordError(std::ostream& out, const orvanenet::RecordError& error);

}  // namespace orcli
