#include "pump.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <sstream>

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
    ScriptedStore(std::string name, std::set<BrickKind> kinds, std::vector<std::string>& calls)
        : name_(std::move(name)), kinds_(std::move(kinds)), calls_(calls) {}
    std::string_view Name() const override { return name_; }
    bool Takes(BrickKind kind) const override { return kinds_.contains(kind); }
    LoadResult Load(BrickKind, const std::filesystem::path& brick) override {
        calls_.push_back(name_ + " " + brick.filename().string());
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
    void MakePump(bool removal = true) {
        std::vector<std::unique_ptr<Store>> stores;
        auto a = std::make_unique<ScriptedStore>("A", kAllKinds, calls);
        auto b = std::make_unique<ScriptedStore>(
            "B", std::set{BrickKind::Notifications, BrickKind::Flows}, calls);
        storeA = a.get();
        storeB = b.get();
        stores.push_back(std::move(a));
        stores.push_back(std::move(b));
        pump.emplace(spool.path().string(), removal, std::move(stores), out,
                     [this] { return stop; });
    }
    void Brick(const std::string& name, std::chrono::seconds age = 61s,
               const std::string& text = "h\nrow\n") {
        WriteFile(spool / name, text);
        Age(spool / name, age);
    }
    std::optional<int> Pass() {
        return pump->ScanPass(std::filesystem::file_time_type::clock::now());
    }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
    bool Exists(const std::string& name) { return std::filesystem::exists(spool / name); }
    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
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
    std::optional<Pump> pump;
};

TEST_F(PumpTest, DispatchesDueBricksInPathOrderToTheStoresThatTakeTheirKind) {
    MakePump();
    for (const char* name : {"notify_flow.csv", "dns_1.csv", "Flow_upper.csv", "flow_1.csv",
                             "socket_1.csv", "other.csv", "flow_x.txt", ".flow_hidden.csv"}) {
        Brick(name);
    }
    Brick("http_young.csv", 30s);
    EXPECT_EQ(Pass(), std::nullopt);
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
    WriteFile(spool / "flow_1.csv.sha256", "abc");
    Pass();
    EXPECT_FALSE(Exists("flow_1.csv.sha256"));
    EXPECT_EQ(Count("Removed file: " + (spool / "flow_1.csv.sha256").string()), 1u);
}

TEST_F(PumpTest, FailedStoreIsRetriedLaterAndTheOthersAreNotFedAgain) {
    MakePump();
    Brick("flow_1.csv");
    storeA->answers = {LoadResult::Failed, LoadResult::Failed};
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

    Brick("notify_1.csv", 61s, "h\nrow\nrow\n");  // new content
    Pass();
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A notify_1.csv", "B notify_1.csv"}));
}

TEST_F(PumpTest, UnreadableBrickIsReportedOnceAndSetAsideUntilItChanges) {
    MakePump();
    Brick("flow_bad.csv");
    Brick("flow_good.csv");
    storeA->answers = {LoadResult::Unreadable};
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    EXPECT_EQ(TakeCalls(),
              (std::vector<std::string>{"A flow_bad.csv", "A flow_good.csv", "B flow_good.csv"}));
    EXPECT_TRUE(Exists("flow_bad.csv"));
    EXPECT_FALSE(Exists("flow_good.csv"));
    EXPECT_EQ(Count("set aside"), 1u);

    Brick("flow_bad.csv", 61s, "h\nmended\n");
    Pass();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"A flow_bad.csv", "B flow_bad.csv"}));
    EXPECT_FALSE(Exists("flow_bad.csv"));
}

TEST_F(PumpTest, BrickRemovedByAWriterGoesNoFurther) {
    MakePump();
    Brick("flow_empty.csv");
    storeA->answers = {LoadResult::Removed};
    Pass();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A flow_empty.csv"});
    EXPECT_EQ(Count("Cannot remove"), 0u);
}

TEST_F(PumpTest, FatalStoreAnswerEndsThePumpWithStatusTwo) {
    MakePump();
    Brick("flow_1.csv");
    Brick("flow_2.csv");
    storeA->answers = {LoadResult::Fatal};
    EXPECT_EQ(Pass(), 2);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"A flow_1.csv"});
    EXPECT_TRUE(Exists("flow_1.csv"));
}

TEST_F(PumpTest, StopFinishesTheCurrentBrickOnly) {
    // The stop arrives while the first brick is being handed over.
    class StopWhileLoading final : public Store {
      public:
        explicit StopWhileLoading(bool& stop) : stop_(stop) {}
        std::string_view Name() const override { return "S"; }
        bool Takes(BrickKind) const override { return true; }
        LoadResult Load(BrickKind, const std::filesystem::path&) override {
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
    Pump stopping(spool.path().string(), true, std::move(stores), out, [this] { return stop; });
    stopping.ScanPass(std::filesystem::file_time_type::clock::now());
    EXPECT_FALSE(Exists("flow_1.csv"));
    EXPECT_TRUE(Exists("flow_2.csv"));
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

TEST_P(DescribeFailureTest, ArgumentsAsOneQuotedListLine) {
    EXPECT_EQ(DescribeFailure({"ServerException", GetParam().arguments}),
              "An exception of type ServerException occurred. Arguments:\n" + GetParam().list);
}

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
