/*
 * Runs one command named in an argument list and turns its outcome into an exit code. Run checks
 * the command name and its arguments first, then the port, then the reply size limit from the
 * environment, and asks for a password last, so a mistyped call ends before a prompt or a request.
 * The command is looked up in the tables returned by QueryCommands, AdminCommands and
 * FileCommands. The small print helpers serve those commands too and write to the stream given to
 * Run, which travels in Context.
 */
#include <orcli/orcli.h>

#include <orvane/password_prompt.h>

#include "commands.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>

namespace orcli {
namespace {

struct UsageLine {
    std::string_view syntax;
    std::string_view description;
};

// Help text only: lookup does not use this table, so a new command needs a line here as well as an
// entry in a command table. Lines print in this order.
constexpr UsageLine kUsageLines[] = {
    {"/getexporters4", "Shows information about Netflow/IPFIX IPv4 exporters from Orvane server"},
    {"/getexporters6", "Shows information about Netflow/IPFIX IPv6 exporters from Orvane server"},
    {"/getexporterinfo <ipexporter>",
     "Shows information about single Netflow/IPFIX exporter from Orvane server"},
    {"/gettemplates", "Shows information about Netflow/IPFIX templates from Orvane server"},
    {"/getprotostats", "Shows information about IP Protocol statistics from Orvane server"},
    {"/getstats", "Shows information about Traffic statistics from Orvane server"},
    {"/getflows", "Shows all last Flows from Orvane server"},
    {"/getflows4", "Shows last IPv4  Flows from Orvane server"},
    {"/getflows6", "Shows last IPv6  Flows from Orvane server"},
    {"/getflowsother", "Shows last Other Flows from Orvane server"},
    {"/gethosts4", "Shows information about IPv4 Addresses from Orvane server"},
    {"/gethosts6", "Shows information about IPv6 Addresses from Orvane server"},
    {"/gethost <ipaddress>", "Shows information about specific address from Orvane server"},
    {"/ping", "Checks reachability of Orvane server"},
    {"/flowmatrix", "Prints the flow matrix detected by Orvane and writes to flowmatrix.csv"},
    {"/flowstats", "Prints flow statistics"},
    {"/snapshot [filename]",
     "Downloads a network snapshot from Orvane server. Filename is generated based on "
     "date/time, can be specified using optional [filename]"},
    {"/reloadalliplist",
     "Reloads all IP Lists in Orvane (Allowed DNS,NTP,BGP,VPN,VTEP,Tunnels,SNMP "
     "Monitors,Bogons,Reputation,Custom Networks,Scanners,High Value Hosts"},
    {"/reload {dns|ntp|bgp|vpn|tun|snmp|bogons|reputation|custom|internal|vtep|scanners|hv}",
     "Reloads requested IP Lists in Orvane"},
    {"/rotate", "Rotates datafile on Orvane server"},
};

// The syntax column and the space before " - " take 30 characters.
constexpr std::size_t kSyntaxWidth = 29;

// The name must match exactly, slash and case included. The result points into a command table, so
// those tables must outlive its use.
const CommandEntry* FindCommand(std::string_view name) {
    for (const auto commands : {QueryCommands(), AdminCommands(), FileCommands()}) {
        for (const CommandEntry& entry : commands) {
            if (entry.name == name) {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing text such as "80x", which from_chars would otherwise read as
    // 80. "-5" parses and then fails the range check, as do "0" and "65536".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || port < 1 ||
        port > 65535) {
        return std::nullopt;
    }
    return port;
}

// The largest reply a request may bring, from ORCLI_MAX_REPLY_BYTES when it
// is set: a whole number of bytes, at least 1.
std::optional<std::uint64_t> ReplySizeLimitSetting(std::string_view text) {
    std::uint64_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // An unsigned target makes from_chars refuse a minus sign, and a number above 64 bits comes
    // back as an error instead of wrapping round.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || bytes == 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> ReadPasswordFromTerminal() {
    return orvane::ReadPasswordWithoutEcho("Orvane password:");
}

void PrintUsage(std::ostream& out) {
    out << "Usage: orcli <username> <password> <orvane_server> <tcp_port>  command\n"
        << "Usage: orcli <username> -W (asks for password) <orvane_server> <tcp_port>  command "
           "<options>\n"
        << "Available commands: \n";
    for (const auto& [syntax, description] : kUsageLines) {
        std::string padded(syntax);
        // The max keeps a syntax longer than the column whole, since a plain resize would cut it.
        // "/ping" grows from 5 to 29 characters.
        padded.resize(std::max(padded.size(), kSyntaxWidth), ' ');
        out << padded << " - " << description << '\n';
    }
}

bool ExactlyOneArgument(std::span<const std::string> args) {
    // Username, password, server, port and command fill places 0 to 4, so the command's own
    // argument is args[5].
    return args.size() == 6;
}

void PrintPieces(std::ostream& out, std::initializer_list<std::string_view> pieces) {
    bool first = true;
    for (const std::string_view piece : pieces) {
        // The space is added even after a piece that ends in one, so "at port: " and "80" come out
        // with two spaces between them.
        if (!first) {
            out << ' ';
        }
        first = false;
        out << piece;
    }
    out << '\n';
}

void PrintProgress(const Context& context, std::string_view text) {
    PrintPieces(context.out, {text, context.credentials.server,
                              "at port: ", std::to_string(context.credentials.port)});
}

bool ReportBrokenSession(std::ostream& out, const orvanenet::Error* error) {
    // An error that does not break off the session returns false unprinted, which leaves the
    // caller to decide what to report.
    if (error == nullptr || !error->BreaksOff()) {
        return false;
    }
    out << "Error: " << error->Message() << '\n';
    return true;
}

void PrintRecordError(std::ostream& out, const orvanenet::RecordError& error) {
    out << "Error: " << error.Message() << '\n';
}

int Run(std::span<const std::string> args, std::ostream& out, const PasswordReader& read_password) {
    if (args.size() < 5) {
        PrintUsage(out);
        return kExitFailed;
    }
    const CommandEntry* command = FindCommand(args[4]);
    // A null accepts means the entry sets no condition on the arguments, so extra ones pass.
    if (command == nullptr || (command->accepts != nullptr && !command->accepts(args))) {
        PrintUsage(out);
        return kExitFailed;
    }
    const auto port = ParsePort(args[3]);
    if (!port) {
        out << "Invalid port " << args[3] << ": a whole number from 1 to 65535 is expected\n";
        return kExitFailed;
    }
    if (const char* limit = std::getenv(kReplySizeLimitVariable); limit != nullptr) {
        const auto bytes = ReplySizeLimitSetting(limit);
        if (!bytes) {
            out << "Invalid " << kReplySizeLimitVariable << ' ' << limit
                << ": a whole number of bytes from 1 up is expected\n";
            return kExitFailed;
        }
        orvanenet::SetReplySizeLimit(*bytes);
    }
    orvanenet::Credentials credentials{args[0], args[1], args[2], *port};
    if (args[1].find("-W") != std::string::npos) {
        auto typed = read_password();
        // No password means no request is sent, and nothing is printed here about it.
        if (!typed) {
            return kExitFailed;
        }
        credentials.password = std::move(*typed);
    }

    try {
        const Outcome outcome = command->run(Context{std::move(credentials), args, out});
        // Flushed inside the try, before the exit code is chosen, so the output is handed on by
        // the time Run returns.
        out.flush();
        return outcome == Outcome::Done ? kExitDone : kExitFailed;
    } catch (const std::bad_alloc&) {
        // A reply too large for this machine's memory ends the command, not the program.
        out << "Error: out of memory while handling the reply of " << args[2] << '\n';
    }
    return kExitFailed;
}

}  // namespace orcli
