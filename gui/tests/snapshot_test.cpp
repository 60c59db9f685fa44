// Network snapshots: saved after a refresh against the simulated server, opened
// in a client without a session, and archives written by orcli.
#include <orvaneui/DataDetail.h>
#include <orvaneui/Graph.h>
#include <orvaneui/mainwin.h>
#include <orvaneui/snapshot.h>

#include <orvane/testkit.h>

#include <orvanenet/json_writer.h>
#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include "modal_script.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QTest>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvaneui {
namespace {

namespace kit = orvane::testkit;
namespace fs = std::filesystem;

// Start values with no session details and a server info that says not connected, so a window
// built from them has data only once a snapshot is opened.
MainWindowValues Offline() {
    return {{}, ServerInfo::NotConnected(), {}, {}};
}

// Every list's rows, the statistics texts, the charts and the infrastructure
// rows a snapshot restores, as text.
QStringList Dump(const OrvaneUI& window) {
    QStringList out;
    // The user-info, HTTP, agent, sFlow and DNS flows are not part of a snapshot.
    const ListId outside[] = {ListId::flows_list_user, ListId::flows_list_http,
                              ListId::flows_list_agent, ListId::flows_list_sflow,
                              ListId::flows_list_dns};
    // The list index and row count come before the rows, so two dumps with lists of different
    // length already part at the heading and not somewhere in the cells.
    for (std::size_t id = 0; id < kListCount; ++id) {
        if (std::find(std::begin(outside), std::end(outside), static_cast<ListId>(id)) !=
            std::end(outside)) {
            continue;
        }
        const MultiListbox& list = window.List(static_cast<ListId>(id));
        out << QStringLiteral("list %1: %2 rows").arg(id).arg(list.size());
        for (int row = 0; row < list.size(); ++row) {
            QStringList cells;
            for (const Cell& cell : list.get(row)) {
                cells << CellText(cell);
            }
            out << cells.join('|');
        }
    }
    for (std::size_t row = 0; row < StatisticsRows().size(); ++row) {
        out << "stat " + window.Statistics(row).join('|');
    }
    auto charts = [&](QWidget* container) {
        for (const PieChart* pie : container->findChildren<PieChart*>()) {
            QStringList slices;
            for (std::size_t i = 0; i < pie->Slices().names.size(); ++i) {
                slices << pie->Slices().names[i] + "=" + QString::number(pie->Slices().amounts[i]);
            }
            // A pie's title ends at the time it was drawn.
            QString title = pie->Title();
            // Replaces only a trailing run of digits, slashes, colons and blanks: "Flows to:
            // 3/5/2021 9:07" becomes "Flows to: (drawn)". Without this, two windows drawn at
            // different moments would never compare equal.
            title.replace(QRegularExpression(" to: [0-9/: ]+$"), " to: (drawn)");
            out << "pie " + title + ": " + slices.join(',');
        }
        for (const PlotData* plot : container->findChildren<PlotData*>()) {
            QString line = "plot " + plot->Title() + ":";
            // Each series is reduced to its number of values and their sum, so the values 1, 2, 3
            // give "=3/6". The same values in another order would give the same text.
            for (const auto& [name, values] : plot->Series().values) {
                double sum = 0;
                for (double v : values) {
                    sum += v;
                }
                line += QStringLiteral(" %1=%2/%3")
                            .arg(QString::fromStdString(name))
                            .arg(values.size())
                            .arg(sum);
            }
            out << line;
        }
    };
    for (std::size_t page = 0; page < kPieChartCount; ++page) {
        charts(window.PieChartContainer(static_cast<PieChartPage>(page)));
    }
    for (std::size_t page = 0; page < kTimeChartCount; ++page) {
        charts(window.TimeChartContainer(static_cast<TimeChartPage>(page)));
    }
    // InfoField::User is not in this list, because it differs by design: a client that opened a
    // snapshot without a session shows "unconnected". The tests that care check it on its own.
    for (const InfoField field :
         {InfoField::Hardware, InfoField::Threads, InfoField::RequestedThreads,
          InfoField::ListeningThreads, InfoField::CpuCores, InfoField::OperatingSystem,
          InfoField::Release, InfoField::SoftwareVersion, InfoField::SoftwareBuild,
          InfoField::DaemonStarted, InfoField::DataCollectionStarted, InfoField::ServerIP,
          InfoField::ServerPort, InfoField::LastRefreshStarted, InfoField::LastRefreshFinished,
          InfoField::RefreshDuration}) {
        out << "info " + window.Info(field);
    }
    return out;
}

// A dataset as the archive holds it.
std::string MemberText(const orvanenet::Reply& reply) {
    // Root() is read only from a reply that holds a value. An unset one becomes a fixed text, so
    // two unset datasets compare equal and an unset one differs from a filled one.
    return reply ? orvanenet::json::Serialize(reply.Root()) : std::string("\"\"");
}

// Equal dumps, or the first line where they part.
::testing::AssertionResult SameViews(const QStringList& actual, const QStringList& expected) {
    // Runs to the longer of the two lists. QStringList::value() gives an empty string past the
    // end, so a missing line is compared as an empty one instead of being read out of range.
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        if (actual.value(i) != expected.value(i)) {
            return ::testing::AssertionFailure()
                   << "line " << i << ": \"" << actual.value(i).toStdString() << "\" instead of \""
                   << expected.value(i).toStdString() << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// Counts the log entries whose kind is "request"; the comparison adds 1 or 0. Tests take the count
// before and after an action to see whether the client contacted the server.
std::size_t RequestCount(const kit::SimServer& sim) {
    std::size_t n = 0;
    for (const auto& [kind, bytes] : sim.ReadLog()) {
        n += kind == "request";
    }
    return n;
}

// Sorted, so that the result can be compared with a sorted list whatever the order in the archive.
// A name stored twice appears twice, and an archive that does not open gives an empty list.
std::vector<std::string> MemberNames(const fs::path& archive) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    std::vector<std::string> names;
    if (zip == nullptr) {
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
    }
    // Closes the archive without writing anything back. The names were copied into strings before
    // this, as the pointers from zip_get_name belong to the open archive.
    zip_discard(zip);
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the archive with one member removed or replaced.
fs::path EditedCopy(const fs::path& archive, const fs::path& copy, const std::string& member,
                    const std::optional<std::string>& replacement) {
    // The tests share one saved archive, so the edit is made on a copy and the original stays as
    // the refresh wrote it.
    fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
    int error = 0;
    zip_t* zip = zip_open(copy.c_str(), 0, &error);
    const zip_int64_t index = zip_name_locate(zip, member.c_str(), 0);
    EXPECT_GE(index, 0);
    if (replacement) {
        // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees
        // it. The replacement text therefore has to live until zip_close below, which is where the
        // data is read.
        zip_source_t* source = zip_source_buffer(zip, replacement->data(), replacement->size(), 0);
        zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0);
    } else {
        zip_delete(zip, static_cast<zip_uint64_t>(index));
    }
    // libzip only notes deletions and replacements until the archive is closed, so this call
    // writes the edited copy, and a failed edit shows up here.
    EXPECT_EQ(zip_close(zip), 0);
    return copy;
}

// Fields of one CSV line whose every field is quoted.
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted field stands for one quote and must be tested before the
        // closing quote. The line "a ""b"", c","d" thus gives two fields: a "b", c and d. The
        // comma after b is kept because `quoted` is still set there.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(std::exchange(field, {}));
        } else {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here. An empty line therefore gives one
    // empty field, not none.
    fields.push_back(field);
    return fields;
}

// Splits text in which every line, the last included, ends with `end`. For "a\r\nb\r\n" the search
// starts at 0, 3 and then 6, which is the size, so the result is "a" and "b". An unterminated tail
// fails the test and is left out.
std::vector<std::string> Lines(const std::string& text, std::string_view end) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto next = text.find(end, at);
        EXPECT_NE(next, std::string::npos) << "unterminated line";
        if (next == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// Answers the file dialog with `path`.
void ChooseFile(ModalScript& script, const fs::path& path, const QString& title = {}) {
    // The path and title are captured by value because the step runs when the dialog appears,
    // after this function has returned.
    script.Then<QFileDialog>([path, title](QFileDialog* dialog) {
        if (!title.isEmpty()) {
            EXPECT_EQ(dialog->windowTitle(), title);
        }
        EXPECT_EQ(dialog->nameFilters(),
                  (QStringList{"NetSnap ZIP File (*.zip)", "All Files (*.*)"}));
        EXPECT_EQ(dialog->defaultSuffix(), "zip");
        // What the dialog reports when the user accepts a file; its own checks
        // read the folder asynchronously.
        emit dialog->fileSelected(QString::fromStdString(path.string()));
        // QFileDialog declares done() as protected, while it is public in QDialog. The cast makes
        // the call possible; since done() is virtual, the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
}

// Adds a step that compares the message with the dialog's window title and then accepts the
// dialog, which ends its modal loop and lets the code under test go on.
void ExpectMessage(ModalScript& script, const QString& message) {
    script.Then<MessageDialog>([message](MessageDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), message);
        dialog->accept();
    });
}

// Runs the costly part once for the whole suite: one simulated server, one refreshed window and
// one archive saved from it. The tests treat these as read-only and make their own windows, copies
// and extra archives, so they do not depend on the order in which they run.
class SnapshotTest : public ::testing::Test {
  protected:
    // The order matters. The server must run before its CA file and port can be used, and the CA
    // file and TMPDIR must be set before the window refreshes and saves.
    static void SetUpTestSuite() {
        orvanenet::SetProfile(orvanenet::Profile::Desktop);
        sim_ = std::make_unique<kit::SimServer>(kit::SimServer::Start());
        orvanenet::SetTrustAnchorFile(sim_->ca_file());
        dir_ = std::make_unique<kit::TempDir>();
        // Kept apart from the folder that receives the archives, so that a test can ask whether it
        // is empty and thereby notice work files that saving did not remove.
        work_root_ = fs::path(dir_->path()) / "tmp";
        fs::create_directory(work_root_);
        ::setenv("TMPDIR", work_root_.c_str(), 1);
        refreshed_ = std::make_unique<OrvaneUI>(MainWindowValues{
            {"tester", "secret", "127.0.0.1", sim_->port()}, ServerInfo::NotConnected(), {}, {}});
        refreshed_->RefreshData();
        // Stops here with the window's status text if the refresh brought no exporters, as an
        // archive saved from it would make the later comparisons meaningless.
        ASSERT_TRUE(refreshed_->Data().data_exporters4) << refreshed_->StatusText().toStdString();
        archive_ = fs::path(dir_->path()) / "saved.zip";
        ModalScript script;
        // Checks the title, the mode and the proposed name, then answers with archive_ instead, so
        // the tests know the path without the time that the proposed name contains.
        script.Then<QFileDialog>([](QFileDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Save netsnap as ...");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_TRUE(dialog->selectedFiles().value(0).contains("orvane-netsnap-127.0.0.1-"));
            emit dialog->fileSelected(QString::fromStdString(archive_.string()));
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        // The script is started first because SaveNetworkSnapshot opens the dialog that the step
        // above has to answer.
        script.Start();
        refreshed_->SaveNetworkSnapshot();
    }
    // Destroys the window before the server it was connected to, and the temporary folder last,
    // since the archive and the work folder lie in it.
    static void TearDownTestSuite() {
        refreshed_.reset();
        sim_.reset();
        dir_.reset();
    }

    // A client started offline that opens `archive`, with the modal windows
    // the script expects after the file dialog.
    static std::unique_ptr<OrvaneUI> Load(const fs::path& archive,
                                          const std::vector<QString>& messages = {},
                                          std::unique_ptr<OrvaneUI> window = nullptr) {
        // Passing a window that has already loaded something shows what a second snapshot does to
        // existing values; the same window is handed back to the caller.
        if (!window) {
            window = std::make_unique<OrvaneUI>(Offline());
        }
        ModalScript script;
        ChooseFile(script, archive);
        for (const QString& message : messages) {
            ExpectMessage(script, message);
        }
        script.Start();
        window->LoadNetworkSnapshot();
        EXPECT_TRUE(script.Done());
        return window;
    }

    // A member that is absent reads as "<missing>", so the comparison in the calling test fails
    // with a visible reason.
    static std::string Member(const std::string& name) {
        return SnapshotArchive::Open(archive_)->Read(name).value_or("<missing>");
    }

    // Static because googletest creates a new fixture object for each test, while these have to
    // last from SetUpTestSuite to TearDownTestSuite.
    static inline std::unique_ptr<kit::SimServer> sim_;
    static inline std::unique_ptr<kit::TempDir> dir_;
    static inline fs::path work_root_;
    static inline fs::path archive_;
    static inline std::unique_ptr<OrvaneUI> refreshed_;
};

TEST_F(SnapshotTest, OpenedOfflineShowsWhatTheRefreshShowedAndStaysWithoutSession) {
    ASSERT_TRUE(fs::exists(archive_));
    EXPECT_TRUE(fs::is_empty(work_root_)) << "work folder left behind";
    const QStringList before = Dump(*refreshed_);
    // Guards against two nearly empty dumps comparing equal. ListId{} is the list with value 0,
    // the first one that Dump visits.
    ASSERT_GT(refreshed_->List(ListId{}).size() + before.size(), 100);

    auto loaded = Load(archive_);
    EXPECT_TRUE(SameViews(Dump(*loaded), before));
    EXPECT_EQ(loaded->Info(InfoField::User), "unconnected");
    EXPECT_EQ(loaded->Session().password, "");
    EXPECT_EQ(loaded->Session().server, "127.0.0.1");
    // Offline() knows nothing of the simulated server's port, so this value must have come out of
    // the archive.
    EXPECT_EQ(loaded->Session().port, sim_->port());
    EXPECT_TRUE(loaded->StatusText().contains("unconnected")) << loaded->StatusText().toStdString();
    for (const SnapshotMember& member : SnapshotMembers()) {
        // The dataset is a pointer to a data member, so the same field is picked from both windows
        // and compared as JSON text.
        EXPECT_EQ(MemberText(loaded->Data().*member.dataset),
                  MemberText(refreshed_->Data().*member.dataset))
            << member.file;
    }

    // Counted just before the call, so that the requests of the suite's own refresh, and of tests
    // that ran earlier, do not matter.
    const std::size_t requests = RequestCount(*sim_);
    loaded->aggiorna();
    EXPECT_EQ(RequestCount(*sim_), requests);
}

TEST_F(SnapshotTest, ArchiveHoldsEveryMemberAndSavingTwiceGivesTheSame) {
    std::vector<std::string> expected{"exportersv4.csv", "exportersv6.csv",   "hostsv4.csv",
                                      "hostsv6.csv",     "flows.csv",         "tcp_traffic.csv",
                                      "udp_traffic.csv", "other_traffic.csv", "flowmatrix.csv",
                                      "gnodes.csv",      "gedges.csv",        "lastrefresh.json"};
    // The fixed names above are the exports and the refresh record; the datasets are added from
    // the same table the loading test walks, so a new dataset is expected here without an edit.
    for (const SnapshotMember& member : SnapshotMembers()) {
        expected.emplace_back(member.file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(MemberNames(archive_), expected);

    const fs::path second = fs::path(dir_->path()) / "second.zip";
    std::vector<QString> messages;
    // Calls the writer directly, without window or dialog, and collects its messages. The work
    // folder is passed in, so the check below can look for leftovers.
    ASSERT_TRUE(WriteSnapshotArchive(
        refreshed_->Data(), refreshed_->LastRefreshRecord(), second,
        [&](const QString& m) { messages.push_back(m); }, work_root_));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(MemberNames(second), expected);
    EXPECT_TRUE(fs::is_empty(work_root_));
    for (const std::string& name : expected) {
        // Compares the content of each member and not the two files byte by byte, because a zip
        // also stores modification times.
        EXPECT_EQ(SnapshotArchive::Open(second)->Read(name),
                  SnapshotArchive::Open(archive_)->Read(name))
            << name;
    }
}

TEST_F(SnapshotTest, CsvExportsHaveTheirHeadersLineEndsAndWidths) {
    // What one exported file must look like: its line end, the number of fields in every line, and
    // the first header field. An empty first_header means that this field is not checked.
    struct Export {
        std::string name;
        std::string_view end;
        std::size_t width;
        std::string first_header;
    };
    for (const Export& file :
         {Export{"exportersv4.csv", "\r\n", 22, "IP"}, Export{"hostsv4.csv", "\r\n", 27, "IP"},
          Export{"flows.csv", "\r\n", 15, "FlowID"}, Export{"tcp_traffic.csv", "\r\n", 6, ""},
          Export{"flowmatrix.csv", "\n", 21, "srcZone"}, Export{"gnodes.csv", "\n", 3, "ID"},
          Export{"gedges.csv", "\n", 17, "SRCZONE"}}) {
        SCOPED_TRACE(file.name);
        const std::string text = Member(file.name);
        // Splitting a "\r\n" file at "\n" would still yield lines, each with a stray "\r", so the
        // wrong line end is looked for in the whole text first.
        if (file.end == "\n") {
            EXPECT_EQ(text.find('\r'), std::string::npos);
        }
        const auto lines = Lines(text, file.end);
        // Requires at least one line after the header; otherwise the checks on every line would
        // prove nothing about the data.
        ASSERT_GT(lines.size(), 1u);
        for (const std::string& line : lines) {
            EXPECT_EQ(Fields(line).size(), file.width) << line;
            // Fields() also accepts text without quotes, so the quotes at both ends of the line
            // need a check of their own.
            EXPECT_TRUE(line.starts_with('"') && line.ends_with('"')) << line;
        }
        if (!file.first_header.empty()) {
            EXPECT_EQ(Fields(lines.front()).front(), file.first_header);
        }
    }
    // The flow direction twice; edges weighted by their packets.
    const auto matrix = Lines(Member("flowmatrix.csv"), "\n");
    EXPECT_EQ(Fields(matrix[0])[6], "dstMask");
    // Positions count from 0, so these are the ninth and the seventeenth of the 21 fields in the
    // first data line.
    EXPECT_EQ(Fields(matrix[1])[8], Fields(matrix[1])[16]);
    const auto edge = Fields(Lines(Member("gedges.csv"), "\n")[1]);
    EXPECT_EQ(edge[14], "Undirected");
    EXPECT_EQ(edge[15], edge[11]);
    for (const std::string name : {"tcp_traffic.csv", "udp_traffic.csv", "other_traffic.csv"}) {
        for (const std::string& line : Lines(Member(name), "\r\n")) {
            // No line may have "0" in its fourth field. The header line passes through the same
            // check, which its text does not disturb.
            EXPECT_NE(Fields(line)[3], "0") << name;
        }
    }
    // The last-refresh record by position.
    const auto refresh = ParseLastRefresh(Member("lastrefresh.json"));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->server, "127.0.0.1");
    EXPECT_EQ(refresh->port, QString::number(sim_->port()));
    EXPECT_TRUE(Member("lastrefresh.json").starts_with("[[[\"lastRefreshStart\", \""));
}

TEST_F(SnapshotTest, MissingMembersAreReportedAndTheirDatasetsKeepTheirValues) {
    auto window = Load(archive_);
    const QStringList before = Dump(*window);
    const fs::path partial = EditedCopy(archive_, fs::path(dir_->path()) / "partial.zip",
                                        "lastrel24h.json", std::nullopt);
    // The window already shows the full snapshot, and Load returns that same window. An unchanged
    // dump therefore means that the missing member left the earlier values in place.
    window =
        Load(partial, {"Can't find lastrel24h.json inside network snapshot"}, std::move(window));
    EXPECT_TRUE(SameViews(Dump(*window), before));

    // Here the member exists but cannot be parsed. The window is a new one, so data_rules has no
    // earlier value to keep and stays unset, while the exporters from the same archive are loaded.
    const fs::path broken = EditedCopy(archive_, fs::path(dir_->path()) / "broken.zip",
                                       "rules.json", std::string("this is not json {"));
    auto fresh = Load(broken, {"rules.json inside network snapshot is not JSON"});
    EXPECT_FALSE(fresh->Data().data_rules);
    EXPECT_TRUE(fresh->Data().data_exporters4);
}

TEST_F(SnapshotTest, OrcliSnapshotOpensWithItsThreeMissingMembersReported) {
    kit::TempDir cwd;
    const std::string orcli = std::string(std::getenv("ORVANE_BINARY_DIR")) + "/cli/orcli/orcli";
    kit::RunOptions options;
    options.cwd = cwd.path();
    // orcli is a separate process, so it gets the simulated server's CA file and the work folder
    // through its environment.
    options.env = {{"ORVANE_CAFILE", sim_->ca_file()}, {"TMPDIR", work_root_.string()}};
    // The archive name is relative and therefore lands in the temporary working folder, where the
    // Load call below picks it up.
    const auto result = kit::RunCommand({orcli, "tester", "secret", "127.0.0.1",
                                         std::to_string(sim_->port()), "/snapshot", "cli.zip"},
                                        {}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    auto window = Load(fs::path(cwd.path()) / "cli.zip",
                       {"Can't find lastrel24h.json inside network snapshot",
                        "Can't find notifications.json inside network snapshot",
                        "Can't find lastflowsunusual.json inside network snapshot"});
    EXPECT_EQ(window->Info(InfoField::User), "unconnected");
    EXPECT_EQ(window->Info(InfoField::ServerPort), QString::number(sim_->port()));
    // The command line client made its own requests, so equal JSON shows that both clients store
    // the same exporter data.
    EXPECT_EQ(MemberText(window->Data().data_exporters4),
              MemberText(refreshed_->Data().data_exporters4));
    EXPECT_EQ(window->List(ListId{}).size(), refreshed_->List(ListId{}).size());
}

TEST_F(SnapshotTest, WhatCannotBeLoadedOrSavedIsReported) {
    const fs::path text = fs::path(dir_->path()) / "notes.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it. The name ends in .zip, so only the content can give it away.
    std::ofstream(text) << "not an archive";
    Load(text,
         {"File: " + QString::fromStdString(text.string()) + " is not a network snapshot zipfile"});

    // This window never refreshed or loaded anything. The script has no step for a file dialog, as
    // the message must come instead of one.
    OrvaneUI empty(Offline());
    ModalScript script;
    ExpectMessage(script, "No data to save");
    script.Start();
    empty.SaveNetworkSnapshot();
    EXPECT_TRUE(script.Done());

    std::vector<QString> messages;
    const fs::path nowhere = fs::path(dir_->path()) / "no-such-folder";
    // The parent of the work folder does not exist, so the folder cannot be created. The writer
    // must return false, report the path pattern it tried, and leave no archive at the target.
    EXPECT_FALSE(WriteSnapshotArchive(
        refreshed_->Data(), {}, fs::path(dir_->path()) / "x.zip",
        [&](const QString& m) { messages.push_back(m); }, nowhere));
    EXPECT_EQ(messages,
              std::vector<QString>{"Can't find create " + QString::fromStdString(nowhere.string()) +
                                   "/orvane-netsnap-XXXXXX"});
    EXPECT_FALSE(fs::exists(fs::path(dir_->path()) / "x.zip"));
}

struct NameCase {
    const char* server;
    QDateTime when;
    const char* name;
};

class ProposedNameTest : public ::testing::TestWithParam<NameCase> {};

// The name has the form day-month-year_hour-minute-second, so 5 March 2021 at 09:07:30 gives
// 5-3-2021_9-7-30.
TEST_P(ProposedNameTest, NumbersWithoutLeadingZeros) {
    EXPECT_EQ(ProposedSnapshotName(GetParam().server, GetParam().when), GetParam().name);
}

// The first case has one-digit parts that padding would change. The second has two-digit parts,
// which must stay whole, and zero seconds, which must appear as a single 0.
INSTANTIATE_TEST_SUITE_P(
    Times, ProposedNameTest,
    ::testing::Values(NameCase{"10.0.0.1", QDateTime(QDate(2021, 3, 5), QTime(9, 7, 30)),
                               "orvane-netsnap-10.0.0.1-5-3-2021_9-7-30.zip"},
                      NameCase{"orvane.example", QDateTime(QDate(2024, 12, 31), QTime(23, 59, 0)),
                               "orvane-netsnap-orvane.example-31-12-2024_23-59-0.zip"}));

}  // namespace
}  // namespace orvaneui
