/*
 * Drives the pump one pass at a time, with scripted stores in place of databases, and checks the
 * hand-overs, the files left in the spool, the output and the events. A test writes aged bricks,
 * scripts the answers and runs passes; the stores log their calls in one shared list. MakePump
 * creates new stores, so answers are scripted after it, and calling it again over the same spool
 * plays a restart. The journal's round trip and the text of failure messages are tested on their
 * own at the end.
 */
#include "pump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>
#include <tuple>

#include "brick_files.h"

namespace pumper {
namespace {

using namespace std::chrono_literals;
using testing::Age;
using testing::TempDir;
using testing::WriteFile;

// A store that records what it is handed and answers from a script.
class ScriptedStore final : public Store {
  public:
    // The stores of a pump write into the caller's one vector, so the order of hand-overs between
    // them shows. That vector has to outlive the stores.
    ScriptedStore(std::string name, std::set<BrickKind> kinds, std::vector<std::string>& calls)
        : name_(std::move(name)), kinds_(std::move(kinds)), calls_(calls) {}
    std::string_view Name() const override { return name_; }
    bool Takes(BrickKind kind) const override { return kinds_.contains(kind); }
    LoadResult Load(const BrickJob& job) override {
        calls_.push_back(name_ + " " + job.path.filename().string());
        // With the script used up, or none given, the store accepts the brick, so tests script
        // just the answers that matter to them.
        if (answers.empty()) {
            return LoadResult::Loaded;
        }
        const LoadResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<LoadResult> answers;

  private:
    std::string name_;
    std::set<BrickKind> kinds_;
    std::vector<std::string>& calls_;
};

const std::set<BrickKind> kAllKinds{BrickKind::Notifications, BrickKind::Flows,
                                    BrickKind::DnsQueries,    BrickKind::HttpRequests,
                                    BrickKind::Sockets,       BrickKind::Processes};

class PumpTest : public ::testing::Test {
  protected:
    // Stores "A" (every kind) and "B" (notifications and flows), in hand-over order.
    void MakePump(bool removal = true, std::chrono::milliseconds retryPause = 0ms) {
        std::vector<std::unique_ptr<Store>> stores;
        auto a = std::make_unique<ScriptedStore>("A", kAllKinds, calls);
        auto b = std::make_unique<ScriptedStore>(
            "B", std::set{BrickKind::Notifications, BrickKind::Flows}, calls);
        // Taken before ownership moves to the pump. They stay valid until the next MakePump, which
        // destroys these stores and sets both pointers anew.
        storeA = a.get();
        storeB = b.get();
        stores.push_back(std::move(a));
        stores.push_back(std::move(b));
        // emplace destroys the former pump first, then builds one that shares nothing with it but
        // the spool and what the fixture collects. The default pause of zero lets a store that
        // failed be tried again in the very next pass.
        pump.emplace(spool.path().string(), std::move(stores), out,
                     PumpOptions{.removal = removal,
                                 .stopRequested = [this] { return stop; },
                                 .observer = [this](const PumpEvent& e) { events.push_back(e); },
                                 .firstRetryPause = retryPause});
    }
    // A brick of the kind its name says, with `rows` rows (any file for a name without a kind).
    void Brick(const std::string& name, std::chrono::seconds age = 61s, int rows = 1) {
        const auto kind = KindOfPath(name);
        std::vector<std::vector<std::string>> content;
        for (int n = 0; n < rows && kind; ++n) {
            content.push_back(testing::MakeRow(*kind, n));
        }
        WriteFile(spool / name, kind ? testing::BrickText(*kind, content) : "x\n");
        // Done after the write, which resets the modification time. 61 s makes a brick due, while
        // 30 s leaves it too young.
        Age(spool / name, age);
    }
    void Pass() { pump->ScanPass(std::filesystem::file_time_type::clock::now()); }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
    bool Exists(const std::string& name) { return std::filesystem::exists(spool / name); }
    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
        // Counts over the whole test, restarts included, because out is not cleared by MakePump.
        for (auto at = out.str().find(text); at != std::string::npos;
             at = out.str().find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    TempDir spool;
    std::ostringstream out;
    std::vector<std::string> calls;
    ScriptedStore* storeA = nullptr;
    ScriptedStore* storeB = nullptr;
    bool stop = false;
    std::vector<PumpEvent> events;
    // Declared last so that it is destroyed first: the pump, its stores and its callbacks refer to
    // calls, out, stop and events.
    std::optional<Pump> pump;
};

TEST_F(PumpTest, DispatchesDueBricksInPathOrderToTheStoresThatTakeTheirKind) {
    MakePump();
    // Written out of order, so the sorted calls below are the pump's doing. Flow_upper.csv and
    // other.csv have no known kind: no store gets them, yet they are removed, unlike a brick of a
    // known kind that no store takes.
    for (const char* name : {"notify_flow.csv", "dns_1.csv", "Flow_upper.csv", "flow_1.csv",
                             "socket_1.csv", "other.csv", "flow_x.txt", ".flow_hidden.csv"}) {
        Brick(name);
    }
    Brick("http_young.csv", 30s);
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A dns_1.csv", "A flow_1.csv", "B flow_1.csv",
                                                     "A notify_flow.csv", "B notify_flow.csv",
                                                     "A socket_1.csv"}));
    // Every due .csv goes, whatever its kind; the young brick and other files stay.
    for (const char* gone : {"dns_1.csv", "Flow_upper.csv", "flow_1.csv", "notify_flow.csv",
                             "socket_1.csv", "other.csv"}) {
        EXPECT_FALSE(Exists(gone)) << gone;
        EXPECT_EQ(Count("Removed file: " + (spool / gone).string() + "\n"), 1u) << gone;
    }
    EXPECT_TRUE(Exists("http_young.csv"));
    EXPECT_TRUE(Exists("flow_x.txt"));
    EXPECT_TRUE(Exists(".flow_hidden.csv"));

