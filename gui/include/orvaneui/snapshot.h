// Network snapshots: a ZIP archive of the datasets as the server sent them,
// the last-refresh record and CSV exports for use outside the client.
#pragma once

#include <orvaneui/datasets.h>

#include <QDateTime>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct zip;  // libzip's archive handle

namespace orvaneui {

// A JSON member and the dataset it holds, in the order the loader reads them.
struct SnapshotMember {
    std::string_view file;
    orvanenet::Reply Datasets::*dataset;
    // The loading status text while this member is read; empty: keep the last.
    std::string_view status;
};
std::span<const SnapshotMember> SnapshotMembers();
// The JSON members in the order a save writes them.
std::span<const std::string_view> SnapshotSaveOrder();

inline constexpr std::string_view kLastRefreshMember = "lastrefresh.json";

// "orvane-netsnap-" + server + "-d-M-yyyy_H-m-s.zip", no leading zeros.
QString ProposedSnapshotName(const QString& server, const QDateTime& when);

// Shows one message (a modal dialog in the window, collected in tests).
using SnapshotReport = std::function<void(const QString&)>;

// Writes every export and member into a fresh owner-only work folder under
// `temp_root`, packs them into `archive` and removes the folder on every
// path. A file that cannot be written is reported and left out. False when
// no archive was made.
bool WriteSnapshotArchive(const Datasets& datasets, const LastRefresh& refresh,
                          const std::filesystem::path& archive, const SnapshotReport& report,
                          const std::filesystem::path& temp_root);

// A snapshot archive opened for reading.
class SnapshotArchive {
  public:
    // nullopt when the file is not a ZIP archive.
    static std::optional<SnapshotArchive> Open(const std::filesystem::path& path);

    // The member's bytes; nullopt when there is no such member or it cannot be read.
    std::optional<std::string> Read(std::string_view member) const;

  private:
    using Handle = std::unique_ptr<::zip, void (*)(::zip*)>;
    explicit SnapshotArchive(Handle handle) : zip_(std::move(handle)) {}
    Handle zip_;
};

// A member's dataset: the empty text "" is the empty result; nullopt when
// the member is not JSON.
std::optional<orvanenet::Reply> ParseSnapshotMember(std::string_view text);
// The five values of "lastrefresh.json", by position; nullopt when malformed.
std::optional<LastRefresh> ParseLastRefresh(std::string_view text);

}  // namespace orvaneui
