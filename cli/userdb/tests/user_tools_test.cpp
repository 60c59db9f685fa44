/*
 * Drives the user database command-line tools in-process and compares their exact output, exit
 * status and effect on the database with what each case expects. Most cases are ToolCase rows run
 * by one parameterized body: Prepare builds the starting file in a temporary directory, a scripted
 * Console supplies answers and passwords, and then either the stored rows or the raw bytes of the
 * file are checked. The expected rows are written with plain passwords and turned into their
 * stored form by Stored. The separate tests at the end cover what a table row cannot express:
 * escaping of names already stored, agreement with the login digest, file permissions, the schema
 * and the choice of path.
 */
#include "user_tools.h"

#include <gtest/gtest.h>
#include <orvanenet/session.h>
#include <sys/stat.h>

#include <deque>
#include <sstream>

#include "test_support.h"

namespace userdb {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ReadUsers;
using testing::StoredUser;
using testing::TempDir;

using RunFunction = int (*)(Arguments, Console&, const std::string&);

// Holds the password in plain text so that the case tables stay readable. It must go through
// PasswordDigest, as in Stored and CreateUsers, before it can match a database row.
struct User {
    std::string name;
    std::string password;
    std::int64_t privilege;
};

// Gives the rows that ReadUsers should return. The two vectors are compared element by element, so
// the order matters as well as the content: names are sorted by byte value, which puts "Bob" ahead
// of "admin" even though With appends it last.
std::vector<StoredUser> Stored(const std::vector<User>& users) {
    std::vector<StoredUser> stored;
    for (const User& user : users) {
        stored.push_back({user.name, orvanenet::PasswordDigest(user.password), user.privilege});
    }
    std::sort(stored.begin(), stored.end(),
              [](const StoredUser& a, const StoredUser& b) { return a.name < b.name; });
    return stored;
}

// The names are deliberately not in alphabetical order, so the listing case shows that rows appear
// in the order they were inserted. Each of the privileges 0, 1 and 2 occurs once, which makes a
// wrongly changed privilege visible.
const std::vector<User> kStandardUsers = {
    {"admin", "adminpw", 2}, {"monitor", "monitorpw", 0}, {"bob", "bobpw", 1}};

// The database a case starts from.
enum class Setup {
    None,          // no file
    NoDirectory,   // the file's directory does not exist
    Users,         // kStandardUsers
    Guarded,       // kStandardUsers; every change to USERS first removes
                   // "monitor", then fails
    NoTable,       // an SQLite database without USERS
    NotDatabase,   // a text file
    Directory,     // a directory in the file's place
    CorruptTable,  // the schema reads, the rows do not
};

// Only computes the path and creates nothing. For NoDirectory the parent "absent" stays missing,
// because Prepare does nothing for that setup.
fs::path DatabasePath(const TempDir& dir, Setup setup) {
    return setup == Setup::NoDirectory ? dir.path() / "absent" / "users.db"
                                       : dir.path() / "users.db";
}

// Builds the table with plain SQL rather than with the creation tool, so a failure there does not
// spread to the other cases. Names are pasted between single quotes, so they must not contain one;
// passwords are pasted only as digests.
void CreateUsers(const fs::path& db, const std::vector<User>& users) {
    testing::ExecuteSql(
        db,
        "CREATE TABLE USERS (USERNAME TEXT PRIMARY KEY NOT NULL, PASSWORD TEXT NOT "
        "NULL, PRIVILEGE INT NOT NULL); CREATE INDEX idx_users ON USERS (USERNAME);");
    // One transaction around the inserts means a single commit, which matters for the 200 rows of
    // CorruptTable; otherwise SQLite would commit each row separately.
    std::string inserts = "BEGIN;";
    for (const User& user : users) {
        inserts += "INSERT INTO USERS VALUES ('" + user.name + "', '" +
                   orvanenet::PasswordDigest(user.password) + "', " +
                   std::to_string(user.privilege) + ");";
    }
    testing::ExecuteSql(db, inserts + "COMMIT;");
}

void Prepare(const fs::path& db, Setup setup) {
    switch (setup) {
        case Setup::None:
        case Setup::NoDirectory:
            break;
        case Setup::Users:
            CreateUsers(db, kStandardUsers);
            break;
        case Setup::Guarded:
            // The rows must go in before the triggers exist, because the INSERT trigger would
            // refuse them.
            CreateUsers(db, kStandardUsers);
            // RAISE(ABORT) undoes what the failing statement has changed so far, including the
            // trigger's own removal of "monitor". A case that expects unchanged users therefore
            // fails if a tool lets that partial change survive. The DELETE trigger does not set
            // itself off again, since SQLite leaves recursive triggers off by default.
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                testing::ExecuteSql(db, std::string("CREATE TRIGGER refuse_") + event + " BEFORE " +
                                            event +
                                            " ON USERS BEGIN DELETE FROM USERS WHERE USERNAME = "
                                            "'monitor'; SELECT RAISE(ABORT, 'refused'); END");
            }
            break;
        case Setup::NoTable:
            testing::ExecuteSql(db, "CREATE TABLE OTHER (X INT)");
            break;
        case Setup::NotDatabase:
            // SQLite looks at the file header only when it first needs the content, so this file
            // opens without error and the failure appears at the first statement. The NotADatabase
            // case therefore expects status 3 and not the 2 of a file that cannot be opened.
            testing::WriteFile(db, "not a database\n");
            break;
        case Setup::Directory:
            fs::create_directory(db);
            break;
        case Setup::CorruptTable: {
            std::vector<User> many;
            // Enough rows to spill far beyond the first page: the digests alone take 200 * 128 =
            // 25600 bytes, more than six pages of 4096 bytes.
            for (int i = 0; i < 200; ++i) {
                many.push_back({"user" + std::to_string(i), "pw", 1});
            }
            CreateUsers(db, many);
            // Page 1 holds the schema; overwrite every page after it.
            std::string content = ReadFile(db);
            // The file keeps its length, so only the page contents are wrong. A page starting with
            // 0xA5 has no valid b-tree type, which makes SQLite report corruption once it reads
            // the rows. The offset relies on SQLite's default page size of 4096 bytes.
            std::fill(content.begin() + 4096, content.end(), '\xA5');
            testing::WriteFile(db, content);
            break;
        }
    }
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty, since an empty match would be
// found after each insertion and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One row of a case table. The fields are filled by position, so a new field in the middle shifts
// the meaning of the existing rows.
struct ToolCase {
    // Becomes part of the GoogleTest name through CaseName, so it must be unique within its table
    // and consist of letters and digits.
    std::string name;
    RunFunction run;
    // These are views, not copies. The tables pass string literals, which live as long as the
    // program; a temporary string would dangle by the time the case runs.
    std::vector<std::string_view> args;  // after the program name "prog"
    Setup setup;
    std::string input;                 // answers on standard input
    // Both too few and too many are meaningful: a prompt after the last secret is answered as end
    // of input, while a secret left over fails the case.
    std::vector<std::string> secrets;  // typed at password prompts, in order
    std::string expected_out;          // FILE stands for the database path
    int expected_status;
    std::optional<std::vector<User>> users_after;  // nullopt: file exactly as before
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of the object's bytes.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries no state of its own, because the test body creates its directory and console afresh.
// Each tool instantiates it with its own table.
class ToolGolden : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolGolden, PrintsExitsAndStores) {
    const ToolCase& c = GetParam();
    TempDir dir;
    const fs::path db = DatabasePath(dir, c.setup);
    Prepare(db, c.setup);
    // The state is recorded after Prepare and before the tool runs. A directory counts as existing
    // but has no content to read, so its content is recorded as an empty string.
    const bool existed = fs::exists(db);
    const std::string before = existed && fs::is_regular_file(db) ? ReadFile(db) : "";

