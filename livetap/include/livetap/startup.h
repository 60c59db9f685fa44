// Start-up shared by the stand-alone viewers: "livetap.ini" in the working
// directory, else the command-line options, which are then written back.
#pragma once

#include <livetap/stream.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace livetap {

inline constexpr std::string_view kIniFileName = "livetap.ini";

// Values of section "main"; an absent or empty key is std::nullopt.
struct IniSettings {
    std::optional<std::string> server;    // f_server
    std::optional<std::string> port;      // f_port
    std::optional<std::string> user;      // f_user
    std::optional<std::string> password;  // f_password: the digest, never the password
    std::optional<std::string> ca_file;   // f_cafile: trust anchor, optional

    bool Complete() const { return server && port && user && password; }
};

IniSettings ReadIniFile(const std::filesystem::path& path);

// Writes section "main" owner-only (0600 from creation); the error text on failure.
std::optional<std::string> WriteIniFile(const std::filesystem::path& path,
                                        const IniSettings& settings);

// The option values given on the command line.
struct CommandLine {
    std::optional<std::string> server;    // --FS
    std::optional<std::string> port;      // --FP
    std::optional<std::string> user;      // --FU
    std::optional<std::string> password;  // --FA, in clear
    std::optional<std::string> ca_file;   // --FC
    bool help = false;
};

// The parsed options, or the reason they cannot be parsed.
std::variant<CommandLine, std::string> ParseCommandLine(std::span<const std::string_view> args);

void PrintHelp(std::ostream& out, std::string_view program);

// A decimal port number 1..65535.
std::optional<int> ParsePort(std::string_view text);

struct StartUpContext {
    std::string_view program;  // name in the usage line
    std::filesystem::path ini_path = std::string(kIniFileName);
    // Asks for the password without echo when "--FA -W" is given.
    std::function<std::optional<std::string>()> prompt_password;
};

// Either the parameters to connect with, or the exit status to end with.
using StartUpResult = std::variant<StreamParams, int>;

// Runs the start-up up to the "Connecting in realtime" line.
StartUpResult StartUp(std::span<const std::string_view> args, const StartUpContext& context,
                      std::ostream& out);

}  // namespace livetap
