/*
 * Settles the connection parameters before a connection is opened. StartUp uses the INI file if it
 * holds the four required settings; otherwise it parses and checks the command line, replaces the
 * password by its digest and writes the settings back for later runs. Both ways meet in the same
 * port check and end in StreamParams. The tables kIniKeys and kOptions tie names to fields through
 * member pointers, so reading, writing, parsing and help are loops over them.
 */
#include <livetap/startup.h>

#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <orvane/ini_file.h>

#include <array>
#include <charconv>
#include <ostream>
#include <vector>

namespace livetap {
namespace {

// Keys of section "main", in the order they are written.
struct IniKey {
    std::string_view name;
    std::optional<std::string> IniSettings::*field;
};
constexpr std::array<IniKey, 5> kIniKeys = {{
    {"f_server", &IniSettings::server},
    {"f_port", &IniSettings::port},
    {"f_user", &IniSettings::user},
    {"f_password", &IniSettings::password},
    {"f_cafile", &IniSettings::ca_file},
}};

struct Option {
    std::string_view name;
    std::string_view metavar;
    std::string_view help;
    std::optional<std::string> CommandLine::*field;
};
// A row added here is parsed and shown in the help without further code, but StartUp copies the
// values into IniSettings one by one and needs its own line for it.
constexpr std::array<Option, 5> kOptions = {{
    {"--FU", "FU", "Orvane Server Username", &CommandLine::user},
    {"--FA", "FA", "Orvane Server Password", &CommandLine::password},
    {"--FS", "FS", "Orvane Server IPv4 Address", &CommandLine::server},
    {"--FP", "FP", "Orvane Server Service Port", &CommandLine::port},
    {"--FC", "FC", "Trust anchor: PEM file of the CA or the pinned server certificate",
     &CommandLine::ca_file},
}};

// The order in which missing options are reported.
struct Required {
    std::optional<std::string> CommandLine::*field;
    std::string_view message;
};
constexpr std::array<Required, 4> kRequired = {{
    {&CommandLine::server, "Server not given"},
    {&CommandLine::port, "Server port not given"},
    {&CommandLine::user, "User not given"},
    {&CommandLine::password, "Password not given"},
}};

// Compared with the value of --FA, so a password that is itself "-W" cannot be given on the
// command line, only typed at the prompt.
constexpr std::string_view kPromptArgument = "-W";

}  // namespace

// When the section cannot be read the settings stay empty, Complete() is false and StartUp turns
// to the command line.
IniSettings ReadIniFile(const std::filesystem::path& path) {
    IniSettings settings;
    // Lines that are not understood are passed over.
    if (const auto section = orvane::ReadIniSection(path, "main")) {
        for (const IniKey& key : kIniKeys) {
            // An empty value counts as absent.
            if (const std::string* value = section->Find(key.name); value && !value->empty()) {
                settings.*key.field = *value;
            }
        }
    }
    return settings;
}

std::optional<std::string> WriteIniFile(const std::filesystem::path& path,
                                        const IniSettings& settings) {
    std::vector<orvane::IniEntry> entries;
    for (const IniKey& key : kIniKeys) {
        // An absent value gets no entry, so f_cafile is left out when no trust anchor is set.
        if (const auto& value = settings.*key.field) {
            entries.push_back({key.name, *value});
        }
    }
    return orvane::WriteIniFile(path, "main", entries);
}

// Accepts "--FS host" and "--FS=host"; when an option is repeated the last value wins. Help is
// merely noted and parsing goes on, so "-h --XX" ends in the error for "--XX".
std::variant<CommandLine, std::string> ParseCommandLine(std::span<const std::string_view> args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            line.help = true;
            continue;
        }
        std::optional<std::string_view> inline_value;
        // Splits at the first "=", so "--FA=a=b" gives the value "a=b". "--FS=" gives an empty
        // value, which StartUp reports as a missing server.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (candidate.name == arg) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            // Quotes args[i] because arg may have lost its "=value" part by now.
            return "unrecognized argument: " + std::string(args[i]);
        }
        if (!inline_value) {
            if (i + 1 == args.size()) {
                return "argument " + std::string(option->name) + ": expected one argument";
            }
            // The next argument is taken whatever it looks like, which is what lets "--FA -W"
            // through; moving i on keeps it from being parsed as an option itself.
            inline_value = args[++i];
        }
        line.*option->field = std::string(*inline_value);
    }
    return line;
}

