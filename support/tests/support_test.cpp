// The support module on real files: what a file holds after each step, its
// mode, and what a link at its name points to afterwards.
#include <orvane/ini_file.h>
#include <orvane/replace_file.h>
#include <orvane/terminal_text.h>
#include <orvane/testkit.h>
#include <orvane/unique_fd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using orvane::testkit::TempDir;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat describes a link itself rather than its target, so a link left at the name would show up.
// The mask drops the file type and keeps the permission bits.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Terminal-safe text

struct SafeCase {
    std::string name;
    std::string text;
    // Expected from TerminalSafe, which keeps line feeds.
    std::string safe;
    // Expected from TerminalSafeLine, which escapes line feeds too.
    std::string safe_line;
};

class TerminalSafeTest : public testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafeTest, ControlsAreShownEscaped) {
    EXPECT_EQ(orvane::TerminalSafe(GetParam().text), GetParam().safe);
    EXPECT_EQ(orvane::TerminalSafeLine(GetParam().text), GetParam().safe_line);
    // Compared with the one-line form because there each control changes the text, a tab and a
    // line feed included. TerminalSafe would leave a lone line feed as it is and hide the
    // difference.
    EXPECT_EQ(orvane::HoldsControlCharacters(GetParam().text),
              GetParam().safe_line != GetParam().text);
}

// The case with a NUL passes its length, since a plain literal would end at that byte. The C1
// literal is split because "31" would otherwise be read as further hex digits of the escape before
// it. The cases with 0xC2 cover both sides of the range: 9B is escaped, while A0, BF and a missing
// second byte leave the text alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSafeTest,
    testing::Values(
        SafeCase{"Plain", "host-1 caf\xc3\xa9", "host-1 caf\xc3\xa9", "host-1 caf\xc3\xa9"},
        SafeCase{"Retitle", "\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x", "\\x1b]0;owned\\x07x"},
        SafeCase{"TabIsASpace", "a\tb", "a b", "a b"},
        SafeCase{"LineFeed", "a\nb\r", "a\nb\\x0d", "a\\x0ab\\x0d"},
        SafeCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        SafeCase{"C1Csi",
                 "\xc2\x9b"
                 "31m",
                 "\\x9b31m", "\\x9b31m"},
        SafeCase{"LatinOneLettersStay", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
        SafeCase{"LoneLeadAtTheEnd", "x\xc2", "x\xc2", "x\xc2"},
        SafeCase{"BackslashStays", "a\\x1b", "a\\x1b", "a\\x1b"}),
    [](const auto& info) { return info.param.name; });

TEST(TerminalSafeOutput, EverythingWrittenThroughTheStreamIsMadeSafeAcrossPieces) {
    std::ostringstream target;
    {
        // The inner scope ends the guard before the result is read, so a byte still held back
        // would have been written by then.
        const orvane::TerminalSafeOutput guard(target);
        // The 0xC2 at the end of this statement is only remembered; the 0x9B of the next one
        // completes the pair and yields a single "\x9b".
        target << "a\x1b[2J" << '\t' << "\xc2";  // the C1 control is cut between writes
        target << "\x9b"
               << "m\n";
        target.write("\x07", 1);
    }
    EXPECT_EQ(target.str(), "a\\x1b[2J \\x9bm\n\\x07");
    // Shows that the guard's destructor put the original buffer back: the ESC now arrives
    // unescaped.
    target << "\x1b";  // the stream writes directly again
    EXPECT_EQ(target.str().back(), '\x1b');
}

// ---------------------------------------------------------------------------
// File descriptors

bool IsOpen(int fd) {
    // F_GETFD only queries the descriptor, so asking does not disturb it; it fails once the number
    // is closed.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItHoldsOnceAndHandsItOverWhenMoved) {
    // The bare number is kept beside the owners so that its state can be checked after they are
    // gone.
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        orvane::UniqueFd first(raw);
        orvane::UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        orvane::UniqueFd third;
        // Move assignment leaves second with -1, so of the three owners only third closes the
        // descriptor at the end of the scope.
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    orvane::UniqueFd released(raw);
    // After release the descriptor is still open and has no owner, which is why closed can take
    // the same number below without a double close.
    EXPECT_EQ(released.release(), raw);
    EXPECT_TRUE(IsOpen(raw));
    orvane::UniqueFd closed(raw);
    EXPECT_TRUE(closed.Close());
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_FALSE(closed);
}

