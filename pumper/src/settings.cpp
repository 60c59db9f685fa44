/*
 * Turns the flat Settings into and out of "pumper.ini", fills it from command line arguments, and
 * cuts it into one section per store. A single table, kKeys, ties each key to its Settings member,
 * option names and help text; reading, writing, option parsing and the usage text walk it, so they
 * agree on the keys. The section functions come after either source and give nothing for a store
 * whose host setting is too short to count. Values stay text throughout: ports and flags are not
 * checked here.
 */
#include "settings.h"

#include <orvane/ini_file.h>

#include <algorithm>
#include <vector>

namespace pumper {
namespace {

using S = Settings;
// The order of the rows is the order of the keys in the written file. A row with an empty long
// option can be set only in the file, since ParseOptions and UsageText pass over it. The last
// column decides whether ReadSettingsFile refuses a file that lacks the key.
const SettingKey kKeys[] = {
    {"ch_server", &S::ch_server, "--CHS", "", "ClickHouse Server IPv4 Address", true},
    {"ch_port", &S::ch_port, "--CHP", "", "ClickHouse Server Service Port", true},
    {"ch_user", &S::ch_user, "--CHU", "", "ClickHouse Server Username", true},
    {"ch_password", &S::ch_password, "--CHA", "", "ClickHouse Server Password", true},
    {"my_server", &S::my_server, "--MYHS", "", "MySQL/MariaDB Server IPv4 Address", true},
    {"my_port", &S::my_port, "--MYHP", "", "MySQL/MariaDB Service Port", true},
    {"my_user", &S::my_user, "--MYHU", "", "MySQL/MariaDB Server Username", true},
    {"my_password", &S::my_password, "--MYHA", "", "MySQL/MariaDB Server Password", true},
    {"elk_server", &S::elk_server, "--ELKHS", "", "Elastisearch Server IPv4 Address", true},
    {"elk_port", &S::elk_port, "--ELKHP", "", "Elastisearch Service Port", true},
    {"elk_user", &S::elk_user, "--ELKU", "", "Elastisearch Server Username", true},
    {"elk_password", &S::elk_password, "--ELKA", "", "Elastisearch Server Password", true},
    {"elk_opensearch", &S::elk_opensearch, "--ELKO", "", "Use OpenDistro for Elasticsearch", true},
    {"k_server", &S::k_server, "", "", "", true},
    {"k_port", &S::k_port, "", "", "", true},
    {"k_user", &S::k_user, "", "", "", true},
    {"k_password", &S::k_password, "", "", "", true},
    {"i_server", &S::i_server, "", "", "", true},
    {"i_port", &S::i_port, "", "", "", true},
    {"i_user", &S::i_user, "", "", "", true},
    {"i_password", &S::i_password, "", "", "", true},
    {"s_server", &S::s_server, "--SS", "", "Syslog Server IPv4 Address", true},
    {"s_port", &S::s_port, "--SP", "", "Syslog Service Port", true},
    {"datapath", &S::datapath, "--DP", "", "Directory containing data bricks", true},
    {"nodelete", &S::nodelete, "--nodelete", "-n", "Don't delete data bricks", true},
    {"elk_cafile", &S::elk_cafile, "--ELKCA", "",
     "Elasticsearch/OpenSearch CA or pinned certificate file (PEM)", false},
    {"metrics_port", &S::metrics_port, "", "", "", false},
};

}  // namespace

std::span<const SettingKey> SettingKeys() {
    return kKeys;
}

// A file with a line that is not understood is not used.
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path) {
    const auto section = orvane::ReadIniSection(path, "main");
    if (!section || section->malformed) {
        return std::nullopt;
    }
    // Starts from the defaults of the struct, so an optional key missing from the file keeps its
    // default, while a key that is found replaces it.
    Settings settings;
    for (const SettingKey& key : kKeys) {
        const std::string* value = section->Find(key.key);
        if (value == nullptr) {
            // One missing required key rejects the whole file, even when it belongs to a store
            // that is not enabled.
            if (key.required) {
                return std::nullopt;
            }
            continue;
        }
        settings.*key.member = *value;
    }
    return settings;
}

std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const Settings& settings) {
    std::vector<orvane::IniEntry> entries;
    // Writes every row, including optional keys and those of stores that are not enabled, so the
    // file holds all the keys ReadSettingsFile requires.
    for (const SettingKey& key : kKeys) {
        entries.push_back({key.key, settings.*key.member});
    }
    return orvane::WriteIniFile(path, "main", entries);
}

