/*
 * Moves ".csv" bricks from the spool directory into the enabled stores and keeps a journal of
 * which store has loaded or refused which brick, so that later passes and later runs offer a brick
 * just to the stores still lacking it. RunPumper settles the configuration, starts metrics,
 * connects the stores and then repeats ScanPass with a pause between passes. A pass lists the
 * directory, gets a journal entry from Entry, gives due bricks to HandOver and removes those that
 * have been loaded everywhere they belong. Journal writes come before the steps that rely on them,
 * and results leave as PumpEvents through the observer.
 */
#include "pump.h"

#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "console.h"
#include "metrics.h"
#include "search_store.h"
#include "syslog_store.h"

namespace pumper {
namespace fs = std::filesystem;

std::optional<std::vector<std::unique_ptr<Store>>> ConnectStores(
    const Settings& settings, std::ostream& out, const StoreOptions& options,
    std::function<bool()> stopRequested) {
    // The callback is moved into the context, so the parameter must not be used below this line.
    const StoreContext context{out, std::move(stopRequested), options.stallSeconds,
                               options.connectSeconds};
    std::unique_ptr<Store> clickhouse, mariadb, search, syslog, kafka;
    // A missing section leaves the pointer null and the next store is tried. A section that is
    // present but cannot be connected ends the function, and the unique_ptrs destroy the stores
    // connected so far.
    if (const auto section = ClickHouseSectionOf(settings);
        section && !(clickhouse = ConnectClickHouse(*section, context, options.clickhouse))) {
        return std::nullopt;
    }
    if (const auto section = MariaDbSectionOf(settings);
        section && !(mariadb = ConnectMariaDb(*section, context, options.mariadb))) {
        return std::nullopt;
    }
    if (const auto section = SearchSectionOf(settings);
        section && !(search = ConnectSearch(*section, context))) {
        return std::nullopt;
    }
    if (const auto section = SyslogSectionOf(settings);
        section && !(syslog = ConnectSyslog(*section, out))) {
        return std::nullopt;
    }
    if (const auto section = KafkaSectionOf(settings);
        section && !(kafka = ConnectKafka(*section, out, options.kafka))) {
        return std::nullopt;
    }
    std::vector<std::unique_ptr<Store>> stores;
    // The list holds addresses because the elements of an initializer list are const and a
    // unique_ptr cannot be moved out of them. A null pointer here means a store that is not
    // enabled.
    for (auto* store : {&clickhouse, &mariadb, &search, &kafka, &syslog}) {
        if (*store) {
            stores.push_back(std::move(*store));
        }
    }
    return stores;
}

std::vector<std::string> ListBricks(std::string_view datapath, std::vector<std::string>* skipped) {
    std::vector<std::string> paths;
    std::error_code ec;
    // With the error code a directory that cannot be opened gives an empty list instead of an
    // exception, and an error midway ends the listing. The checks in the body reuse ec, but
    // increment overwrites it before the condition reads it.
    for (fs::directory_iterator it(datapath, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // These names are passed over without an entry in `skipped`: ".a.csv" is ignored despite
        // its ending.
        if (name.starts_with('.') || !name.ends_with(".csv")) {
            continue;
        }
        std::string path(datapath);
        if (!path.ends_with('/')) {
            path += '/';
        }
        path += name;
        // The entry itself, not what a link points to.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            if (skipped != nullptr) {
                skipped->push_back(path);
            }
            continue;
        }
        paths.push_back(path);
    }
    // Directory order is unspecified. Sorting makes the hand-over order repeatable; in byte order
    // "10.csv" comes before "9.csv".
    std::sort(paths.begin(), paths.end());
    return paths;
}

