#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace pumper {
namespace {

using S = Settings;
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
    {"ch_cluster", &S::ch_cluster, "--CHC", "",
     "ClickHouse cluster name (remote_servers) of the Distributed tables", false},
    {"ch_shards", &S::ch_shards, "--CHSH", "",
     "ClickHouse shards as host:port,host:port (HTTP); each brick goes whole to one", false},
};

constexpr std::string_view kSection = "main";

std::string_view TrimmedView(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

// The keys of section "main" of an INI text; nothing when a line is neither a section, a
// comment, a key with "=" or ":", nor the indented continuation of a value. Values are taken
// whole: a ";" or "#" inside a value is part of it, and lines have no length limit, so every
// file the pump writes reads back as written.
std::optional<std::map<std::string, std::string>> ParseMainSection(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::map<std::string, std::string> values;
    std::string section;
    std::string* continued = nullptr;  // the value an indented line continues
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        const std::string_view content = TrimmedView(line);
        if (content.empty()) {
            continued = nullptr;
            continue;
        }
        if (content.front() == '#' || content.front() == ';') {
            continue;
        }
        if (continued != nullptr && (line.front() == ' ' || line.front() == '\t')) {
            continued->append("\n").append(content);
            continue;
        }
        continued = nullptr;
        if (content.front() == '[') {
            if (content.back() != ']') {
                return std::nullopt;
            }
            section = Lowered(TrimmedView(content.substr(1, content.size() - 2)));
            continue;
        }
        const auto delimiter = content.find_first_of("=:");
        if (delimiter == 0 || delimiter == std::string_view::npos) {
            return std::nullopt;
        }
        if (section != kSection) {
            continue;
        }
        std::string& value = values[Lowered(TrimmedView(content.substr(0, delimiter)))];
        value = TrimmedView(content.substr(delimiter + 1));
        continued = &value;
    }
    return values;
}

bool ContainsLineBreak(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::span<const SettingKey> SettingKeys() {
    return kKeys;
}

std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf())) {
        return std::nullopt;
    }
    const auto values = ParseMainSection(text.view());
    if (!values) {
        return std::nullopt;
    }
    Settings settings;
    for (const SettingKey& key : kKeys) {
        const auto found = values->find(std::string(key.key));
        if (found == values->end()) {
            if (key.required) {
                return std::nullopt;
            }
            continue;
        }
        settings.*key.member = found->second;
    }
    return settings;
}

std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const Settings& settings) {
    std::string text = "[main]\n";
    for (const SettingKey& key : kKeys) {
        const std::string& value = settings.*key.member;
        if (ContainsLineBreak(value)) {
            return "the value of " + std::string(key.key) + " holds a line break";
        }
        text.append(key.key).append(" = ").append(value).append("\n");
    }
    text.append("\n");

    // Written beside the target and renamed over it, so the file is never seen half written and
    // never exists with wider rights than its owner's.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written && closed ? errno : savedErrno);
        ::unlink(temporary.c_str());
        return why;
    }
    return std::nullopt;
}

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
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        } else if (arg.starts_with("-") && arg.size() > 2) {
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
    std::size_t characters = 0;
    for (const char c : host) {
        // UTF-8 continuation bytes do not start a character
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++characters;
        }
    }
    return characters > 1;
}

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
    return ClickHouseSectionOf(s) || MariaDbSectionOf(s) || SearchSectionOf(s) ||
           KafkaSectionOf(s) || SyslogSectionOf(s);
}

std::optional<ClickHouseSection> ClickHouseSectionOf(const Settings& s) {
    if (!IsEnabledHost(s.ch_server)) {
        return std::nullopt;
    }
    return ClickHouseSection{
        {s.ch_server, s.ch_port}, s.ch_user, s.ch_password, s.ch_cluster, s.ch_shards};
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

bool RemovalOn(const Settings& settings) {
    return settings.nodelete.find("Yes") == std::string::npos;
}

}  // namespace pumper
