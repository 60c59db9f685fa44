/*
 * Checks when PrepareReportDirectory may empty a directory and when it must refuse. Each
 * parameterised case prepares a path below a private temporary root, the function runs on it, and
 * the test then looks at the result, the message and what is left on disk. Links with various
 * endings and the paths refused by RefusalReason have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "report_dir.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

struct DirCase {
    const char* name;
    // Gets the path of the report directory, which does not exist yet; the function decides
    // whether it becomes a directory, a file, a link or nothing.
    std::function<void(const fs::path& dir)> prepare;
    bool refused;
};

class ReportDirectory : public ::testing::TestWithParam<DirCase> {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "digestgen-dir-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and `pattern` holds the real name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    // Removing the root does not follow symbolic links, so the link cases delete the link itself
    // and not what it points to.
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Lays out what a finished run leaves, the marker file included, plus the two kinds of
// intermediate file that an interrupted PDF step can leave behind. All of it must count as part of
// a report.
void EarlierReport(const fs::path& dir) {
    fs::create_directories(dir / "csvdata");
    for (const char* name :
         {".digestgen-report", "00-index.html", "11-tor.html", "stylesheet.css", "orvanetm.svg",
          "report_EN.pdf", "11-tor.html.trimmed", "11-tor.html.trimmed.pdf"}) {
        Touch(dir / name);
    }
    Touch(dir / "csvdata" / "tor.csv");
}

TEST_P(ReportDirectory, IsEmptiedOnlyWhenItHoldsNothingButAReport) {
    const fs::path dir = root_ / "report";
    // The path is not created beforehand, so the "Missing" case really starts without a directory.
    GetParam().prepare(dir);
    std::ostringstream out;
    const PrepareResult result = PrepareReportDirectory(dir, dir.string(), out);
    if (GetParam().refused) {
        EXPECT_EQ(result, PrepareResult::Refused);
        EXPECT_NE(out.str().find("Refusing to empty " + dir.string() + " directory: "),
                  std::string::npos);
        // Proof that nothing was deleted: the foreign entry named "keep" survives at either level,
        // or the path is still the link or plain file it was.
        EXPECT_TRUE(fs::exists(dir / "keep") || fs::exists(dir / "csvdata" / "keep") ||
                    fs::is_symlink(dir) || fs::is_regular_file(dir));
        return;
    }
    EXPECT_EQ(result, PrepareResult::Ready) << out.str();
    EXPECT_TRUE(fs::is_directory(dir / "csvdata"));
    EXPECT_TRUE(fs::is_empty(dir / "csvdata"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Success leaves exactly the marker and an empty csvdata. The marker is there even when the
    // directory was missing or empty before, so the next run can recognise it.
    EXPECT_EQ(names, (std::vector<std::string>{".digestgen-report", "csvdata"}));
}

// The first three cases may be emptied; the others are refused. One foreign entry is enough for a
// refusal, even beside a complete earlier report.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportDirectory,
    ::testing::Values(
        DirCase{"Missing", [](const fs::path&) {}, false},
        DirCase{"Empty", [](const fs::path& d) { fs::create_directories(d); }, false},
        DirCase{"EarlierReport", EarlierReport, false},
        DirCase{"ForeignFileWithoutMarker",
                [](const fs::path& d) {
                    fs::create_directories(d);
                    Touch(d / "keep");
                },
                true},
        DirCase{"ReportPlusForeignFile",
                [](const fs::path& d) {
                    EarlierReport(d);
                    Touch(d / "keep");
                },
                true},
        DirCase{"ReportPlusForeignFileInCsvData",
                [](const fs::path& d) {
                    EarlierReport(d);
                    Touch(d / "csvdata" / "keep");
                },
                true},
        DirCase{"ReportPlusSubdirectory",
                [](const fs::path& d) {
                    EarlierReport(d);
                    // A directory named "keep" satisfies the same existence check as the files of
                    // the other cases.
                    fs::create_directories(d / "keep");
                },
                true},
        DirCase{"SymbolicLink",
                [](const fs::path& d) { fs::create_directory_symlink(d.parent_path(), d); }, true},
        DirCase{"PlainFile", [](const fs::path& d) { Touch(d); }, true}),
    [](const auto& info) { return info.param.name; });

// A separator after the link's name makes the system follow it; the link is
// refused all the same and the report it points to stays.
class ReportDirectoryLink : public ReportDirectory {};

// GetParam is not called here, which is what lets a plain TEST_F use a fixture derived from
// TestWithParam.
TEST_F(ReportDirectoryLink, IsRefusedWhateverFollowsItsName) {
    const fs::path target = root_ / "target";
    const fs::path link = root_ / "link";
    EarlierReport(target);
    fs::create_directory_symlink(target, link);
    for (const std::string suffix : {"", "/", "//", "/.", "/./"}) {
        SCOPED_TRACE(suffix);
        std::ostringstream out;
        const std::string given = link.string() + suffix;
        EXPECT_EQ(PrepareReportDirectory(given, given, out), PrepareResult::Refused);
        // The message must repeat the path as it was given, suffix included, and end there. Only
        // the end is compared, as other text comes before it.
        EXPECT_TRUE(out.str().ends_with(" Refusing to empty " + given +
                                        " directory: it is a symbolic link\n"))
            << out.str();
        EXPECT_TRUE(fs::exists(target / "11-tor.html"));
        EXPECT_TRUE(fs::exists(target / "csvdata" / "tor.csv"));
    }
}

TEST(RefusalReason, NeverTheRootTheHomeOrARelativePath) {
    EXPECT_EQ(RefusalReason("/"), "it is the root directory");
    // The path is judged after ".." has been resolved, so a detour through /tmp does not hide the
    // root.
    EXPECT_EQ(RefusalReason("/tmp/../"), "it is the root directory");
    EXPECT_EQ(RefusalReason("reports/"), "it is not an absolute path");
    // HOME may be unset, and a std::string must not be built from a null pointer; the check is
    // then left out.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        // The trailing separator must not keep the home directory from being recognised.
        EXPECT_EQ(RefusalReason(home + "/"), "it is the home directory");
    }
}

}  // namespace
}  // namespace digestgen