    Age(spool / "http_young.csv", 61s);
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A http_young.csv"});
}

TEST_F(PumpTest, CompanionFileGoesWithTheBrick) {
    MakePump();
    Brick("flow_1.csv");
    // Not aged: it goes because its brick goes, and not for its own age.
    WriteFile(spool / "flow_1.csv.sha256", "abc");
    Pass();
    EXPECT_FALSE(Exists("flow_1.csv.sha256"));
    EXPECT_EQ(Count("Removed file: " + (spool / "flow_1.csv.sha256").string()), 1u);
}

TEST_F(PumpTest, FailedStoreIsRetriedLaterAndTheOthersAreNotFedAgain) {
    MakePump();
    Brick("flow_1.csv");
    // Two failures, then the script is empty: A fails in passes one and two and loads in pass
    // three, and the brick is removed just then. B has it from pass one and is not asked again.
    storeA->answers = {LoadResult::Transient, LoadResult::Transient};
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A flow_1.csv", "B flow_1.csv"}));
    EXPECT_TRUE(Exists("flow_1.csv"));
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A flow_1.csv"});
    EXPECT_TRUE(Exists("flow_1.csv"));
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A flow_1.csv"});
    EXPECT_FALSE(Exists("flow_1.csv"));
    EXPECT_EQ(Count("Removed file: "), 1u);
}

TEST_F(PumpTest, WithoutRemovalEachBrickIsLoadedOncePerContent) {
    MakePump(false);
    Brick("notify_1.csv");
    Brick("other.csv");
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A notify_1.csv", "B notify_1.csv"}));
    EXPECT_TRUE(Exists("notify_1.csv"));
    EXPECT_TRUE(Exists("other.csv"));
    EXPECT_EQ(Count("Removed file"), 0u);

    // The first of the two passes below loads the new content, and the other shows that this
    // happens once.
    Brick("notify_1.csv", 61s, 2);  // new content
    Pass();
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A notify_1.csv", "B notify_1.csv"}));
}

TEST_F(PumpTest, UnreadableBrickIsReportedOnceAndSetAsideUntilItChanges) {
    MakePump();
    Brick("flow_bad.csv");
    Brick("flow_good.csv");
    // Unreadable is about the brick and not the store, so B is not offered it, and the pump goes
    // on to flow_good.csv. Permanent, by contrast, binds only the store that gave it.
    storeA->answers = {LoadResult::Unreadable};
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"A flow_bad.csv", "A flow_good.csv", "B flow_good.csv"}));
    EXPECT_TRUE(Exists("flow_bad.csv"));
    EXPECT_FALSE(Exists("flow_good.csv"));
    EXPECT_EQ(Count("set aside"), 1u);

    Brick("flow_bad.csv", 61s, 2);
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A flow_bad.csv", "B flow_bad.csv"}));
    EXPECT_FALSE(Exists("flow_bad.csv"));
}