    std::istringstream in(c.input);
    std::ostringstream out;
    // A copy that can be consumed, since the parameter itself is const and must stay as it is.
    std::deque<std::string> secrets(c.secrets.begin(), c.secrets.end());
    std::vector<std::string> prompts;
    // Stands in for typing at a hidden prompt. Prompts are recorded apart from the normal output,
    // so they do not appear in expected_out; that is why the Fresh case lists only the two "Adding
    // user" lines.
    Console console{in, out, [&](std::string_view prompt) -> std::optional<std::string> {
                        prompts.emplace_back(prompt);
                        if (secrets.empty()) {
                            return std::nullopt;
                        }
                        std::string secret = secrets.front();
                        secrets.pop_front();
                        return secret;
                    }};
    std::vector<std::string_view> args{"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // The argument vector and the path string are alive for the whole call, so the tool may keep
    // views into them while it runs.
    EXPECT_EQ(c.run(args, console, db.string()), c.expected_status);
    // The path differs from run to run because the directory is temporary, so FILE is filled in
    // only here.
    EXPECT_EQ(out.str(), ReplaceAll(c.expected_out, "FILE", db.string()));
    // Catches a tool that skips a prompt, for example one that no longer asks for a password to be
    // retyped.
    EXPECT_TRUE(secrets.empty()) << "not every secret was asked for";
    for (const std::string& prompt : prompts) {
        EXPECT_EQ(prompt.find('\n'), std::string::npos) << prompt;
    }

    // Given users are compared as rows, which allows the bytes of the file to change. With nullopt
    // the bytes must be the same as before. For the Directory setup both sides are empty strings,
    // since there is no regular file to read.
    if (c.users_after) {
        EXPECT_EQ(ReadUsers(db), Stored(*c.users_after));
    } else if (fs::is_regular_file(db) || existed) {
        EXPECT_EQ(fs::is_regular_file(db) ? ReadFile(db) : "", before);
    } else {
        EXPECT_FALSE(fs::exists(db));
    }
    // Nothing is left behind: no journal, no half-made database.
    if (fs::exists(db.parent_path())) {
        // For NoDirectory the parent does not exist and iterating over it would throw, hence the
        // check around this loop.
        for (const auto& entry : fs::directory_iterator(db.parent_path())) {
            EXPECT_EQ(entry.path(), db) << "left behind";
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<ToolCase>& info) {
    return info.param.name;
}

using Users = std::vector<User>;
// Differs from nullopt in that the rows are read back and compared, not the bytes. It is copied
// from kStandardUsers during static initialization, so it has to stay below that definition.
const Users kUnchanged = kStandardUsers;
// Replaces the whole record when the name exists and appends it otherwise, so the unchanged fields
// must be repeated by the caller. With {"admin", "new", 1} the privilege of admin goes from 2 to
// 1, which is what adding an existing user is expected to do.
Users With(Users users, const User& user) {
    for (User& u : users) {
        if (u.name == user.name) {
            u = user;
            return users;
        }
    }
    users.push_back(user);
    return users;
}
// Works on its own copy, so kStandardUsers stays intact. A name that is not present leaves the
// list as it was.
Users Without(Users users, std::string_view name) {
    std::erase_if(users, [&](const User& u) { return u.name == name; });
    return users;
}

// Compared byte for byte once FILE is replaced, so this text has to follow the tool's message
// exactly.
const std::string kMissing =
    "FILE does not exists.\nPlease create the Orvane user database using the orcli-createusrdb "
    "command.\n";
// Ends without a line break because the typed answer comes from the input stream and is not echoed
// into the output. The next message follows directly; only when the input ends does the tool print
// a line break itself, as ReplaceInputEnds shows.
const std::string kReplace =
    "FILE already exists.\nAre you really sure you want to create an empty one ? [y/N] ";
const std::string kDeleteBob =
    "Deleting user:  bob\nAre you really sure you want to delete Orvane user bob ? [y/N] ";
// Printed once for each answer that is not understood, so cases append it as often as they give
// such an answer.
const std::string kAskBobAgain =
    "Please respond with 'yes' or 'no' (or 'y' or 'n').\n"
    "Are you really sure you want to delete Orvane user bob ? [y/N] ";
const std::string kUsage2 = "Usage:  prog  <username> <password>\n";
const std::string kUsagePrivilege = "Usage:  prog  <username> <privilege>\n";

// Columns: name, tool, arguments, start, standard input, typed secrets,
// expected output, exit status, users afterwards (nullopt: file as before).
// clang-format off
INSTANTIATE_TEST_SUITE_P(CreateUserDb, ToolGolden, ::testing::Values(
    ToolCase{"Fresh", RunCreateUserDb, {}, Setup::None, "", {"a1", "a1", "m1", "m1"},
             "Adding user:  admin\nAdding user:  monitor\n", 0,
             Users{{"admin", "a1", 2}, {"monitor", "m1", 0}}},
    ToolCase{"RetypedDifferently", RunCreateUserDb, {}, Setup::None, "",
             {"a1", "a2", "a3", "a3", "m1", "m1"},
             "Passwords do not match, try again.\nAdding user:  admin\nAdding user:  monitor\n", 0,
             Users{{"admin", "a3", 2}, {"monitor", "m1", 0}}},
    ToolCase{"ReplaceAnswerYes", RunCreateUserDb, {}, Setup::Users, "y\n", {"a1", "a1", "m1", "m1"},
             kReplace + "Adding user:  admin\nAdding user:  monitor\n", 0,
             Users{{"admin", "a1", 2}, {"monitor", "m1", 0}}},
    ToolCase{"ReplaceAnswerNo", RunCreateUserDb, {}, Setup::Users, "n\n", {},
             kReplace, 1, std::nullopt},
    ToolCase{"ReplaceInputEnds", RunCreateUserDb, {}, Setup::Users, "", {},
             kReplace + "\n", 1, std::nullopt},
    ToolCase{"ReplaceButPasswordInputEnds", RunCreateUserDb, {}, Setup::Users, "yes\n",
             {"a1", "a1", "m1"}, kReplace, 1, std::nullopt},
    ToolCase{"FreshButPasswordInputEnds", RunCreateUserDb, {}, Setup::None, "", {},
             "", 1, std::nullopt},
    ToolCase{"NoDirectory", RunCreateUserDb, {}, Setup::NoDirectory, "", {},
             "Can't create  FILE\n", 2, std::nullopt}),
    CaseName);

// The argument is the name as the tool displays it, not as it was passed in. A tab is shown as a
// space, so " \t " becomes three spaces, and the UTF-8 bytes C2 9B appear as the single code point
// \x9b.
std::string InvalidNameLine(std::string_view shown) {
    return "Invalid Orvane user name: \"" + std::string(shown) +
           "\" (empty, or holding control characters or line breaks)\n";
}

// These rows fix the order of the steps: the argument count and the name are checked before
// "Adding Orvane user" is printed, and the password prompt and the database come after it. Status
// 1 covers usage, a bad name, ended input and a missing file, 2 a file that cannot be opened and 3
// a failing statement. Only an argument that is exactly "-W" asks for the password; "a-Wb" is
// stored as it stands.
INSTANTIATE_TEST_SUITE_P(AddUser, ToolGolden, ::testing::Values(
    ToolCase{"New", RunAddUser, {"carol", "c pw"}, Setup::Users, "", {},
             "Adding Orvane user:  carol\nOrvane User  carol  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"carol", "c pw", 1})},
    ToolCase{"ExistingResetsPrivilege", RunAddUser, {"admin", "new"}, Setup::Users, "", {},
             "Adding Orvane user:  admin\nOrvane User  admin  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"admin", "new", 1})},
    ToolCase{"NameTrimmed", RunAddUser, {" \tdave  ", "pw"}, Setup::Users, "", {},
             "Adding Orvane user:  dave\nOrvane User  dave  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"dave", "pw", 1})},
    ToolCase{"NameCaseKept", RunAddUser, {"Bob", "pw"}, Setup::Users, "", {},
             "Adding Orvane user:  Bob\nOrvane User  Bob  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"Bob", "pw", 1})},
    ToolCase{"QuoteInName", RunAddUser, {"o'brien", "x'); DROP TABLE USERS; --"}, Setup::Users,
             "", {},
             "Adding Orvane user:  o'brien\nOrvane User  o'brien  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"o'brien", "x'); DROP TABLE USERS; --", 1})},
    ToolCase{"PasswordPrompted", RunAddUser, {"erin", "-W"}, Setup::Users, "", {"typed"},
             "Adding Orvane user:  erin\nOrvane User  erin  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"erin", "typed", 1})},
    ToolCase{"PromptInputEnds", RunAddUser, {"erin", "-W"}, Setup::Users, "", {},
             "Adding Orvane user:  erin\n", 1, kUnchanged},
    ToolCase{"DashWInsidePasswordIsLiteral", RunAddUser, {"erin", "a-Wb"}, Setup::Users, "", {},
             "Adding Orvane user:  erin\nOrvane User  erin  added/updated succesfully.\n", 0,
             With(kStandardUsers, {"erin", "a-Wb", 1})},
    ToolCase{"EmptyName", RunAddUser, {"", "pw"}, Setup::Users, "", {},
             InvalidNameLine(""), 1, kUnchanged},
    ToolCase{"BlankName", RunAddUser, {" \t ", "pw"}, Setup::Users, "", {},
             InvalidNameLine("   "), 1, kUnchanged},
    ToolCase{"EscapeInName", RunAddUser, {"ev\x1b]0;owned\x07il", "pw"}, Setup::Users, "", {},
             InvalidNameLine("ev\\x1b]0;owned\\x07il"), 1, kUnchanged},
    ToolCase{"LineBreakInName", RunAddUser, {"eve\nadmin", "pw"}, Setup::Users, "", {},
             InvalidNameLine("eve\\x0aadmin"), 1, kUnchanged},
    ToolCase{"C1ControlInName", RunAddUser, {"eve\xc2\x9b", "pw"}, Setup::Users, "", {},
             InvalidNameLine("eve\\x9b"), 1, kUnchanged},
    ToolCase{"OneArgument", RunAddUser, {"carol"}, Setup::Users, "", {},
             kUsage2, 1, kUnchanged},
    ToolCase{"ThreeArguments", RunAddUser, {"carol", "pw", "x"}, Setup::Users, "", {},
             kUsage2, 1, kUnchanged},
    ToolCase{"NoDatabase", RunAddUser, {"carol", "pw"}, Setup::None, "", {},
             "Adding Orvane user:  carol\n" + kMissing, 1, std::nullopt},
    ToolCase{"Unopenable", RunAddUser, {"carol", "pw"}, Setup::Directory, "", {},
             "Adding Orvane user:  carol\nCan't access  FILE\n", 2, std::nullopt},
    ToolCase{"NotADatabase", RunAddUser, {"carol", "pw"}, Setup::NotDatabase, "", {},
             "Adding Orvane user:  carol\nCan't add Orvane user to table on  FILE\n", 3,
             std::nullopt},
    ToolCase{"StatementFails", RunAddUser, {"carol", "pw"}, Setup::Guarded, "", {},
             "Adding Orvane user:  carol\nCan't add Orvane user to table on  FILE\n", 3,
             kUnchanged}),
    CaseName);

// Changing a password must leave the privilege alone, unlike adding the same user again: admin
// keeps 2 here but drops to 1 in the AddUser table. An unknown name is reported with status 0 and
// adds no row.
INSTANTIATE_TEST_SUITE_P(SetUserPassword, ToolGolden, ::testing::Values(
    ToolCase{"Existing", RunSetUserPassword, {"bob", "new"}, Setup::Users, "", {},
             "Changing Orvane user:  bob\nOrvane User  bob  updated succesfully.\n", 0,
             With(kStandardUsers, {"bob", "new", 1})},
    ToolCase{"KeepsPrivilege", RunSetUserPassword, {" admin ", "new"}, Setup::Users, "", {},
             "Changing Orvane user:  admin\nOrvane User  admin  updated succesfully.\n", 0,
             With(kStandardUsers, {"admin", "new", 2})},
    ToolCase{"Unknown", RunSetUserPassword, {"zed", "new"}, Setup::Users, "", {},
             "Changing Orvane user:  zed\nOrvane User  zed  does not exist.\n", 0, kUnchanged},
    ToolCase{"PasswordPrompted", RunSetUserPassword, {"bob", "-W"}, Setup::Users, "", {"typed"},
             "Changing Orvane user:  bob\nOrvane User  bob  updated succesfully.\n", 0,
             With(kStandardUsers, {"bob", "typed", 1})},
    ToolCase{"PromptInputEnds", RunSetUserPassword, {"bob", "-W"}, Setup::Users, "", {},
             "Changing Orvane user:  bob\n", 1, kUnchanged},
    ToolCase{"Usage", RunSetUserPassword, {"bob"}, Setup::Users, "", {},
             kUsage2, 1, kUnchanged},
    ToolCase{"NoDatabase", RunSetUserPassword, {"bob", "new"}, Setup::None, "", {},
             "Changing Orvane user:  bob\n" + kMissing, 1, std::nullopt},
    ToolCase{"Unopenable", RunSetUserPassword, {"bob", "new"}, Setup::Directory, "", {},
             "Changing Orvane user:  bob\nCan't access  FILE\n", 2, std::nullopt},
    ToolCase{"StatementFails", RunSetUserPassword, {"bob", "new"}, Setup::Guarded, "", {},
             "Changing Orvane user:  bob\n"
             "Can't change user password for Orvane user bob  on  FILE\n", 3, kUnchanged}),
    CaseName);

// Text that is not a whole number gives status 1, a number outside 0 to 2 gives status 2, and both
// print the same usage line. 99999999999999999999 does not fit in 64 bits, yet it counts as out of
// range and not as unreadable. A sign and surrounding spaces are accepted, so " +0 " means 0.
INSTANTIATE_TEST_SUITE_P(SetUserPrivilege, ToolGolden, ::testing::Values(
    ToolCase{"Existing", RunSetUserPrivilege, {"bob", "2"}, Setup::Users, "", {},
             "Changing Orvane user:  bob\nOrvane User  bob  updated succesfully.\n", 0,
             With(kStandardUsers, {"bob", "bobpw", 2})},
    ToolCase{"SignedWithSpaces", RunSetUserPrivilege, {"admin", " +0 "}, Setup::Users, "", {},
             "Changing Orvane user:  admin\nOrvane User  admin  updated succesfully.\n", 0,
             With(kStandardUsers, {"admin", "adminpw", 0})},
    ToolCase{"Unknown", RunSetUserPrivilege, {"zed", "1"}, Setup::Users, "", {},
             "Changing Orvane user:  zed\nOrvane User  zed  does not exist.\n", 0, kUnchanged},
    ToolCase{"AboveRange", RunSetUserPrivilege, {"bob", "3"}, Setup::Users, "", {},
             kUsagePrivilege, 2, kUnchanged},
    ToolCase{"BelowRange", RunSetUserPrivilege, {"bob", "-1"}, Setup::Users, "", {},
             kUsagePrivilege, 2, kUnchanged},
    ToolCase{"HugeNumber", RunSetUserPrivilege, {"bob", "99999999999999999999"}, Setup::Users,
             "", {}, kUsagePrivilege, 2, kUnchanged},
    ToolCase{"NotANumber", RunSetUserPrivilege, {"bob", "two"}, Setup::Users, "", {},
             kUsagePrivilege, 1, kUnchanged},
    ToolCase{"Fraction", RunSetUserPrivilege, {"bob", "1.5"}, Setup::Users, "", {},
             kUsagePrivilege, 1, kUnchanged},
    ToolCase{"Empty", RunSetUserPrivilege, {"bob", ""}, Setup::Users, "", {},
             kUsagePrivilege, 1, kUnchanged},
    ToolCase{"Usage", RunSetUserPrivilege, {"bob"}, Setup::Users, "", {},
             kUsagePrivilege, 1, kUnchanged},
    ToolCase{"NoDatabase", RunSetUserPrivilege, {"bob", "1"}, Setup::None, "", {},
             "Changing Orvane user:  bob\n" + kMissing, 1, std::nullopt},
    ToolCase{"Unopenable", RunSetUserPrivilege, {"bob", "1"}, Setup::Directory, "", {},
             "Changing Orvane user:  bob\nCan't access  FILE\n", 2, std::nullopt},
    ToolCase{"StatementFails", RunSetUserPrivilege, {"bob", "0"}, Setup::Guarded, "", {},
             "Changing Orvane user:  bob\n"
             "Can't change user password for Orvane user bob  on  FILE\n", 3, kUnchanged}),
    CaseName);

// The file is checked before the question is asked, but the user is looked up only after it, so an
// unknown name is still confirmed first. Answers are matched as beginnings of "yes" in either case
// and are not trimmed: of "sure", "yess", " y" and "ye" the first three ask again and the fourth
// deletes. An empty line means no, and ended input prints a line break and gives status 1.
INSTANTIATE_TEST_SUITE_P(DeleteUser, ToolGolden, ::testing::Values(
    ToolCase{"Y", RunDeleteUser, {"bob"}, Setup::Users, "y\n", {},
             kDeleteBob + "Orvane User  bob  deleted succesfully.\n", 0,
             Without(kStandardUsers, "bob")},
    ToolCase{"Ye", RunDeleteUser, {"bob"}, Setup::Users, "ye\n", {},
             kDeleteBob + "Orvane User  bob  deleted succesfully.\n", 0,
             Without(kStandardUsers, "bob")},
    ToolCase{"UpperYes", RunDeleteUser, {"bob"}, Setup::Users, "YES\n", {},
             kDeleteBob + "Orvane User  bob  deleted succesfully.\n", 0,
             Without(kStandardUsers, "bob")},
    ToolCase{"No", RunDeleteUser, {"bob"}, Setup::Users, "no\n", {}, kDeleteBob, 1, kUnchanged},
    ToolCase{"N", RunDeleteUser, {"bob"}, Setup::Users, "n\n", {}, kDeleteBob, 1, kUnchanged},
    ToolCase{"EmptyMeansNo", RunDeleteUser, {"bob"}, Setup::Users, "\n", {}, kDeleteBob, 1,
             kUnchanged},
    ToolCase{"OtherWordsAskAgain", RunDeleteUser, {"bob"}, Setup::Users, "sure\nyess\n y\nye\n",
             {}, kDeleteBob + kAskBobAgain + kAskBobAgain + kAskBobAgain +
                 "Orvane User  bob  deleted succesfully.\n", 0,
             Without(kStandardUsers, "bob")},
    ToolCase{"InputEnds", RunDeleteUser, {"bob"}, Setup::Users, "", {}, kDeleteBob + "\n", 1,
             kUnchanged},
    ToolCase{"InputEndsAfterWrongAnswer", RunDeleteUser, {"bob"}, Setup::Users, "what", {},
             kDeleteBob + kAskBobAgain + "\n", 1, kUnchanged},
    ToolCase{"Unknown", RunDeleteUser, {" zed "}, Setup::Users, "y\n", {},
             "Deleting user:  zed\nAre you really sure you want to delete Orvane user zed ? "
             "[y/N] Orvane User  zed  does not exist.\n", 0, kUnchanged},
    ToolCase{"Usage", RunDeleteUser, {}, Setup::Users, "", {},
             "Usage:  prog  <username>\n", 1, kUnchanged},
    ToolCase{"TwoNames", RunDeleteUser, {"bob", "admin"}, Setup::Users, "", {},
             "Usage:  prog  <username>\n", 1, kUnchanged},
    ToolCase{"NoDatabase", RunDeleteUser, {"bob"}, Setup::None, "", {},
             "Deleting user:  bob\n" + kMissing, 1, std::nullopt},
    ToolCase{"Unopenable", RunDeleteUser, {"bob"}, Setup::Directory, "y\n", {},
             "Deleting user:  bob\nCan't access  FILE\n", 2, std::nullopt},
    ToolCase{"StatementFails", RunDeleteUser, {"bob"}, Setup::Guarded, "y\n", {},
             kDeleteBob + "Can't delete Orvane user from users table on  FILE\n", 3,
             kUnchanged}),
    CaseName);

// Rows appear in insertion order, with bob last. In the corrupt case the output holds only the
// error line, so no table border or partial row may be printed before reading has succeeded. A
// missing table and unreadable rows share status 3 but have different messages.
INSTANTIATE_TEST_SUITE_P(ListUserDb, ToolGolden, ::testing::Values(
    ToolCase{"Users", RunListUserDb, {}, Setup::Users, "", {},
             "+------------+-------------+\n"
             "| Username   |   Privilege |\n"
             "+============+=============+\n"
             "| admin      |           2 |\n"
             "+------------+-------------+\n"
             "| monitor    |           0 |\n"
             "+------------+-------------+\n"
             "| bob        |           1 |\n"
             "+------------+-------------+\n", 0, kUnchanged},
    ToolCase{"NoDatabase", RunListUserDb, {}, Setup::None, "", {}, kMissing, 1, std::nullopt},
    ToolCase{"Unopenable", RunListUserDb, {}, Setup::Directory, "", {},
             "Can't open  FILE\n", 2, std::nullopt},
    ToolCase{"NoTable", RunListUserDb, {}, Setup::NoTable, "", {},
             "Can't read Orvane users table from  FILE\n", 3, std::nullopt},
    ToolCase{"CorruptRows", RunListUserDb, {}, Setup::CorruptTable, "", {},
             "Can't deal with Orvane users table from  FILE\n", 3, std::nullopt}),
    CaseName);
// clang-format on

// A name stored by other means reaches the terminal with its control
// characters visible, never as raw escape sequences.
TEST(ListUserDb, ControlCharactersInStoredNamesAreShownEscaped) {
    TempDir dir;
    const fs::path db = DatabasePath(dir, Setup::Users);
    Prepare(db, Setup::Users);
    // Building the name from character codes puts raw control characters into the table without
    // going through RunAddUser, which refuses such names.
    testing::ExecuteSql(db,
                        "DELETE FROM USERS; INSERT INTO USERS VALUES "
                        "(char(101, 27, 93, 48, 59, 120, 7, 9, 118, 10, 101), 'd', 1)");
    std::istringstream in;
    std::ostringstream out;
    // Listing asks for no password, so the console needs no prompt function.
    Console console{in, out, {}};
    const std::string_view args[] = {"prog"};
    EXPECT_EQ(RunListUserDb(args, console, db.string()), 0);
    // The column width follows the escaped text, not the stored characters: 11 stored characters
    // become 20 shown ones, plus a space on each side for 22 dashes. The tab is shown as a space,
    // while 27, 7 and 10 become \x escapes.
    EXPECT_EQ(out.str(),
              "+----------------------+-------------+\n"
              "| Username             |   Privilege |\n"
              "+======================+=============+\n"
              "| e\\x1b]0;x\\x07 v\\x0ae |           1 |\n"
              "+----------------------+-------------+\n");
}

// The digest stored for a password is the one a client logs in with.
TEST(UserDatabase, StoredDigestIsTheLoginLineDigest) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    Prepare(db, Setup::Users);
    std::istringstream in;
    std::ostringstream out;
    Console console{in, out, nullptr};
    // Non-ASCII bytes and a space show that neither side trims, splits or re-encodes the password
    // before the digest is made.
    const std::string password = "p\xC3\xA4ss w\xC3\xB6rd";  // UTF-8, with a space
    const std::vector<std::string_view> args{"prog", "carol", password};
    ASSERT_EQ(RunAddUser(args, console, db.string()), 0);

    // Produced by the client library independently of the database, so the comparison fails if
    // either side changes how it forms the digest.
    const std::string login = orvanenet::LoginLine("carol", password);
    const auto users = ReadUsers(db);
    const auto carol = std::find_if(users.begin(), users.end(),
                                    [](const StoredUser& u) { return u.name == "carol"; });
    // Must stop the test here, because the lines below dereference the iterator.
    ASSERT_NE(carol, users.end());
    EXPECT_EQ(carol->digest.size(), 128u);
    // The login line ends with the digest, so its last 128 characters are compared. The line must
    // be at least that long, or the subtraction would wrap around and substr would throw.
    EXPECT_EQ(login.substr(login.size() - 128), carol->digest);
}

TEST(UserDatabase, CreatedOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    // With a mask of 0 nothing is filtered from the mode of a new file, so the result 0600 can
    // come only from the tool. The mask belongs to the whole process and has to be put back.
    const mode_t saved = umask(0);
    std::istringstream in;
    std::ostringstream out;
    // Two users with each password typed twice make four prompts. The function below takes the
    // front element without a check, so there must be one secret for each prompt.
    std::deque<std::string> secrets{"a", "a", "m", "m"};
    Console console{in, out, [&](std::string_view) -> std::optional<std::string> {
                        // The file already exists while the prompts wait.
                        for (const auto& entry : fs::directory_iterator(dir.path())) {
                            struct stat info {};
                            stat(entry.path().c_str(), &info);
                            EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
                        }
                        std::string secret = secrets.front();
                        secrets.pop_front();
                        return secret;
                    }};
    const int status = RunCreateUserDb({}, console, db.string());
    // Restored before the assertion below, which would leave the function on failure and pass the
    // open mask on to later tests.
    umask(saved);
    ASSERT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(stat(db.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UserDatabase, CreatesTheTableAndIndexAsTheServerExpects) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    std::istringstream in;
    std::ostringstream out;
    // The same answer to each prompt makes the retyped password match.
    Console console{in, out, [](std::string_view) { return std::optional<std::string>("pw"); }};
    ASSERT_EQ(RunCreateUserDb({}, console, db.string()), 0);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Closes the connection on any way out, including the assertions below that return early.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    // SQLite's automatic index for the primary key has no SQL text, so the filter leaves it out.
    // Descending order puts "table" before "index", which fixes the order of the expected list.
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                                 "ORDER BY type DESC",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    std::vector<std::string> schema;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < 3; ++i) {
            // The text pointer is valid only until the next step or finalize, so it is copied into
            // a string at once. The filter on sql also ensures that no null pointer reaches the
            // string constructor.
            schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
    }
    // Has to come before the handle closes at the end of the scope, since sqlite3_close refuses to
    // close a connection with an unfinished statement.
    sqlite3_finalize(statement);
    // SQLite keeps the text of the CREATE statements, so even a difference in spacing inside them
    // fails this comparison.
    EXPECT_EQ(schema, (std::vector<std::string>{
                          "table", "USERS",
                          "CREATE TABLE USERS (USERNAME TEXT PRIMARY KEY NOT NULL, PASSWORD TEXT "
                          "NOT NULL, PRIVILEGE INT NOT NULL)",
                          "index", "idx_users", "CREATE INDEX idx_users ON USERS (USERNAME)"}));
}

TEST(UserDatabase, PathFromEnvironmentOrFixed) {
    const char* saved = std::getenv("ORVANE_USERDB");
    // Copied before the environment is changed, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv. From then on the pointer is used only to tell whether the
    // variable was set.
    const std::string restore = saved ? saved : "";
    unsetenv("ORVANE_USERDB");
    EXPECT_EQ(UserDatabasePath(), "/opt/orvane/etc/orvaneusers.db");
    // A variable that is set but empty counts as not set and falls back to the fixed path.
    setenv("ORVANE_USERDB", "", 1);
    EXPECT_EQ(UserDatabasePath(), "/opt/orvane/etc/orvaneusers.db");
    setenv("ORVANE_USERDB", "/srv/users.db", 1);
    EXPECT_EQ(UserDatabasePath(), "/srv/users.db");
    // Distinguishes an unset variable from an empty one, so later tests see the environment as it
    // was. The checks above use EXPECT, which lets a failing test still reach this point.
    if (saved) {
        setenv("ORVANE_USERDB", restore.c_str(), 1);
    } else {
        unsetenv("ORVANE_USERDB");
    }
}

}  // namespace
}  // namespace userdb
