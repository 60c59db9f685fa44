/*
 * Opens SQLite databases and runs single statements with bound parameters, handing results back as
 * plain values. Both ways of running a statement first prepare and bind it in one shared helper
 * and then step it, once for a change and until the end for a query. Handles own the connection
 * and the statement, so early returns release them. Failures come back as null, nullopt or a
 * status, without SQLite's own error text.
 */
#include "sqlite_db.h"

#include <type_traits>

namespace userdb {
namespace {

// Long enough to outlast another tool's short transaction on a busy machine.
constexpr int kBusyTimeoutMs = 10000;

// Returns a statement that is ready to step, or null when preparing or any binding fails. The
// handle takes ownership before binding starts, so a failed bind also finalizes the statement.
StatementHandle Prepare(sqlite3* db, std::string_view sql, std::span<const SqlValue> parameters) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    StatementHandle statement(raw);
    // SQLite numbers parameters from 1, so the first value fills ?1.
    int index = 1;
    for (const SqlValue& value : parameters) {
        const int rc = std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
                    // The length is passed because a string_view need not end in a zero byte.
                    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer isn't
                    // needed after this call.
                    return sqlite3_bind_text(raw, index, v.data(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT);
                } else {
                    return sqlite3_bind_int64(raw, index, v);
                }
            },
            value);
        if (rc != SQLITE_OK) {
            return nullptr;
        }
        ++index;
    }
    return statement;
}

}  // namespace

DatabaseHandle OpenDatabase(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    DatabaseHandle db(raw);  // SQLite may hand out a handle even when opening failed
    if (rc != SQLITE_OK) {
        // Leaving here lets the handle close whatever connection SQLite handed out.
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return db;
}

std::optional<int> ExecuteChange(sqlite3* db, std::string_view sql,
                                 std::span<const SqlValue> parameters) {
    // A single statement outside BEGIN/COMMIT is its own transaction: SQLite
    // commits it at once, or rolls back all its effects (triggers included)
    // when it fails.
    StatementHandle statement = Prepare(db, sql, parameters);
    if (!statement) {
        return std::nullopt;
    }
    // Only SQLITE_DONE counts as success, so a statement that returns a row is reported as failed.
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return std::nullopt;
    }
    // Zero is a success that touched no row, distinct from nullopt. CREATE statements don't set
    // this count, so after them only the presence of a value has meaning.
    return sqlite3_changes(db);
}

QueryStatus SelectRows(sqlite3* db, std::string_view sql, std::span<const SqlValue> parameters,
                       std::vector<ResultRow>& rows) {
    StatementHandle statement = Prepare(db, sql, parameters);
    if (!statement) {
        return QueryStatus::PrepareFailed;
    }
    const int columns = sqlite3_column_count(statement.get());
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) {
            return QueryStatus::Done;
        }
        // Rows read before the failure stay in the caller's vector.
        if (rc != SQLITE_ROW) {
            return QueryStatus::StepFailed;
        }
        ResultRow& row = rows.emplace_back();
        for (int column = 0; column < columns; ++column) {
            // The text must be fetched before its length: the call may convert the value, and
            // sqlite3_column_bytes then gives the size of the converted text. SQL NULL arrives as
            // a null pointer.
            const auto* text = sqlite3_column_text(statement.get(), column);
            if (text == nullptr) {
                row.emplace_back();
            } else {
                row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                             sqlite3_column_bytes(statement.get(), column)));
            }
        }
    }
}

}  // namespace userdb
