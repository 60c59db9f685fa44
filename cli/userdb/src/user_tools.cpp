/*
 * Creates and edits the Orvane user database, with one function per command that returns the exit
 * status. The commands that edit or list users open an existing database, run one statement and
 * turn its outcome into a message; those that take a user name trim it first. Creation instead
 * fills a temporary file, asks for the passwords of the built-in accounts and renames the file
 * over the target as its last step. Passwords are stored as digests. Statuses are mostly 1 for bad
 * usage or an abandoned prompt, 2 for a file that can't be opened and 3 for a failed statement.
 */
#include "user_tools.h"

#include <orvane/terminal_text.h>
#include <orvanenet/grid_table.h>
#include <orvanenet/session.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>

#include "sqlite_db.h"

namespace userdb {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
constexpr std::string_view kPromptForPassword = "-W";

constexpr std::string_view kCreateTable =
    "CREATE TABLE USERS (USERNAME TEXT PRIMARY KEY NOT NULL, PASSWORD TEXT NOT NULL, "
    "PRIVILEGE INT NOT NULL)";
constexpr std::string_view kCreateIndex = "CREATE INDEX idx_users ON USERS (USERNAME)";
// The primary key on USERNAME makes this replace the whole row of an existing name, so adding a
// user again resets the privilege as well as the password.
constexpr std::string_view kStoreUser =
    "INSERT OR REPLACE INTO USERS (USERNAME, PASSWORD, PRIVILEGE) VALUES (?1, ?2, ?3)";
// ?1 is the name and ?2 the new value, so callers list the name first. An unknown name changes
// zero rows and is no error.
constexpr std::string_view kSetPassword = "UPDATE USERS SET PASSWORD = ?2 WHERE USERNAME = ?1";
constexpr std::string_view kSetPrivilege = "UPDATE USERS SET PRIVILEGE = ?2 WHERE USERNAME = ?1";
constexpr std::string_view kDeleteUser = "DELETE FROM USERS WHERE USERNAME = ?1";
constexpr std::string_view kListUsers = "SELECT USERNAME, PRIVILEGE FROM USERS";

// failure is the start of the message printed when the account can't be stored; the path follows
// it.
struct BuiltInAccount {
    std::string_view name;
    std::int64_t privilege;
    std::string_view failure;
};
constexpr BuiltInAccount kBuiltInAccounts[] = {
    {"admin", 2, "Can't add default admin Orvane user to table on "},
    {"monitor", 0, "Can't add default monitor Orvane user to table on "},
};
constexpr std::int64_t kAddedUserPrivilege = 1;
constexpr std::int64_t kHighestPrivilege = 2;

std::string_view ProgramName(Arguments args) {
    return args.empty() ? "" : args.front();
}

void PrintMissingDatabase(std::ostream& out, const std::string& path) {
    PrintLine(out, {path + " does not exists.\n" +
                    "Please create the Orvane user database using the orcli-createusrdb command."});
}

// exit_status matters only when db is null; callers then return it at once, as the message is
// already printed.
struct OpenedDatabase {
    DatabaseHandle db;
    int exit_status = 0;
};

// An existing database, or the exit status after its message.
OpenedDatabase OpenExisting(std::ostream& out, const std::string& path, int flags,
                            std::string_view cannot_open) {
    std::error_code error;
    // When the existence check itself fails, for example on a directory that can't be searched,
    // the file isn't called missing. The open below is tried and reports its own failure with
    // status 2.
    if (!std::filesystem::exists(path, error) && !error) {
        PrintMissingDatabase(out, path);
        return {nullptr, 1};
    }
    DatabaseHandle db = OpenDatabase(path, flags);
    if (!db) {
        PrintLine(out, {cannot_open, path});
        return {nullptr, 2};
    }
    return {std::move(db), 0};
}

// The password argument itself, or the one typed at the prompt for "-W".
std::optional<std::string> ResolvePassword(Console& console, std::string_view argument) {
    // "-W" is taken by the prompt, so it can't be given as a literal password argument. nullopt
    // can come only from the reader, when the input ends.
    if (argument == kPromptForPassword) {
        return console.read_secret("Orvane password:");
    }
    return std::string(argument);
}

// Asks twice so that a typing slip cannot lock the account out.
std::optional<std::string> AskNewPassword(Console& console, std::string_view user) {
    const std::string prompt = "Password for Orvane user " + std::string(user) + ": ";
    const std::string again = "Retype password for Orvane user " + std::string(user) + ": ";
    // Repeats without limit until both entries match; the end of input at either prompt gives up.
    for (;;) {
        auto first = console.read_secret(prompt);
        if (!first) {
            return std::nullopt;
        }
        auto second = console.read_secret(again);
        if (!second) {
            return std::nullopt;
        }
        if (*first == *second) {
            return first;
        }
        PrintLine(console.out, {"Passwords do not match, try again."});
    }
}

// A privilege argument: nullopt when it is not a whole number; values
// too large for the type count as out of range.
std::optional<std::int64_t> ParsePrivilege(std::string_view text) {
    const auto begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    // For " 2 " begin is 1 and the last visible character is also at 1, so the length is 1 and "2"
    // is left.
    text = text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
    // from_chars doesn't accept a plus sign, so one is dropped. The plus of "+-1" stays, which
    // makes it fail instead of being read as -1.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Unread characters mean that it isn't a whole number, as in "2x". An overlong run of digits
    // is still read to its end, so it passes this check and reaches the range check.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // 3 is just above the permitted range, so the caller reports a privilege out of range and
        // not a malformed one. Huge negative numbers end up here too.
        return kHighestPrivilege + 1;
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The new database is built beside the old file and moved over it only when
// complete, so a failure or an abandoned prompt leaves the old file in place
// and the server never reads a half-made database.
class PendingFile {
  public:
    // The temporary name extends the target's, which puts both in one directory, so the rename
    // stays within it. mkstemp replaces the X characters in place, hence the writable data().
    explicit PendingFile(const std::string& target) : path_(target + ".XXXXXX") {
        // mkstemp creates the file readable and writable by its owner only.
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            // An empty path means that there is no file to look after: created() is false and the
            // destructor does nothing.
            path_.clear();
        } else {
            // Only the file is needed, because SQLite opens it again by name. It accepts an empty
            // file as an empty database.
            close(fd);
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the file unless MoveTo succeeded, which covers every early return of
    // RunCreateUserDb.
    ~PendingFile() {
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
    }
    bool created() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    bool MoveTo(const std::string& target) {
        // On failure the path is kept, so the destructor still removes the temporary file.
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    std::string path_;
};

}  // namespace

std::string UserDatabasePath() {
    const char* configured = std::getenv("ORVANE_USERDB");
    // A variable that is set but empty counts as not set.
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    return std::string(kUserDatabasePath);
}

// Strips white space at both ends only: "  ann lee\n" becomes "ann lee". A name of nothing but
// white space becomes empty.
std::string TrimName(std::string_view name) {
    const auto begin = name.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(name.substr(begin, name.find_last_not_of(kWhiteSpace) - begin + 1));
}

int RunCreateUserDb(Arguments, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        const auto sure = AskYesNo(console, path + " already exists.\n" +
                                                "Are you really sure you want to create an "
                                                "empty one ?");
        // A no, an empty line and the end of input all stop here, before any file is created.
        if (!sure.value_or(false)) {
            return 1;
        }
    }
    PendingFile pending(path);
    // Declared after pending, so on an early return the connection is closed before the temporary
    // file is removed.
    DatabaseHandle db;
    if (pending.created()) {
        // No create flag is needed, as mkstemp has already made the file.
        db = OpenDatabase(pending.path(), SQLITE_OPEN_READWRITE);
    }
    if (!db) {
        PrintLine(out, {"Can't create ", path});
        return 2;
    }
    if (!ExecuteChange(db.get(), kCreateTable)) {
        PrintLine(out, {"Can't create user table on ", path});
        return 3;
    }
    if (!ExecuteChange(db.get(), kCreateIndex)) {
        PrintLine(out, {"Can't create user index on ", path});
        return 4;
    }
    // Both passwords are gathered before a row is written. They stand in the order of
    // kBuiltInAccounts, because the loop below pairs them by index.
    std::vector<std::string> passwords;
    for (const BuiltInAccount& account : kBuiltInAccounts) {
        auto password = AskNewPassword(console, account.name);
        if (!password) {
            return 1;
        }
        passwords.push_back(std::move(*password));
    }
    for (std::size_t i = 0; i < std::size(kBuiltInAccounts); ++i) {
        const BuiltInAccount& account = kBuiltInAccounts[i];
        PrintLine(out, {"Adding user: ", account.name});
        // Kept in a named variable because SqlValue holds only a view of the text, which must live
        // until ExecuteChange has bound it.
        const std::string digest = orvanenet::PasswordDigest(passwords[i]);
        const SqlValue values[] = {account.name, digest, account.privilege};
        if (!ExecuteChange(db.get(), kStoreUser, values)) {
            PrintLine(out, {account.failure, path});
            return 3;
        }
    }
    // Closes the connection before the rename, so that SQLite is finished with the file under its
    // temporary name.
    db.reset();
    if (!pending.MoveTo(path)) {
        PrintLine(out, {"Can't create ", path});
        return 2;
    }
    return 0;
}

int RunAddUser(Arguments args, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    if (args.size() != 3) {
        PrintLine(out, {"Usage: ", ProgramName(args), " <username> <password>"});
        return 1;
    }
    const std::string name = TrimName(args[1]);
    // The name is printed in lists and logs and typed at logins: one line of visible text.
    if (name.empty() || orvane::HoldsControlCharacters(name)) {
        // Shows the argument as typed, before trimming, and passes it through TerminalSafeLine
        // because it may hold the very characters that are being refused.
        PrintLine(out,
                  {"Invalid Orvane user name:", "\"" + orvane::TerminalSafeLine(args[1]) + "\"",
                   "(empty, or holding control characters or line breaks)"});
        return 1;
    }
    PrintLine(out, {"Adding Orvane user: ", name});
    // Opened before the password is resolved, so nobody is asked for a password when the database
    // is missing or can't be opened.
    auto opened = OpenExisting(out, path, SQLITE_OPEN_READWRITE, "Can't access ");
    if (!opened.db) {
        return opened.exit_status;
    }
    const auto password = ResolvePassword(console, args[2]);
    if (!password) {
        return 1;
    }
    const std::string digest = orvanenet::PasswordDigest(*password);
    // The order follows ?1, ?2 and ?3 of kStoreUser. Users added here get privilege 1.
    const SqlValue values[] = {name, digest, kAddedUserPrivilege};
    if (!ExecuteChange(opened.db.get(), kStoreUser, values)) {
        PrintLine(out, {"Can't add Orvane user to table on ", path});
        return 3;
    }
    PrintLine(out, {"Orvane User ", name, " added/updated succesfully."});
    return 0;
}

int RunSetUserPassword(Arguments args, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    if (args.size() != 3) {
        PrintLine(out, {"Usage: ", ProgramName(args), " <username> <password>"});
        return 1;
    }
    const std::string name = TrimName(args[1]);
    PrintLine(out, {"Changing Orvane user: ", name});
    auto opened = OpenExisting(out, path, SQLITE_OPEN_READWRITE, "Can't access ");
    if (!opened.db) {
        return opened.exit_status;
    }
    const auto password = ResolvePassword(console, args[2]);
    if (!password) {
        return 1;
    }
    const std::string digest = orvanenet::PasswordDigest(*password);
    const SqlValue values[] = {name, digest};
    // nullopt is a failed statement with status 3. Zero means that no row has this name, which is
    // reported in the message but still ends with status 0.
    const auto changed = ExecuteChange(opened.db.get(), kSetPassword, values);
    if (!changed) {
        PrintLine(out, {"Can't change user password for Orvane user", name, " on ", path});
        return 3;
    }
    PrintLine(out,
              {"Orvane User ", name, *changed > 0 ? " updated succesfully." : " does not exist."});
    return 0;
}

int RunSetUserPrivilege(Arguments args, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    const auto usage = [&] {
        PrintLine(out, {"Usage: ", ProgramName(args), " <username> <privilege>"});
    };
    if (args.size() != 3) {
        usage();
        return 1;
    }
    // Checked before the database is touched. "two" is no number and gives status 1, while "3" and
    // "-1" are numbers outside 0 to 2 and give status 2.
    const auto privilege = ParsePrivilege(args[2]);
    if (!privilege) {
        usage();
        return 1;
    }
    if (*privilege < 0 || *privilege > kHighestPrivilege) {
        usage();
        return 2;
    }
    const std::string name = TrimName(args[1]);
    PrintLine(out, {"Changing Orvane user: ", name});
    auto opened = OpenExisting(out, path, SQLITE_OPEN_READWRITE, "Can't access ");
    if (!opened.db) {
        return opened.exit_status;
    }
    // The value goes in as a 64-bit integer, so it is bound as a number and not as text.
    const SqlValue values[] = {name, *privilege};
    const auto changed = ExecuteChange(opened.db.get(), kSetPrivilege, values);
    if (!changed) {
        PrintLine(out, {"Can't change user password for Orvane user", name, " on ", path});
        return 3;
    }
    PrintLine(out,
              {"Orvane User ", name, *changed > 0 ? " updated succesfully." : " does not exist."});
    return 0;
}

int RunDeleteUser(Arguments args, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    if (args.size() != 2) {
        PrintLine(out, {"Usage: ", ProgramName(args), " <username>"});
        return 1;
    }
    const std::string name = TrimName(args[1]);
    PrintLine(out, {"Deleting user: ", name});
    // Opened before the question, so no confirmation is asked for when the database can't be used.
    auto opened = OpenExisting(out, path, SQLITE_OPEN_READWRITE, "Can't access ");
    if (!opened.db) {
        return opened.exit_status;
    }
    const auto sure =
        AskYesNo(console, "Are you really sure you want to delete Orvane user " + name + " ?");
    // Only an explicit yes goes on; an empty line or the end of input leaves the user in place.
    if (!sure.value_or(false)) {
        return 1;
    }
    const SqlValue values[] = {name};
    const auto changed = ExecuteChange(opened.db.get(), kDeleteUser, values);
    if (!changed) {
        PrintLine(out, {"Can't delete Orvane user from users table on ", path});
        return 3;
    }
    PrintLine(out,
              {"Orvane User ", name, *changed > 0 ? " deleted succesfully." : " does not exist."});
    return 0;
}

int RunListUserDb(Arguments, Console& console, const std::string& path) {
    std::ostream& out = console.out;
    // Listing needs no write access, so the file is opened read-only.
    auto opened = OpenExisting(out, path, SQLITE_OPEN_READONLY, "Can't open ");
    if (!opened.db) {
        return opened.exit_status;
    }
    std::vector<ResultRow> rows;
    // PrepareFailed means that the statement couldn't be set up, for example because the table
    // doesn't exist; StepFailed means that reading broke off. Either way the rows are dropped and
    // nothing is listed.
    switch (SelectRows(opened.db.get(), kListUsers, {}, rows)) {
        case QueryStatus::PrepareFailed:
            PrintLine(out, {"Can't read Orvane users table from ", path});
            return 3;
        case QueryStatus::StepFailed:
            PrintLine(out, {"Can't deal with Orvane users table from ", path});
            return 3;
        case QueryStatus::Done:
            break;
    }
    // Names stored by other means may hold anything; the terminal gets them visible.
    for (ResultRow& row : rows) {
        for (auto& cell : row) {
            // A NULL cell holds no text to convert and is passed on as it is.
            if (cell) {
                cell = orvane::TerminalSafeLine(*cell);
            }
        }
    }
    // The headers follow the column order of kListUsers and must change with it.
    const std::string headers[] = {"Username", "Privilege"};
    out << orvanenet::FormatGridTable(headers, rows);
    return 0;
}

}  // namespace userdb