namespace {

// Stable for a brick's name and content, whatever the store: 32 hexadecimal digits.
std::string BrickId(std::string_view name, std::string_view digest) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string input(name);
    // The zero byte cannot occur in a file name, so it marks where the name ends: "ab" with digest
    // "c" and "a" with digest "bc" hash differently.
    input.push_back('\0');
    input.append(digest);
    EVP_Digest(input.data(), input.size(), hash, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    // Half of the 32-byte SHA-256 is used, two digits a byte: 0x3f becomes "3f".
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        id += kHex[hash[i] >> 4];
        id += kHex[hash[i] & 15];
    }
    return id;
}

// Counts from the file clock's own epoch, which need not be 1970. The result serves Entry's
// equality check, not as a calendar time.
std::int64_t Nanoseconds(fs::file_time_type time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

// The initializers read the members datapath_ and stores_, since the parameters are already moved
// from. This relies on both being declared before backoff_ and journal_.
Pump::Pump(std::string datapath, std::vector<std::unique_ptr<Store>> stores, std::ostream& out,
           PumpOptions options)
    : datapath_(std::move(datapath)),
      stores_(std::move(stores)),
      backoff_(stores_.size()),
      out_(out),
      options_(std::move(options)),
      journal_(datapath_) {
    if (const auto why = journal_.Read()) {
        // Kept aside rather than overwritten: it may still tell an operator what was loaded.
        Say(out_, "Cannot read the journal " + (fs::path(datapath_) / Journal::kFileName).string() +
                      " (" + *why + "); it is kept as " + Journal::kFileName + ".damaged");
        std::error_code ec;
        fs::rename(fs::path(datapath_) / Journal::kFileName,
                   fs::path(datapath_) / (std::string(Journal::kFileName) + ".damaged"), ec);
        // Whatever was read before the error is dropped too, so the bricks count as new and are
        // offered to the stores again.
        journal_.entries.clear();
    }
    // A run that ended between recording a load and settling it left the store's marker behind.
    for (const auto& [name, entry] : journal_.entries) {
        const auto kind = KindOfPath((fs::path(datapath_) / name).string());
        for (const auto& store : stores_) {
            const auto mark = entry.stores.find(std::string(store->Name()));
            if (kind && mark != entry.stores.end() && mark->second == StoreMark::Loaded) {
                // A Loaded mark does not tell whether Settled has run, so the call is repeated at
                // each start for the loads still in the journal. The id is rebuilt from the name
                // and the stored digest and equals the one given to Load.
                store->Settled(
                    BrickJob{*kind, fs::path(datapath_) / name, BrickId(name, entry.digest)});
            }
        }
    }
}

void Pump::Record(const PumpEvent& event) const {
    if (options_.observer) {
        options_.observer(event);
    }
}

// A lasting failure is reported once; a successful write rearms the message. HandOver also reads
// journalFailing_ to decide whether a load may be settled.
void Pump::SaveJournal() {
    if (const auto why = journal_.Write()) {
        if (!journalFailing_) {
            Say(out_, "Cannot write the journal in " + datapath_ + ": " + *why);
        }
        journalFailing_ = true;
        return;
    }
    journalFailing_ = false;
}

JournalEntry* Pump::Entry(const std::string& name, const fs::path& path, BrickKind kind,
                          std::uintmax_t size, std::int64_t modified) {
    auto found = journal_.entries.find(name);
    // Same size and modification time count as unchanged, which spares reading the brick again on
    // each pass.
    if (found != journal_.entries.end() && found->second.size == size &&
        found->second.modified == modified) {
        return &found->second;
    }
    JournalEntry entry;
    entry.size = size;
    entry.modified = modified;
    if (size != 0) {
        const BrickExamination examination = ExamineBrick(kind, path, options_.stopRequested);
        if (examination.interrupted) {
            // The journal is untouched at this point, so an interrupted examination is simply done
            // again later.
            return nullptr;
        }
        entry.digest = examination.digest;
        entry.rows = examination.rows;
        entry.unreadable = examination.error;
        // Touched but not changed: what the stores hold stays true.
        if (found != journal_.entries.end() && !entry.digest.empty() &&
            found->second.digest == entry.digest) {
            entry.stores = std::move(found->second.stores);
        }
    }
    JournalEntry& stored = journal_.entries[name] = std::move(entry);
    // A changed brick may be reported afresh.
    reported_.erase(name);
    SaveJournal();
    // The pointer survives changes to other entries, since std::map nodes do not move, but not the
    // erasure of this name.
    return &stored;
}

// Works through the stores independently: a transient failure or a refusal by one does not keep
// the brick from the next. Unreadable, Empty and Interrupted end the loop. After false the entry
// no longer exists; true says nothing about success, which the caller reads from the marks.
bool Pump::HandOver(BrickKind kind, const fs::path& path, JournalEntry& entry) {
    const std::string name = path.filename().string();
    const BrickJob job{kind, path, BrickId(name, entry.digest), entry.rows};
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        Store& store = *stores_[i];
        // A mark of either sort excludes the store, so a refused brick is not tried there again.
        if (!store.Takes(kind) || entry.stores.contains(std::string(store.Name()))) {
            continue;
        }
        // The rest belongs to the store, not the brick: later bricks of the same pass skip it as
        // well.
        if (std::chrono::steady_clock::now() < backoff_[i].until) {
            continue;  // resting after a transient failure
        }
        if (options_.stopRequested && options_.stopRequested()) {
            return true;
        }
        const auto started = std::chrono::steady_clock::now();
        const LoadResult result = store.Load(job);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Starts as a failure; the branches below change the type or fill in the failure class.
        PumpEvent event{.type = PumpEvent::Type::Failed,
                        .store = store.Name(),
                        .kind = kind,
                        .brick = path,
                        .rows = entry.rows};
        event.took = took;
        switch (result) {
            case LoadResult::Loaded:
                // The mark must reach the disk before Settled runs. If the process ends between
                // the two, the constructor finds the mark and settles the load at the next start.
                entry.stores[std::string(store.Name())] = StoreMark::Loaded;
                SaveJournal();
                if (!journalFailing_) {
                    store.Settled(job);  // only once the journal remembers the load
                }
                backoff_[i] = {};
                event.type = PumpEvent::Type::Loaded;
                Record(event);
                break;
            case LoadResult::Transient: {
                Backoff& backoff = backoff_[i];
                // With the default limits the pauses run 2000, 4000, 8000 ms and so on to 256000,
                // then stay at 300000. The first failure doubles 0 and is raised to the lower
                // limit. std::clamp requires firstRetryPause not to exceed longestRetryPause.
                backoff.pause = std::clamp(backoff.pause * 2, options_.firstRetryPause,
                                           options_.longestRetryPause);
                backoff.until = std::chrono::steady_clock::now() + backoff.pause;
                event.failure = FailureClass::Transient;
                Record(event);
                break;
            }
            case LoadResult::Permanent:
                // The brick can no longer become complete while this mark stands, so ScanPass
                // keeps the file. Two events follow, Failed and then SetAside.
                entry.stores[std::string(store.Name())] = StoreMark::Refused;
                SaveJournal();
                Say(out_, "Brick refused by " + std::string(store.Name()) +
                              ", set aside for that store until it changes: " + path.string());
                event.failure = FailureClass::Permanent;
                Record(event);
                event.type = PumpEvent::Type::SetAside;
                Record(event);
                break;
            case LoadResult::Unreadable:
                // A non-empty text makes ScanPass withhold the brick from all stores, including
                // those after this one in the loop. Adding the name to reported_ keeps the next
                // pass from announcing it a second time.
                entry.unreadable = "refused by " + std::string(store.Name());
                SaveJournal();
                Say(out_, "Brick cannot be read, set aside until it changes: " + path.string());
                reported_.insert(name);
                event.failure = FailureClass::Unreadable;
                Record(event);
                event.type = PumpEvent::Type::SetAside;
                Record(event);
                return true;
            case LoadResult::Empty:
                // Nothing to load: the brick goes whatever the removal setting says.
                RemoveBrick(out_, path);
                // `entry` refers to the element erased here and must not be used afterwards;
                // `name` is a separate copy.
                journal_.entries.erase(name);
                SaveJournal();
                event.type = PumpEvent::Type::Removed;
                Record(event);
                return false;
            case LoadResult::Interrupted:
                // No mark and no event, so the brick is offered again.
                return true;
        }
    }
    return true;
}