TEST_F(PumpTest, EmptyBrickGoesAfterTheFirstStoreSaysSoWhateverTheRemovalSetting) {
    MakePump(false);
    // A file of no bytes does reach the store, whereas one with content but no header is set aside
    // before that. Once A answers Empty, B is not asked.
    WriteFile(spool / "flow_empty.csv", "");
    Age(spool / "flow_empty.csv", 61s);
    storeA->answers = {LoadResult::Empty};
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A flow_empty.csv"});
    EXPECT_FALSE(Exists("flow_empty.csv"));
    EXPECT_EQ(Count("Cannot remove"), 0u);
}

TEST_F(PumpTest, StopFinishesTheCurrentBrickOnly) {
    // The stop arrives while the first brick is being handed over.
    class StopWhileLoading final : public Store {
      public:
        explicit StopWhileLoading(bool& stop) : stop_(stop) {}
        std::string_view Name() const override { return "S"; }
        bool Takes(BrickKind) const override { return true; }
        LoadResult Load(const BrickJob&) override {
            // Sets the fixture's flag through the reference. stopRequested reads the same flag, so
            // the pump can see the stop as soon as this load returns.
            stop_ = true;
            return LoadResult::Loaded;
        }

      private:
        bool& stop_;
    };
    Brick("flow_1.csv");
    Brick("flow_2.csv");
    std::vector<std::unique_ptr<Store>> stores;
    stores.push_back(std::make_unique<StopWhileLoading>(stop));
    Pump stopping(spool.path().string(), std::move(stores), out,
                  PumpOptions{.stopRequested = [this] { return stop; }});
    stopping.ScanPass(std::filesystem::file_time_type::clock::now());
    // The brick in hand is carried through to its removal although the stop is already set; the
    // next one is not begun.
    EXPECT_FALSE(Exists("flow_1.csv"));
    EXPECT_TRUE(Exists("flow_2.csv"));
}

TEST_F(PumpTest, RestartFeedsNoStoreABrickItHoldsAndRemovesOnlyWhenAllHaveIt) {
    MakePump();
    Brick("flow_1.csv");
    // A loads and B fails, so the journal has to remember who holds the brick until the next run,
    // in which the new B accepts it.
    storeB->answers = {LoadResult::Transient};
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A flow_1.csv", "B flow_1.csv"}));
    EXPECT_TRUE(Exists("flow_1.csv"));
    EXPECT_TRUE(Exists(Journal::kFileName));

    MakePump();  // a new run over the same spool
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"B flow_1.csv"});
    EXPECT_FALSE(Exists("flow_1.csv"));
    Journal journal(spool.path());
    // Read returns a value just on failure. With the brick gone there is nothing to remember, and
    // an absent journal is not a failure.
    EXPECT_EQ(journal.Read(), std::nullopt);
    EXPECT_TRUE(journal.entries.empty());
}

TEST_F(PumpTest, TouchedButUnchangedBrickIsNotLoadedAgain) {
    MakePump(false);
    Brick("dns_1.csv");
    Pass();
    // Changes the modification time and not the content. The new pump therefore has to compare the
    // content with what the journal kept of it from the first run.
    Age(spool / "dns_1.csv", 90s);
    MakePump(false);
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A dns_1.csv"});
}

