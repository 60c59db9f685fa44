#include "pump.h"

#include <algorithm>
#include <set>
#include <thread>

#include "clickhouse_cluster.h"
#include "console.h"
#include "search_store.h"
#include "syslog_store.h"

namespace pumper {
namespace fs = std::filesystem;

std::optional<std::vector<std::unique_ptr<Store>>> ConnectStores(const Settings& settings,
                                                                 std::ostream& out,
                                                                 const StoreOptions& options) {
    std::unique_ptr<Store> clickhouse, mariadb, search, syslog, kafka;
    const bool cluster = !settings.ch_cluster.empty() || !settings.ch_shards.empty();
    if (IsEnabledHost(settings.ch_server) &&
        !(clickhouse = cluster ? ConnectClickHouseCluster(settings, out, options.clickhouse)
                               : ConnectClickHouse(settings, out, options.clickhouse))) {
        return std::nullopt;
    }
    if (IsEnabledHost(settings.my_server) &&
        !(mariadb = ConnectMariaDb(settings, out, options.mariadb))) {
        return std::nullopt;
    }
    if (IsEnabledHost(settings.elk_server) && !(search = ConnectSearch(settings, out))) {
        return std::nullopt;
    }
    if (IsEnabledHost(settings.s_server) && !(syslog = ConnectSyslog(settings, out))) {
        return std::nullopt;
    }
    if (IsEnabledHost(settings.k_server) && !(kafka = ConnectKafka(settings, out, options.kafka))) {
        return std::nullopt;
    }
    std::vector<std::unique_ptr<Store>> stores;
    for (auto* store : {&clickhouse, &mariadb, &search, &kafka, &syslog}) {
        if (*store) {
            stores.push_back(std::move(*store));
        }
    }
    return stores;
}

std::vector<std::string> ListBricks(std::string_view datapath) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::directory_iterator it(datapath, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || !name.ends_with(".csv") || !it->is_regular_file(ec)) {
            continue;
        }
        std::string path(datapath);
        if (!path.ends_with('/')) {
            path += '/';
        }
        paths.push_back(path + name);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

Pump::Pump(std::string datapath, bool removal, std::vector<std::unique_ptr<Store>> stores,
           std::ostream& out, std::function<bool()> stopRequested)
    : datapath_(std::move(datapath)),
      removal_(removal),
      stores_(std::move(stores)),
      out_(out),
      stopRequested_(std::move(stopRequested)) {}

std::optional<LoadResult> Pump::HandOver(BrickKind kind, const fs::path& path, BrickState& state) {
    bool complete = true;
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        if (!stores_[i]->Takes(kind) || state.loaded[i]) {
            continue;
        }
        switch (stores_[i]->Load(kind, path)) {
            case LoadResult::Loaded:
                state.loaded[i] = true;
                break;
            case LoadResult::Failed:
                complete = false;  // this store tries again on a later pass
                break;
            case LoadResult::Unreadable:
                state.setAside = true;
                Say(out_, "Brick cannot be read, set aside until it changes: " + path.string());
                return std::nullopt;
            case LoadResult::Removed:
                return LoadResult::Removed;
            case LoadResult::Fatal:
                return LoadResult::Fatal;
        }
    }
    state.complete = complete;
    return std::nullopt;
}

std::optional<int> Pump::ScanPass(fs::file_time_type now) {
    std::set<std::string> listed;
    for (const std::string& path : ListBricks(datapath_)) {
        if (stopRequested_ && stopRequested_()) {
            break;
        }
        std::error_code ec;
        const auto modified = fs::last_write_time(path, ec);
        const auto size = ec ? 0 : fs::file_size(path, ec);
        if (ec) {
            continue;  // vanished
        }
        listed.insert(path);
        if (now - modified <= kBrickAge) {
            continue;
        }
        BrickState& state = bricks_[path];
        if (state.size != size || state.modified != modified || state.loaded.empty()) {
            state = BrickState{size, modified, std::vector<bool>(stores_.size()), false, false};
        }
        if (state.setAside) {
            continue;
        }
        if (const auto kind = KindOfPath(path)) {
            if (!state.complete) {
                const auto result = HandOver(*kind, path, state);
                if (result == LoadResult::Fatal) {
                    return 2;
                }
                if (result == LoadResult::Removed) {
                    bricks_.erase(path);
                    listed.erase(path);
                    continue;
                }
            }
        } else {
            state.complete = true;  // no store takes it
        }
        if (removal_ && state.complete) {
            RemoveBrick(out_, path);
        }
    }
    std::erase_if(bricks_, [&listed](const auto& entry) { return !listed.contains(entry.first); });
    return std::nullopt;
}

int RunPumper(std::span<const std::string_view> args, const RunContext& context) {
    std::ostream& out = context.out;
    Settings settings;
    if (auto fromFile = ReadSettingsFile(context.settingsFile)) {
        settings = std::move(*fromFile);
    } else {
        ParsedOptions parsed = ParseOptions(args);
        if (parsed.help) {
            out << UsageText(context.program);
            return 0;
        }
        if (!parsed.error.empty()) {
            context.err << UsageText(context.program) << '\n'
                        << context.program << ": error: " << parsed.error << '\n';
            return 1;
        }
        settings = std::move(parsed.settings);
        if (AnyStoreEnabled(settings)) {
            if (auto why = WriteSettingsFile(context.settingsFile, settings)) {
                context.err << "Cannot write " << context.settingsFile.string() << ": " << *why
                            << '\n';
            }
        }
    }
    if (!AnyStoreEnabled(settings)) {
        SayPlain(out, "No output chosen. Quitting.");
        return 2;
    }
    auto stores = ConnectStores(settings, out, context.stores);
    if (!stores) {
        return 2;
    }
    Say(out, "Orvane Pumper process monitoring for flow bricks & notifications at: " +
                 settings.datapath);
    Pump pump(settings.datapath, RemovalOn(settings), std::move(*stores), out,
              context.stopRequested);
    constexpr std::chrono::milliseconds kSlice{50};
    for (std::size_t pass = 0; context.maxPasses == 0 || pass < context.maxPasses; ++pass) {
        if (const auto status = pump.ScanPass(fs::file_time_type::clock::now())) {
            return *status;
        }
        if (context.stopRequested()) {
            return 0;
        }
        Say(out,
            "Orvane Pumper process waiting for data bricks to appear at: " + settings.datapath);
        for (auto waited = std::chrono::milliseconds{0}; waited < context.pause; waited += kSlice) {
            if (context.stopRequested()) {
                return 0;
            }
            std::this_thread::sleep_for(std::min(kSlice, context.pause - waited));
        }
    }
    return 0;
}

}  // namespace pumper
