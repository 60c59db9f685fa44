// The pump's settings: "pumper.ini" or the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pumper {

struct Settings {
    std::string ch_server, ch_port = "8123", ch_user, ch_password;
    std::string my_server, my_port = "3306", my_user, my_password;
    std::string elk_server, elk_port = "9200", elk_user, elk_password, elk_opensearch = "False";
    std::string k_server, k_port = "9092", k_user, k_password;
    std::string i_server, i_port = "8086", i_user, i_password;
    std::string s_server, s_port = "514";
    std::string datapath, nodelete;
    // Trust anchor for Elasticsearch/OpenSearch; optional in the file.
    std::string elk_cafile;
    // Loopback port of the metrics in the Prometheus text format; optional, empty or 0: none.
    std::string metrics_port;
};

struct SettingKey {
    std::string_view key;
    std::string Settings::*member;
    std::string_view longOption;   // empty: settable only in the file
    std::string_view shortOption;  // e.g. "-n"
    std::string_view help;
    bool required;  // a file without it is incomplete
};

// Every key in the order it is written to "pumper.ini".
std::span<const SettingKey> SettingKeys();

// The settings of the file when it holds every required key of section "main".
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path);

// Replaces the file; it is created readable and writable by its owner only, never exposed
// with wider rights. Returns the reason on failure.
std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const Settings& settings);

struct ParsedOptions {
    Settings settings;
    bool help = false;
    std::string error;  // non-empty: usage error
};

ParsedOptions ParseOptions(std::span<const std::string_view> args);
std::string UsageText(std::string_view program);

// Each enabled store gets its own section of the settings; nothing when it is not enabled.
struct HostSection {
    std::string server, port;
    std::string HostPort() const { return server + ":" + port; }
};
struct ClickHouseSection : HostSection {
    std::string user, password;
};
struct MariaDbSection : HostSection {
    std::string user, password;
};
struct SearchSection : HostSection {
    std::string user, password, opensearch, cafile;
};
std::optional<ClickHouseSection> ClickHouseSectionOf(const Settings& settings);
std::optional<MariaDbSection> MariaDbSectionOf(const Settings& settings);
std::optional<SearchSection> SearchSectionOf(const Settings& settings);
std::optional<HostSection> KafkaSectionOf(const Settings& settings);
std::optional<HostSection> SyslogSectionOf(const Settings& settings);

// A store is enabled when its host setting is longer than one character.
bool IsEnabledHost(std::string_view host);
bool AnyStoreEnabled(const Settings& settings);
// Whether an enabled store takes bricks at all: an InfluxDB store takes none.
bool AnyStoreTakesBricks(const Settings& settings);
bool RemovalOn(const Settings& settings);

}  // namespace pumper