void Pump::ScanPass(fs::file_time_type now) {
    std::vector<std::string> skipped;
    const std::vector<std::string> paths = ListBricks(datapath_, &skipped);
    for (const std::string& path : skipped) {
        // insert tells whether the name is new, which limits the message to once a run.
        if (reported_.insert(fs::path(path).filename().string()).second) {
            Say(out_, "Not a regular file, skipped: " + path);
        }
    }
    std::set<std::string> listed;
    std::chrono::seconds oldest{0};
    std::size_t setAside = 0;
    for (const std::string& path : paths) {
        if (options_.stopRequested && options_.stopRequested()) {
            // Returning skips the pruning at the end. `listed` is still incomplete, and pruning by
            // it would forget the bricks not yet visited.
            return;
        }
        const std::string name = fs::path(path).filename().string();
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        const auto modified = fs::last_write_time(path, ec);
        // file_size would overwrite ec and hide a failure of last_write_time, so it is called only
        // after a check. A failed symlink_status shows in `status`.
        const auto size = ec ? 0 : fs::file_size(path, ec);
        if (ec || !fs::is_regular_file(status)) {
            continue;  // vanished, or replaced since the listing
        }
        // Listed before the age check, so a brick that was just rewritten keeps its old entry
        // until it is due and Entry can compare digests.
        listed.insert(name);
        // A brick exactly 60 seconds old still waits, as does one whose time lies in the future.
        if (now - modified <= kBrickAge) {
            continue;
        }
        oldest = std::max(oldest, std::chrono::duration_cast<std::chrono::seconds>(now - modified));
        const auto kind = KindOfPath(path);
        if (!kind) {
            if (options_.removal) {
                RemoveBrick(out_, path);  // no store takes a file without a kind
            }
            continue;
        }
        const bool taken = std::any_of(stores_.begin(), stores_.end(),
                                       [&](const auto& store) { return store->Takes(*kind); });
        if (!taken) {
            // Kept: nothing has loaded it, and another configuration may want it.
            if (reported_.insert(name).second) {
                Say(out_, "No enabled store takes this brick; it stays: " + path);
            }
            continue;
        }
        JournalEntry* entry = Entry(name, path, *kind, size, Nanoseconds(modified));
        if (entry == nullptr) {
            return;  // stopping
        }
        if (!entry->unreadable.empty()) {
            ++setAside;
            if (reported_.insert(name).second) {
                Say(out_, "Brick cannot be read, set aside until it changes: " + path + " (" +
                              entry->unreadable + ")");
                PumpEvent event{.type = PumpEvent::Type::SetAside, .kind = *kind, .brick = path};
                event.failure = FailureClass::Unreadable;
                Record(event);
            }
            continue;
        }
        if (!HandOver(*kind, path, *entry)) {
            // HandOver has erased the entry, so the loop must move on without touching it.
            listed.erase(name);
            continue;
        }
        bool complete = true, refused = false;
        for (const auto& store : stores_) {
            if (!store->Takes(*kind)) {
                continue;
            }
            const auto mark = entry->stores.find(std::string(store->Name()));
            // With one store Loaded and another Refused, the brick is incomplete and counts once
            // as set aside. With one Loaded and another resting, it is incomplete but not set
            // aside.
            complete = complete && mark != entry->stores.end() && mark->second == StoreMark::Loaded;
            refused =
                refused || (mark != entry->stores.end() && mark->second == StoreMark::Refused);
        }
        setAside += refused ? 1 : 0;
        // With removal off the file stays, and its marks prevent another load.
        if (complete && options_.removal) {
            RemoveBrick(out_, path);
            // The entry goes only when the file is really gone. If removal failed, the marks must
            // stay, or the next pass would load the brick again.
            if (!fs::exists(fs::symlink_status(path, ec))) {
                journal_.entries.erase(name);
                listed.erase(name);
                SaveJournal();
                Record(PumpEvent{.type = PumpEvent::Type::Removed, .kind = *kind, .brick = path});
            }
        }
    }
    // Bricks that left the spool (removed by an operator or by this pump) leave the journal.
    if (std::erase_if(journal_.entries, [&listed](const auto& entry) {
            return !listed.contains(entry.first);
        }) != 0) {
        SaveJournal();
    }
    // A pass that returned early sends no such event.
    PumpEvent ended{.type = PumpEvent::Type::PassEnded};
    ended.oldestBrick = oldest;
    ended.bricksSetAside = setAside;
    Record(ended);
}

