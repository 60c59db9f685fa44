// Thin RAII layer over SQLite shared by the user tools and the report.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace userdb {

struct SqliteClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, SqliteClose>;

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// A value bound to a statement parameter; text is copied by SQLite.
using SqlValue = std::variant<std::string_view, std::int64_t>;

// Opens `path` with the given SQLITE_OPEN_* flags; null when SQLite refuses.
// Writers wait for each other (and for the server's readers) instead of
// failing at once on a locked file.
DatabaseHandle OpenDatabase(const std::string& path, int flags);

// Runs one statement that changes data, in its own transaction: either every
// effect lands or none does. Returns the number of rows it changed.
std::optional<int> ExecuteChange(sqlite3* db, std::string_view sql,
                                 std::span<const SqlValue> parameters = {});

// One row of a query; SQL NULL is nullopt.
using ResultRow = std::vector<std::optional<std::string>>;

enum class QueryStatus { Done, PrepareFailed, StepFailed };

// Runs a query and appends every row to `rows` as text.
QueryStatus SelectRows(sqlite3* db, std::string_view sql, std::span<const SqlValue> parameters,
                       std::vector<ResultRow>& rows);

}  // namespace userdb
