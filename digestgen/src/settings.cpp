/*
 * Turns command-line options or an INI file into one Settings value and back, driven by a single
 * table that ties each INI key to a Settings member, an option, a help text and a default.
 * Parsing, reading, writing and the usage text all walk that table, so a new row reaches all of
 * them. Both input paths store plain text without judging numbers; CheckSettings does that as a
 * separate step on a filled Settings.
 */
#include "settings.h"

#include <orvane/ini_file.h>

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace digestgen {
namespace {

using S = Settings;
// Row order is the order of the written INI entries, of the usage lines and of the search for a
// missing option. A nullopt default makes the option mandatory on the command line, while the last
// flag decides only whether the INI file must hold the key. The two are independent: f_port may be
// left off the command line but not out of the file.
constexpr std::array<SettingKey, 13> kKeys = {{
    {"f_server", &S::f_server, "--FS", "Orvane Server IPv4 Address", "127.0.0.1", true},
    {"f_port", &S::f_port, "--FP", "Orvane Server Service Port", "7443", true},
    {"f_user", &S::f_user, "--FU", "Orvane Server Username", "admin", true},
    {"f_password", &S::f_password, "--FA", "Orvane Server Password", std::nullopt, true},
    {"db_server", &S::db_server, "--DB", "Clickhouse Server IPv4 Address", "127.0.0.1", true},
    {"days", &S::days, "--DA", "Create report for the last x days", "7", true},
    {"lang", &S::lang, "--LA", "Create report in EN (English) or IT (Italian)", "EN", true},
    {"dirname", &S::dirname, "--DI", "Create report in the specified absolute path", std::nullopt,
     true},
    {"db_user", &S::db_user, "--DBU", "Clickhouse Server User", "orvane", true},
    {"db_password", &S::db_password, "--DBP", "Clickhouse Server Password", std::nullopt, true},
    {"f_cafile", &S::f_cafile, "--FC",
     "Trust anchor: PEM file of the CA or the pinned Orvane server certificate", "", false},
    {"db_port", &S::db_port, "--DBPORT", "Clickhouse Server HTTP Port", "8123", false},
    {"banner", &S::banner, "--BT", "Banner text of the report pages, | between paragraphs",
     kDefaultBanner, false},
}};

constexpr std::string_view kPromptArgument = "-W";
bool IsPassword(const SettingKey& key) {
    return key.member == &S::f_password || key.member == &S::db_password;
}

// Accepts text only if the number uses up all of it and lies in low..high, both included. "7d"
// stops from_chars before the end and fails, as do "", " 7" and "+7"; "-1" parses but falls below
// a low of 0.
std::optional<long> WholeNumber(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::span<const SettingKey> SettingKeys() {
    return kKeys;
}

// Gives nullopt both when the section can't be had and when a required key is absent, so a caller
// never sees a half-filled result.
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path) {
    const auto section = orvane::ReadIniSection(path, "main");
    if (!section) {
        return std::nullopt;
    }
    Settings settings;
    for (const SettingKey& key : kKeys) {
        const std::string* value = section->Find(key.key);
        if (value == nullptr) {
            if (key.required_in_file) {
                return std::nullopt;
            }
            // An absent optional key keeps the value Settings was constructed with; the table's
            // option default is not applied here.
            continue;
        }
        settings.*key.member = *value;
    }
    return settings;
}

std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const Settings& settings) {
    std::vector<orvane::IniEntry> entries;
    for (const SettingKey& key : kKeys) {
        entries.push_back({key.key, settings.*key.member});
    }
    return orvane::WriteIniFile(path, "main", entries);
}

ParsedOptions ParseOptions(std::span<const std::string_view> args, const PasswordPrompt& prompt) {
    Settings settings;
    std::array<bool, kKeys.size()> given{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            return HelpRequested{};
        }
        std::optional<std::string_view> value;
        // Splits at the first '=' only, so "--DBP=a=b" yields the value "a=b", and "--FC=" yields
        // an empty value rather than taking the next argument.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        std::size_t k = 0;
        while (k < kKeys.size() && kKeys[k].option != arg) {
            ++k;
        }
        if (k == kKeys.size()) {
            return UsageError{"no such option: " + std::string(args[i])};
        }
        if (!value) {
            if (i + 1 == args.size()) {
                return UsageError{std::string(arg) + " option requires an argument"};
            }
            // Advancing i consumes the value, so it is not read as an option: in "--FU -h" the
            // user name becomes "-h".
            value = args[++i];
        }
        std::string text(*value);
        // Only the two password options treat -W as a request to prompt; elsewhere it is ordinary
        // text. An empty prompt function ends in the same error as a prompt that returns nothing.
        if (IsPassword(kKeys[k]) && text == kPromptArgument) {
            auto typed = prompt ? prompt(std::string(kKeys[k].help) + ": ") : std::nullopt;
            if (!typed) {
                return UsageError{"no password was typed for " + std::string(arg)};
            }
            text = std::move(*typed);
        }
        // The values go into the INI file, where a line break could add keys of its own.
        if (const auto problem = orvane::IniValueProblem(text)) {
            return UsageError{"the value of " + std::string(arg) + " " + *problem};
        }
        // A repeated option overwrites the earlier value, so the last one wins.
        settings.*kKeys[k].member = std::move(text);
        given[k] = true;
    }
    // Defaults depend on whether an option was given, not on its text, so an explicitly empty
    // value stays empty.
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (given[k]) {
            continue;
        }
        if (!kKeys[k].option_default) {
            return UsageError{"option " + std::string(kKeys[k].option) + " (" +
                              std::string(kKeys[k].help) + ") must be given"};
        }
        settings.*kKeys[k].member = std::string(*kKeys[k].option_default);
    }
    return settings;
}

void PrintUsage(std::ostream& out) {
    out << "Usage: digestgen: [options]\n\nOptions:\n  -h, --help            show this help "
           "message and exit\n";
    for (const SettingKey& key : kKeys) {
        out << "  " << key.option << '=' << key.option.substr(2);
        // Pads so that help texts line up: "  --FS=FS" is 9 characters plus 12 spaces, "
        // --DBPORT=DBPORT" is 17 plus 4, both 21. An option of ten or more characters would still
        // get one space.
        out << std::string(key.option.size() * 2 < 20 ? 20 - key.option.size() * 2 : 1, ' ');
        out << key.help << '\n';
    }
    out << "Give " << kPromptArgument << " as a password to be asked for it without echo.\n";
}

// Returns the first problem found, or nullopt when both ports and the day count are in range.
std::optional<std::string> CheckSettings(const Settings& settings) {
    if (!WholeNumber(settings.f_port, 1, 65535)) {
        return "f_port is not a port number: " + settings.f_port;
    }
    if (!WholeNumber(settings.db_port, 1, 65535)) {
        return "db_port is not a port number: " + settings.db_port;
    }
    // Up to about 68 years back: a window that the time arithmetic always holds.
    if (!WholeNumber(settings.days, 0, 25000)) {
        return "days is not a whole number of days: " + settings.days;
    }
    return std::nullopt;
}

// The match is case-sensitive and may sit anywhere in the text; a value without "IT", such as
// "it", counts as not Italian.
bool Italian(const Settings& settings) {
    return settings.lang.find("IT") != std::string::npos;
}

}  // namespace digestgen