// Bricks that no store may see: reported once, kept, never handed over.
struct BrokenBrickCase {
    std::string name, text, reason;
};

class BrokenBrickTest : public PumpTest, public ::testing::WithParamInterface<BrokenBrickCase> {};

TEST_P(BrokenBrickTest, IsSetAsideBeforeAnyStoreSeesIt) {
    MakePump();
    WriteFile(spool / "flow_broken.csv", GetParam().text);
    Age(spool / "flow_broken.csv", 61s);
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(Exists("flow_broken.csv"));
    EXPECT_EQ(Count("set aside"), 1u) << out.str();
    EXPECT_EQ(Count(GetParam().reason), 1u) << out.str();
    // Still set aside after a restart.
    MakePump();
    Pass();
    EXPECT_TRUE(TakeCalls().empty());
}

std::string FlowText(const testing::Cells& cells, bool header = true) {
    std::string text = testing::BrickText(
        BrickKind::Flows,
        {testing::MakeRow(BrickKind::Flows, 0), testing::MakeRow(BrickKind::Flows, 1, cells)});
    return header ? text : text.substr(text.find('\n') + 1);
}

// In ColumnsSwapped, FLOWID and its comma fill places 0 to 6 of the header, so a search from 7
// finds the comma after the second name, and the rest is joined to the two names in the wrong
// order. The 4096 zero bytes of NulBytes hold no line break at all.
INSTANTIATE_TEST_SUITE_P(
    Bricks, BrokenBrickTest,
    ::testing::Values(
        BrokenBrickCase{"IsoDate", FlowText({{"FLOW_START_DATE", "2021-03-07 09:04:01"}}),
                        "line 3, column FLOW_START_DATE"},
        BrokenBrickCase{"NoHeader", FlowText({}, false), "line 1: the header"},
        BrokenBrickCase{"NulBytes", std::string(4096, '\0'), "line 1: the header"},
        BrokenBrickCase{"ColumnsSwapped",
                        "IP_Version,FLOWID" + FlowText({}).substr(FlowText({}).find(',', 7)),
                        "column 1 must be FLOWID"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PumpTest, ManyExtraFieldsCostNoMemoryAndAreReadPast) {
    MakePump();
    std::string text = FlowText({});
    // Puts 8 MiB of commas into the last row. Surplus fields are no reason to set a brick aside:
    // both stores still get it.
    text.insert(text.size() - 2, std::string(8 * 1024 * 1024, ','));
    WriteFile(spool / "flow_commas.csv", text);
    Age(spool / "flow_commas.csv", 61s);
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A flow_commas.csv", "B flow_commas.csv"}));
}

TEST_F(PumpTest, PermanentRefusalSetsTheBrickAsideForThatStoreOnly) {
    MakePump();
    Brick("notify_1.csv");
    // A refuses and B loads. The pump after the restart has a new A that would accept, so the
    // absence of a third call shows that the refusal was remembered on disk.
    storeA->answers = {LoadResult::Permanent};
    Pass();
    Pass();
    MakePump();
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A notify_1.csv", "B notify_1.csv"}));
    EXPECT_TRUE(Exists("notify_1.csv"));
    EXPECT_EQ(Count("Brick refused by A, set aside for that store"), 1u) << out.str();
}

TEST_F(PumpTest, TransientFailureRestsTheStoreWhileTheOthersGoOn) {
    MakePump(true, 1h);
    Brick("flow_1.csv");
    Brick("flow_2.csv");
    storeA->answers = {LoadResult::Transient};
    Pass();
    Pass();
    // flow_2.csv is not offered to A even in the first pass, as the pause of an hour applies to
    // the store and not to the brick. B gets each of the two once.
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"A flow_1.csv", "B flow_1.csv", "B flow_2.csv"}));
    EXPECT_TRUE(Exists("flow_1.csv"));
    EXPECT_TRUE(Exists("flow_2.csv"));
    const auto failed = std::count_if(events.begin(), events.end(), [](const PumpEvent& e) {
        return e.type == PumpEvent::Type::Failed && e.failure == FailureClass::Transient &&
               e.store == "A";
    });
    EXPECT_EQ(failed, 1);
}