// Returns 0 for help, a stop request or the last permitted pass, 1 for bad options, a bad metrics
// port or stores that take no bricks, and 2 when no output is chosen or when metrics or a store
// cannot start.
int RunPumper(std::span<const std::string_view> args, const RunContext& context) {
    std::ostream& out = context.out;
    Settings settings;
    // A settings file that can be read wins outright: the arguments are then not even parsed.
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
        // Settings without a store are not saved, since the file would override the arguments at
        // the next start. A failed write is reported and the run goes on.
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
    if (!AnyStoreTakesBricks(settings)) {
        // Only an InfluxDB host: such a pump would remove every brick without loading it.
        SayPlain(out,
                 "No enabled store takes any kind of brick (an InfluxDB host alone loads "
                 "nothing). Quitting.");
        return 1;
    }
    // Metrics are served from before the stores connect, so a pump stuck connecting is seen.
    const MetricsPortSetting metricsPort = ParseMetricsPort(settings.metrics_port);
    if (!metricsPort.error.empty()) {
        SayPlain(out, metricsPort.error);
        return 1;
    }
    // Declared before the server, and so destroyed after it, because the server's thread reads the
    // registry through a reference.
    MetricsRegistry metrics;
    std::unique_ptr<MetricsServer> metricsServer;
    if (metricsPort.port) {
        MetricsServer::Started started = MetricsServer::Start(metrics, *metricsPort.port);
        if (!started.server) {
            SayPlain(out, started.error);
            return 2;
        }
        metricsServer = std::move(started.server);
        Say(out, "Metrics served at: http://127.0.0.1:" + std::to_string(metricsServer->Port()) +
                     "/metrics");
    }
    auto stores = ConnectStores(settings, out, context.stores, context.stopRequested);
    if (!stores) {
        return 2;
    }
    Say(out, "Orvane Pumper process monitoring for flow bricks & notifications at: " +
                 settings.datapath);
    // The observer captures locals by reference, which works because the pump is declared after
    // them and destroyed first.
    PumpOptions options{.removal = RemovalOn(settings),
                        .stopRequested = context.stopRequested,
                        .observer =
                            [&](const PumpEvent& event) {
                                if (metricsServer) {
                                    RecordPumpEvent(metrics, event,
                                                    std::chrono::system_clock::now());
                                }
                                if (context.observer) {
                                    context.observer(event);
                                }
                            },
                        .firstRetryPause = context.firstRetryPause};
    Pump pump(settings.datapath, std::move(*stores), out, std::move(options));
    constexpr std::chrono::milliseconds kSlice{50};
    for (std::size_t pass = 0; context.maxPasses == 0 || pass < context.maxPasses; ++pass) {
        pump.ScanPass(fs::file_time_type::clock::now());
        if (context.stopRequested()) {
            return 0;
        }
        Say(out,
            "Orvane Pumper process waiting for data bricks to appear at: " + settings.datapath);
        // Sleeping in slices lets a stop request be noticed within about 50 ms. A pause of 120 ms
        // is slept as 50, 50 and 20.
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
