// The reporter's settings: section "main" of "flowreports.ini", or the command line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace digestgen {

inline constexpr std::string_view kIniFileName = "flowreports.ini";
inline constexpr std::string_view kDefaultBanner = "IP Network Assessment|Orvane flow analysis";

struct Settings {
    std::string f_server, f_port, f_user, f_password;
    std::string db_server, days, lang, dirname, db_user, db_password;
    // Optional keys: a file without them is complete.
    std::string f_cafile;                // trust anchor for the Orvane server; empty: ORVANE_CAFILE
    std::string db_port = "8123";        // ClickHouse HTTP port
    std::string banner{kDefaultBanner};  // middle banner cell, "|" between paragraphs
    // A cluster name of the servers' `remote_servers` configuration: the queries read the
    // Distributed tables in front of every shard's tables. Empty: the server's own tables.
    std::string db_cluster;

    bool operator==(const Settings&) const = default;
};

struct SettingKey {
    std::string_view key;
    std::string Settings::*member;
    std::string_view option;
    std::string_view help;
    std::optional<std::string_view> option_default;  // nullopt: must be given
    bool required_in_file;
};

// Every key in the order it is written to the file.
std::span<const SettingKey> SettingKeys();

// The file's settings when it holds every required key of section "main".
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path);

// Replaces the file, readable and writable by its owner only. The reason on failure.
std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const Settings& settings);

struct HelpRequested {};
struct UsageError {
    std::string message;
};
using ParsedOptions = std::variant<Settings, HelpRequested, UsageError>;

using PasswordPrompt = std::function<std::optional<std::string>(std::string_view prompt)>;

// Parses the options; a password given as "-W" is asked for with `prompt`.
ParsedOptions ParseOptions(std::span<const std::string_view> args, const PasswordPrompt& prompt);
void PrintUsage(std::ostream& out);

// Checks that the values can be used; the problem otherwise.
std::optional<std::string> CheckSettings(const Settings& settings);

bool Italian(const Settings& settings);

}  // namespace digestgen