TEST_F(PumpTest, InterruptedLoadKeepsTheBrickForTheNextRun) {
    MakePump();
    Brick("flow_1.csv");
    // Ends the hand-over at once, unlike a transient failure: B is not asked until the next run,
    // which starts again with A.
    storeA->answers = {LoadResult::Interrupted};
    Pass();
    EXPECT_TRUE(Exists("flow_1.csv"));
    MakePump();
    Pass();
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"A flow_1.csv", "A flow_1.csv", "B flow_1.csv"}));
    EXPECT_FALSE(Exists("flow_1.csv"));
}

TEST_F(PumpTest, OnlyRegularFilesAreTakenAndTheOthersReportedOnce) {
    TempDir outside;
    WriteFile(outside / "secret", "root only\n");
    // The target lies outside the spool and must be neither read nor deleted.
    std::filesystem::create_symlink(outside / "secret", spool / "flow_link.csv");
    // Opening a FIFO that has no writer blocks a plain reader, so the pump has to find out what
    // the entry is first, or the test would hang.
    ASSERT_EQ(::mkfifo((spool / "flow_fifo.csv").c_str(), 0600), 0);
    std::filesystem::create_directory(spool / "flow_dir.csv");
    MakePump();
    Pass();
    Pass();
    EXPECT_TRUE(TakeCalls().empty());
    for (const char* name : {"flow_link.csv", "flow_fifo.csv", "flow_dir.csv"}) {
        EXPECT_EQ(Count("Not a regular file, skipped: " + (spool / name).string() + "\n"), 1u)
            << name;
    }
    EXPECT_EQ(Count("root only"), 0u);
    EXPECT_TRUE(std::filesystem::exists(outside / "secret"));
}