void PrintHelp(std::ostream& out, std::string_view program) {
    out << program << ": [options]\n\noptions:\n";
    out << "  -h, --help  show this help message and exit\n";
    for (const Option& option : kOptions) {
        out << "  " << option.name << ' ' << option.metavar << "     " << option.help << '\n';
    }
    out << "Give " << kPromptArgument << " as the password to be asked for it without echo.\n";
}

std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is not a digit, so "80x" is caught by the end
    // test. "70000" fails the range test, and a number too large for int fails through the error
    // code.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 1 ||
        port > 65535) {
        return std::nullopt;
    }
    return port;
}

StartUpResult StartUp(std::span<const std::string_view> args, const StartUpContext& context,
                      std::ostream& out) {
    IniSettings settings = ReadIniFile(context.ini_path);
    if (settings.Complete()) {
        // While the file is complete the command line is not looked at.
        out << "Configration read from file\n";
    } else {
        auto parsed = ParseCommandLine(args);
        if (auto* problem = std::get_if<std::string>(&parsed)) {
            out << *problem << '\n';
            PrintHelp(out, context.program);
            return 1;
        }
        CommandLine& line = std::get<CommandLine>(parsed);
        if (line.help) {
            PrintHelp(out, context.program);
            return 0;
        }
        // An empty value counts as missing, as it does in the INI file. Passing this loop is what
        // allows line.port and line.password to be dereferenced below.
        for (const Required& required : kRequired) {
            const auto& value = line.*required.field;
            if (!value || value->empty()) {
                out << required.message << '\n';
                PrintHelp(out, context.program);
                return 1;
            }
        }
        // Checked before the write below, so a bad port from the command line does not reach the
        // INI file.
        if (!ParsePort(*line.port)) {
            out << "Server port is not a port number: " << *line.port << '\n';
            return 1;
        }
        // The values go into the INI file, where a line break could add keys
        // of its own; the password goes there only as its digest.
        for (const Option& option : kOptions) {
            const auto& value = line.*option.field;
            if (option.field == &CommandLine::password || !value) {
                continue;
            }
            if (const auto problem = orvane::IniValueProblem(*value)) {
                out << "The value of " << option.name << ' ' << *problem << '\n';
                return 1;
            }
        }
        // Asked for after the other options have passed, so nobody types a password for a run that
        // would end on one of them. A context without a prompt function counts as no password
        // given.
        if (*line.password == kPromptArgument) {
            auto typed = context.prompt_password ? context.prompt_password() : std::nullopt;
            if (!typed) {
                out << "Password not given\n";
                return 1;
            }
            line.password = std::move(typed);
        }
        settings.server = line.server;
        settings.port = line.port;
        settings.user = line.user;
        // The file and StreamParams both carry the digest, so a later run can use the stored value
        // as it is.
        settings.password = orvanenet::PasswordDigest(*line.password);
        // Without --FC, a trust anchor read from an incomplete INI file stays in settings and is
        // written back with the new values.
        if (line.ca_file && !line.ca_file->empty()) {
            settings.ca_file = line.ca_file;
        }
        // A failed write is reported but does not end the run, since the settings are already in
        // memory.
        if (auto error = WriteIniFile(context.ini_path, settings)) {
            out << "Cannot write " << context.ini_path.string() << ": " << *error << '\n';
        }
        out << "Configration read from commandline\n";
    }

    out << orvanenet::tls::LibraryVersion() << '\n';
    out << "Connecting in realtime to Orvane server " << *settings.server
        << " at port:  " << *settings.port << '\n';
    // A complete INI file has not had its port checked yet: "f_port" set to "abc" passes
    // Complete() and ends here with status 1. Both branches above leave the four required settings
    // filled, so they can be dereferenced.
    const auto port = ParsePort(*settings.port);
    if (!port) {
        out << "Server port is not a port number: " << *settings.port << '\n';
        return 1;
    }
    return StreamParams{.user = *settings.user,
                        .password_digest = *settings.password,
                        .server = *settings.server,
                        .port = *port,
                        .ca_file = settings.ca_file.value_or("")};
}

}  // namespace livetap