// ---------------------------------------------------------------------------
// Replacing files

TEST(ReplaceFile, ALinkAtTheNameIsReplacedNotFollowed) {
    TempDir dir;
    const fs::path target = fs::path(dir.path()) / "precious";
    const fs::path name = fs::path(dir.path()) / "gnodes.csv";
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before the link is made.
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, name);

    EXPECT_EQ(orvane::ReplaceFile(name, "ID,LABEL\n"), std::nullopt);
    // Had the write gone through the link, this file would hold the CSV header instead.
    EXPECT_EQ(ReadAll(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(ReadAll(name), "ID,LABEL\n");
    // Exactly two names also proves that the temporary file was renamed and not left beside them.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"gnodes.csv", "precious"}));
}

TEST(ReplaceFile, ADroppedReplacementLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const fs::path name = fs::path(dir.path()) / "out.csv";
    std::ofstream(name) << "old";
    {
        auto begun = orvane::FileReplacement::Begin(name, orvane::FileAccess::Shared);
        ASSERT_TRUE(std::holds_alternative<orvane::FileReplacement>(begun));
        // The object left inside begun has an empty temporary name, so only moved removes the file
        // when the scope ends.
        auto moved = std::move(std::get<orvane::FileReplacement>(begun));
        EXPECT_TRUE(moved.Write("half of the n"));
        // The old file and the temporary one exist side by side until the replacement is dropped
        // without Commit.
        EXPECT_EQ(Entries(dir.path()).size(), 2u);
    }
    EXPECT_EQ(ReadAll(name), "old");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.csv"});
}

// Creating the temporary file fails because its directory is missing. That is not a name
// collision, so Begin returns the system's message without trying other names.
TEST(ReplaceFile, ADirectoryThatCannotBeWrittenIsNamedAsTheReason) {
    const auto reason = orvane::ReplaceFile("/nonexistent-dir/x.csv", "x");
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "No such file or directory");
}

// ---------------------------------------------------------------------------
// INI files

class IniValueTest : public testing::TestWithParam<std::string> {};

TEST_P(IniValueTest, ReadsBackExactlyAsWritten) {
    TempDir dir;
    const fs::path ini = fs::path(dir.path()) / "tool.ini";
    const std::string value = GetParam();
    // The entry after the tested value shows that the value neither swallowed the next line nor
    // changed the section.
    const orvane::IniEntry entries[] = {{"f_user", "u"}, {"f_password", value}, {"last", "z"}};
    ASSERT_EQ(orvane::WriteIniFile(ini, "main", entries), std::nullopt);
    const auto read = orvane::ReadIniSection(ini, "main");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->malformed);
    // An empty value must still be found: "f_password = " stores an empty string, which differs
    // from a key that is absent.
    ASSERT_NE(read->Find("f_password"), nullptr);
    EXPECT_EQ(*read->Find("f_password"), value);
    EXPECT_EQ(*read->Find("last"), "z");
}

// The values hold characters that mean something elsewhere in a line: comment signs, delimiters
// and a section header. They survive because the parser splits at the first delimiter only and
// looks for headers and comments only at the start of a line. The 5000 letters show that length
// does not matter.
INSTANTIATE_TEST_SUITE_P(Values, IniValueTest,
                         testing::Values("", "p;a#ss w=rd", "pa ;ss", "pa\t#ss", "[main]", "x = y",
                                         std::string(5000, 'l'), "caf\xc3\xa9"));

