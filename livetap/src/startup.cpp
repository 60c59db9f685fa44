#include <livetap/startup.h>

#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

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

constexpr std::string_view kPromptArgument = "-W";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// Sets the keys of section "main" found in an INI text. A value is the
// whole rest of its line (a ";" or "#" in it is part of it) plus indented
// continuation lines, and lines have no length limit: whatever the viewer
// writes reads back as written. Lines that are not understood are passed over.
void ParseMainSection(std::string_view text, IniSettings& settings) {
    std::string section;
    std::optional<std::string> ignored;  // values of other keys and sections
    std::optional<std::string>* continued = nullptr;
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        const std::string_view line = text.substr(0, line_end);
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
        const std::string_view content = Trimmed(line);
        if (content.empty()) {
            continued = nullptr;
            continue;
        }
        if (content.front() == '#' || content.front() == ';') {
            continue;
        }
        if (continued != nullptr && (line.front() == ' ' || line.front() == '\t')) {
            (*continued)->append("\n").append(content);
            continue;
        }
        continued = nullptr;
        if (content.front() == '[') {
            if (content.back() == ']') {
                section = Lowered(Trimmed(content.substr(1, content.size() - 2)));
            }
            continue;
        }
        const auto delimiter = content.find_first_of("=:");
        if (delimiter == 0 || delimiter == std::string_view::npos) {
            continue;
        }
        const std::string name = Lowered(Trimmed(content.substr(0, delimiter)));
        continued = &ignored;
        for (const IniKey& key : kIniKeys) {
            if (section == "main" && key.name == name) {
                continued = &(settings.*key.field);
            }
        }
        *continued = std::string(Trimmed(content.substr(delimiter + 1)));
    }
    // An empty value counts as absent.
    for (const IniKey& key : kIniKeys) {
        if (auto& value = settings.*key.field; value && value->empty()) {
            value.reset();
        }
    }
}

}  // namespace

IniSettings ReadIniFile(const std::filesystem::path& path) {
    IniSettings settings;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file && text << file.rdbuf()) {
        ParseMainSection(text.view(), settings);
    }
    return settings;
}

std::optional<std::string> WriteIniFile(const std::filesystem::path& path,
                                        const IniSettings& settings) {
    std::string text = "[main]\n";
    for (const IniKey& key : kIniKeys) {
        if (const auto& value = settings.*key.field) {
            text.append(key.name).append(" = ").append(*value).append("\n");
        }
    }
    text += "\n";

    // Created owner-only; an older file keeps no wider mode either.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0) {
        return std::strerror(errno);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) {
        return std::strerror(errno);
    }
    return std::nullopt;
}

std::variant<CommandLine, std::string> ParseCommandLine(std::span<const std::string_view> args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            line.help = true;
            continue;
        }
        std::optional<std::string_view> inline_value;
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
            return "unrecognized argument: " + std::string(args[i]);
        }
        if (!inline_value) {
            if (i + 1 == args.size()) {
                return "argument " + std::string(option->name) + ": expected one argument";
            }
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
        for (const Required& required : kRequired) {
            const auto& value = line.*required.field;
            if (!value || value->empty()) {
                out << required.message << '\n';
                PrintHelp(out, context.program);
                return 1;
            }
        }
        if (!ParsePort(*line.port)) {
            out << "Server port is not a port number: " << *line.port << '\n';
            return 1;
        }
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
        settings.password = orvanenet::PasswordDigest(*line.password);
        if (line.ca_file && !line.ca_file->empty()) {
            settings.ca_file = line.ca_file;
        }
        if (auto error = WriteIniFile(context.ini_path, settings)) {
            out << "Cannot write " << context.ini_path.string() << ": " << *error << '\n';
        }
        out << "Configration read from commandline\n";
    }

    out << orvanenet::tls::LibraryVersion() << '\n';
    out << "Connecting in realtime to Orvane server " << *settings.server
        << " at port:  " << *settings.port << '\n';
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