// Accepts "--CHP=9000", "--CHP 9000", "-nYes" and "-n Yes"; a repeated option keeps its last
// value. The first usage error ends the parse and leaves the settings read so far in the result,
// so callers must look at error first. Help does not end it: a wrong option after "-h" still sets
// error.
ParsedOptions ParseOptions(std::span<const std::string_view> args) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (arg.starts_with("--")) {
            // Only the first "=" splits, so "--CHA=a=b" gives the value "a=b". "--CHA=" gives an
            // empty value, which counts as given and does not take the next argument.
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        } else if (arg.starts_with("-") && arg.size() > 2) {
            // A short option is exactly two characters and the rest is its value as it stands:
            // "-nYes" becomes "-n" and "Yes".
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        const SettingKey* match = nullptr;
        for (const SettingKey& key : kKeys) {
            if (!key.longOption.empty() && (name == key.longOption || name == key.shortOption)) {
                match = &key;
            }
        }
        const bool askForPassword = name == "-a" || name == "--askforpassword";
        if (match == nullptr && !askForPassword) {
            parsed.error = "no such option: " + std::string(name);
            return parsed;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(name) + " option requires 1 argument";
                return parsed;
            }
            // The next argument is taken whatever it looks like, so a password may begin with "-".
            // Advancing i keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (match != nullptr) {
            parsed.settings.*match->member = std::string(*value);
        }
    }
    return parsed;
}

std::string UsageText(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + ": [options]\n\nOptions:\n";
    const auto line = [&text](std::string names, std::string_view help) {
        // Pads the names to 34 characters so the help texts line up; names longer than 32 still
        // get two blanks before their help.
        names.resize(std::max<std::size_t>(names.size() + 2, 34), ' ');
        text.append("  ").append(names).append(help).append("\n");
    };
    line("-h, --help", "show this help message and exit");
    for (const SettingKey& key : kKeys) {
        if (key.longOption.empty()) {
            continue;
        }
        std::string names = key.shortOption.empty() ? "" : std::string(key.shortOption) + " X, ";
        names += std::string(key.longOption) + "=X";
        line(names, key.help);
    }
    line("-a X, --askforpassword=X", "Ask passwords interactively.");
    return text;
}

bool IsEnabledHost(std::string_view host) {
    // Counts characters, not bytes: "é" is the bytes C3 A9, of which only C3 is counted, so it is
    // one character and leaves the store disabled, as "" and "-" do. "db" counts two and enables
    // it.
    std::size_t characters = 0;
    for (const char c : host) {
        // UTF-8 continuation bytes do not start a character
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++characters;
        }
    }
    return characters > 1;
}

// Looks at i_server too, which AnyStoreTakesBricks does not: with only that host set, this returns
// true and the other false.
bool AnyStoreEnabled(const Settings& s) {
    for (const std::string* host :
         {&s.ch_server, &s.my_server, &s.elk_server, &s.k_server, &s.i_server, &s.s_server}) {
        if (IsEnabledHost(*host)) {
            return true;
        }
    }
    return false;
}

bool AnyStoreTakesBricks(const Settings& s) {
    // Each section is built only to see whether it exists, so this answer follows the same host
    // rule as the sections themselves.
    return ClickHouseSectionOf(s) || MariaDbSectionOf(s) || SearchSectionOf(s) ||
           KafkaSectionOf(s) || SyslogSectionOf(s);
}

// Like the other section functions, depends on the host alone; an empty user or password is passed
// on as it is.
std::optional<ClickHouseSection> ClickHouseSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.ch_server)) {
        return std::nullopt;
    }
    return ClickHouseSection{{s.ch_server, s.ch_port}, s.ch_user, s.ch_password};
}

std::optional<MariaDbSection> MariaDbSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.my_server)) {
        return std::nullopt;
    }
    return MariaDbSection{{s.my_server, s.my_port}, s.my_user, s.my_password};
}

std::optional<SearchSection> SearchSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.elk_server)) {
        return std::nullopt;
    }
    // The inner braces fill the HostSection base. The opensearch flag and the certificate path go
    // on as the text of the settings, the path empty when none was set.
    return SearchSection{
        {s.elk_server, s.elk_port}, s.elk_user, s.elk_password, s.elk_opensearch, s.elk_cafile};
}

std::optional<HostSection> KafkaSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.k_server)) {
        return std::nullopt;
    }
    return HostSection{s.k_server, s.k_port};
}

std::optional<HostSection> SyslogSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.s_server)) {
        return std::nullopt;
    }
    return HostSection{s.s_server, s.s_port};
}

// Looks for "Yes" anywhere in the value, with its case: "Yes" turns removal off, while "yes",
// "True" or the empty default leave it on.
bool RemovalOn(const Settings& settings) {
    return settings.nodelete.find("Yes") == std::string::npos;
}

}  // namespace pumper