TEST(IniFile, ValuesThatWouldNotReadBackAreRefusedAndNothingIsWritten) {
    TempDir dir;
    const fs::path ini = fs::path(dir.path()) / "tool.ini";
    // Existing contents make it visible if a refused write touches the file.
    std::ofstream(ini) << "[main]\nf_user = old\n";
    struct Case {
        std::string value;
        std::string reason;
    };
    // Written as it stands, the first value would add a second f_user line, which on reading would
    // replace "new". "pw\r" also ends with a blank, but the line break is checked first and gives
    // the reason.
    for (const Case& c :
         {Case{"pw\nf_user = intruder", "the value of f_password holds a line break"},
          Case{"pw\r", "the value of f_password holds a line break"},
          Case{" pw", "the value of f_password begins or ends with a blank"},
          Case{"pw\t", "the value of f_password begins or ends with a blank"}}) {
        // The valid entry comes first, so the refusal happens with text already assembled; the
        // file must still keep its old contents.
        const orvane::IniEntry entries[] = {{"f_user", "new"}, {"f_password", c.value}};
        EXPECT_EQ(orvane::WriteIniFile(ini, "main", entries), c.reason);
        EXPECT_EQ(ReadAll(ini), "[main]\nf_user = old\n");
    }
}

TEST(IniFile, ReplacedOwnerOnlyWhateverTheOldFileAllowedAndNeverThroughALink) {
    TempDir dir;
    const fs::path ini = fs::path(dir.path()) / "tool.ini";
    const fs::path elsewhere = fs::path(dir.path()) / "elsewhere";
    std::ofstream(elsewhere) << "untouched";
    // The INI name starts out as a link, so the write has to replace the link and leave the file
    // behind it alone.
    fs::create_symlink(elsewhere, ini);
    const orvane::IniEntry entries[] = {{"f_password", "s3cret"}};
    ASSERT_EQ(orvane::WriteIniFile(ini, "main", entries), std::nullopt);
    EXPECT_EQ(ReadAll(elsewhere), "untouched");
    EXPECT_EQ(ReadAll(ini), "[main]\nf_password = s3cret\n\n");
    EXPECT_EQ(ModeOf(ini), 0600u);

    // Widening the mode first shows that the old permissions are not carried over: the replacement
    // is a new file created with 0600.
    fs::permissions(ini, fs::perms(0644));
    ASSERT_EQ(orvane::WriteIniFile(ini, "main", entries), std::nullopt);
    EXPECT_EQ(ModeOf(ini), 0600u);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"elsewhere", "tool.ini"}));
}

TEST(IniFile, SectionsCommentsContinuationsAndMalformedLines) {
    // The byte order mark is removed before the first comment is recognised. The key in [other] is
    // ignored, and [MAIN] matches "main" because both are lowered. "  b\r" continues "a" without
    // its carriage return, and "broken line" has no delimiter, so it sets malformed while parsing
    // goes on to "empty =".
    const auto section = orvane::ParseIniSection(
        "\xEF\xBB\xBF; by hand\n[other]\nkey = no\n[MAIN]\nKey: yes\n# note\nlong = a\n  b\r\n"
        "broken line\nempty =\n",
        "main");
    EXPECT_EQ(section.values, (std::map<std::string, std::string, std::less<>>{
                                  {"empty", ""}, {"key", "yes"}, {"long", "a\nb"}}));
    EXPECT_TRUE(section.malformed);
    // A header without its closing bracket is malformed even though the line after it is a proper
    // key.
    EXPECT_TRUE(orvane::ParseIniSection("[main\nkey = x\n", "main").malformed);
    EXPECT_FALSE(orvane::ReadIniSection("/nonexistent-dir/x.ini", "main"));
}

TEST(IniFile, AnEmptyFileIsAnEmptySection) {
    TempDir dir;
    const fs::path ini = fs::path(dir.path()) / "tool.ini";
    // Creates the file and closes it at once. The braces matter: with parentheses the statement
    // would declare a stream named ini.
    std::ofstream{ini};
    const auto read = orvane::ReadIniSection(ini, "main");
    // A result must exist here, unlike for a missing file, which gives nullopt.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->values.empty());
}

}  // namespace