TEST_F(PumpTest, BrickNoStoreTakesStaysAndIsReportedOnce) {
    std::vector<std::unique_ptr<Store>> stores;
    stores.push_back(std::make_unique<ScriptedStore>(
        "B", std::set{BrickKind::Notifications, BrickKind::Flows}, calls));
    // Needs a pump of its own because the fixture's A takes every kind. A brick of a known kind
    // stays when no store takes it, whereas a file without a kind, such as other.csv in the
    // dispatch test, is removed.
    Pump onlyB(spool.path().string(), std::move(stores), out);
    Brick("dns_1.csv");
    onlyB.ScanPass(std::filesystem::file_time_type::clock::now());
    onlyB.ScanPass(std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE(Exists("dns_1.csv"));
    EXPECT_EQ(Count("No enabled store takes this brick; it stays: "), 1u);
}

TEST_F(PumpTest, EventsTellWhatHappenedToEachBrick) {
    MakePump();
    Brick("flow_1.csv", 61s, 3);
    Brick("flow_2.csv");
    storeB->answers = {LoadResult::Loaded, LoadResult::Permanent};
    Pass();
    std::vector<std::string> seen;
    for (const PumpEvent& e : events) {
        // Indexed by the value of the enum, so the names have to stand in its declaration order.
        const std::string type[] = {"Loaded", "Failed", "SetAside", "Removed", "PassEnded"};
        seen.push_back(type[static_cast<int>(e.type)] + " " + std::string(e.store) + " " +
                       e.brick.filename().string() + " " + std::to_string(e.rows));
    }
    // An event without a store or a brick leaves that place empty, so Removed is followed by two
    // spaces and PassEnded by three; both carry 0 rows. A refusal gives Failed and then SetAside,
    // and the brick gets no Removed.
    EXPECT_EQ(seen, (std::vector<std::string>{"Loaded A flow_1.csv 3", "Loaded B flow_1.csv 3",
                                              "Removed  flow_1.csv 0", "Loaded A flow_2.csv 1",
                                              "Failed B flow_2.csv 1", "SetAside B flow_2.csv 1",
                                              "PassEnded   0"}));
    EXPECT_EQ(events.back().bricksSetAside, 1u);
    EXPECT_GE(events.back().oldestBrick, 61s);
}

TEST(JournalTest, ReadsBackWhatItWroteWhateverTheNames) {
    TempDir spool;
    Journal written(spool.path());
    // Tab, line break and backslash are legal in file names and have to come back unchanged,
    // whatever marks the journal puts between its fields.
    for (const char* name : {"flow_1.csv", "flow\ttab.csv", "flow\nline\\back.csv"}) {
        JournalEntry& entry = written.entries[name];
        entry.size = 1234;
        entry.modified = -5;
        entry.digest = std::string(64, 'a');
        entry.rows = 7;
        // The names are 10, 12 and 18 characters long, so just the last entry gets a reason,
        // itself with a tab in it; the others test the empty one.
        entry.unreadable = std::string(name).size() > 12 ? "line 2:\tbad" : "";
        entry.stores = {{"ClickHouse", StoreMark::Loaded}, {"MySQL/MariaDB", StoreMark::Refused}};
    }
    ASSERT_EQ(written.Write(), std::nullopt);
    Journal read(spool.path());
    ASSERT_EQ(read.Read(), std::nullopt);
    ASSERT_EQ(read.entries.size(), 3u);
    for (const auto& [name, entry] : written.entries) {
        const JournalEntry& back = read.entries.at(name);
        EXPECT_EQ(std::tie(back.size, back.modified, back.digest, back.rows, back.unreadable,
                           back.stores),
                  std::tie(entry.size, entry.modified, entry.digest, entry.rows, entry.unreadable,
                           entry.stores))
            << name;
    }
    read.entries.clear();
    ASSERT_EQ(read.Write(), std::nullopt);  // nothing to remember: no file
    // An empty directory means that no temporary file is left over either.
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST_F(PumpTest, DamagedJournalIsKeptAsideAndThePumpGoesOn) {
    WriteFile(spool / Journal::kFileName, "something else\n");
    MakePump();
    Brick("flow_1.csv");
    Pass();
    EXPECT_EQ(Count("Cannot read the journal"), 1u);
    // Kept under another name, so the next journal the pump writes does not replace it.
    EXPECT_TRUE(Exists(std::string(Journal::kFileName) + ".damaged"));
    EXPECT_FALSE(Exists("flow_1.csv"));
}

}  // namespace
}  // namespace pumper

namespace pumper {
namespace {

struct FailureCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string list;  // the line after "Arguments:"
};

class DescribeFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The arguments stay on one line whatever they hold, because line breaks inside them are escaped.
TEST_P(DescribeFailureTest, ArgumentsAsOneQuotedListLine) {
    EXPECT_EQ(DescribeFailure({"ServerException", GetParam().arguments}),
              "An exception of type ServerException occurred. Arguments:\n" + GetParam().list);
}

// Quoting follows Python's way of writing strings: single quotes by default, double quotes when
// the text holds single ones and no double ones, and single quotes with the inner ones escaped
// when it holds both. In ControlByte the z is no hex digit, so it ends the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Lists, DescribeFailureTest,
    ::testing::Values(FailureCase{"None", {}, "[]"},
                      FailureCase{"Plain", {"404", "Unknown table"}, "['404', 'Unknown table']"},
                      FailureCase{"SingleQuotes",
                                  {"Access denied for user 'pump'@'127.0.0.1'"},
                                  "[\"Access denied for user 'pump'@'127.0.0.1'\"]"},
                      FailureCase{"BothQuotes", {"it's \"x\""}, "['it\\'s \"x\"']"},
                      FailureCase{"MultiLineServerText",
                                  {"Code: 27\nRow 1:\r\n\tColumn 0\\"},
                                  "['Code: 27\\nRow 1:\\r\\n\\tColumn 0\\\\']"},
                      FailureCase{"ControlByte", {std::string("a\x01z")}, "['a\\x01z']"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pumper
