/*
 * Loads a brick's rows into its MySQL/MariaDB table inside one transaction, so that either all of
 * them stay or none. ConnectMariaDb checks the port, opens the connection and hands it to a store.
 * The store's Load reconnects if needed, asks whether the brick is already in, streams it through
 * a prepared insert in batches and commits. Failures travel back as values to Load, which rolls
 * back and turns them into a result. Settled belongs after a finished load and removes the brick's
 * marker row.
 */
#include "mariadb_store.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "console.h"

namespace pumper {
namespace {

struct TableInfo {
    std::string_view table;
    std::string_view processing;
    std::string_view countSuffix;  // third part of the count line
};

// A null result means this store does not handle the kind. Takes turns it into false, but Load
// dereferences the pointer unchecked, so Load must only be given kinds that Takes accepts.
const TableInfo* TableOf(BrickKind kind) {
    static constexpr TableInfo kEvents{
        "ORVANE.EVENTS",
        "MySQL/MariaDB - Processing notifications file: ", " events in MySQL/MariaDB, it took: "};
    static constexpr TableInfo kFlows{"ORVANE.FLOWS", "MySQL/MariaDB - Processing flows file: ",
                                      "flows in MySQL/MariaDB, it took: "};
    switch (kind) {
        case BrickKind::Notifications:
            return &kEvents;
        case BrickKind::Flows:
            return &kFlows;
        default:
            return nullptr;
    }
}

struct MysqlCloser {
    void operator()(MYSQL* mysql) const { mysql_close(mysql); }
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};

// Server errors that say the rows themselves cannot be stored as they are; the classes 22 (data)
// and 23 (constraint) of SQLSTATE say the same. Client errors (lost connection, timeouts) and
// every other server error (locks, full disk, missing table, refused login) may clear.
bool RefusesTheRows(unsigned code, std::string_view sqlState) {
    // Listed by number because some carry a SQLSTATE outside the two classes: 1136, a wrong column
    // count, has 21S01 and would be missed by the prefixes.
    static constexpr unsigned kDataErrors[] = {1048, 1054, 1062, 1136, 1264, 1265,
                                               1292, 1300, 1366, 1367, 1406, 1411};
    if (code >= 2000 && code < 3000) {
        return false;
    }
    return std::find(std::begin(kDataErrors), std::end(kDataErrors), code) !=
               std::end(kDataErrors) ||
           sqlState.starts_with("22") || sqlState.starts_with("23");
}

// The arguments are the error number, its text and its SQLSTATE.
Failure DatabaseFailure(MYSQL* mysql) {
    return Failure{"DatabaseError",
                   {std::to_string(mysql_errno(mysql)), mysql_error(mysql), mysql_sqlstate(mysql)}};
}

// Keeps the argument order of DatabaseFailure, since RefusesTheRows takes the number from the
// first and the SQLSTATE from the third.
Failure StatementFailure(MYSQL_STMT* stmt) {
    return Failure{"DatabaseError",
                   {std::to_string(mysql_stmt_errno(stmt)), mysql_stmt_error(stmt),
                    mysql_stmt_sqlstate(stmt)}};
}

// Decides between Permanent and Transient in Load. A failure with fewer than three arguments, such
// as "out of memory" from Reconnect, has no SQLSTATE and counts as temporary.
bool RefusesTheRows(const Failure& failure) {
    if (failure.kind != "DatabaseError" || failure.arguments.size() < 3) {
        return false;
    }
    return RefusesTheRows(static_cast<unsigned>(std::atoi(failure.arguments[0].c_str())),
                          failure.arguments[2]);
}

constexpr std::string_view kLoadsTable = "ORVANE.pumper_loads";

// Opens a connection; on failure the handle is kept so its error text can be read.
std::unique_ptr<MYSQL, MysqlCloser> OpenConnection(const MariaDbSection& s, unsigned port,
                                                   const StoreContext& context, bool& ok) {
    std::unique_ptr<MYSQL, MysqlCloser> mysql(mysql_init(nullptr));
    ok = false;
    if (!mysql) {
        return mysql;
    }
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const auto connect = static_cast<unsigned>(context.connectSeconds);
    const auto stall = static_cast<unsigned>(context.stallSeconds);
    mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect);
    // A server that answers nothing for this long (frozen, disk stalled) is given up.
    mysql_options(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &stall);
    mysql_options(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &stall);
    // ok needs both steps: with autocommit left on, each execution would be stored on its own and
    // a later failure could not undo the brick's earlier rows.
    ok = mysql_real_connect(mysql.get(), s.server.c_str(), s.user.c_str(), s.password.c_str(),
                            "ORVANE", port, nullptr, 0) != nullptr &&
         mysql_autocommit(mysql.get(), 0) == 0;
    return mysql;
}

// Runs a statement that returns nothing or one value; the value, or nothing with the failure.
std::optional<Failure> Run(MYSQL* mysql, std::string_view sql, std::string* value = nullptr) {
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
        return DatabaseFailure(mysql);
    }
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql),
                                                                    &mysql_free_result);
    // A null result is normal for statements without columns, such as INSERT; when columns were
    // expected, it means that fetching them failed.
    if (!result && mysql_field_count(mysql) != 0) {
        return DatabaseFailure(mysql);
    }
    if (value != nullptr) {
        value->clear();
        if (result) {
            if (MYSQL_ROW row = mysql_fetch_row(result.get());
                row != nullptr && row[0] != nullptr) {
                *value = row[0];
            }
        }
    }
    return std::nullopt;
}

// Column-wise buffers of one execution's rows.
class RowBatch {
  public:
    RowBatch(std::size_t columns, unsigned rows)
        : columns_(columns),
          rows_(rows),
          cells_(columns * rows),
          pointers_(columns * rows),
          lengths_(columns * rows),
          binds_(columns) {}

    // The caller must run Execute once Full is true, because the next row would land outside its
    // column's range. With rows_ = 1000, row 5 of column 2, both counted from 0, goes to cell
    // 2005.
    void Add(const std::vector<std::string>& values) {
        for (std::size_t c = 0; c < columns_; ++c) {
            cells_[c * rows_ + count_] = values[c];
        }
        ++count_;
    }
    bool Full() const { return count_ == rows_; }
    bool Empty() const { return count_ == 0; }

    // Binds the rows held and runs the statement once for all of them.
    bool Execute(MYSQL_STMT* stmt) {
        // Addresses and lengths are taken afresh for each execution, because assigning a longer
        // value in Add may move a string's memory.
        for (std::size_t c = 0; c < columns_; ++c) {
            for (unsigned r = 0; r < count_; ++r) {
                std::string& cell = cells_[c * rows_ + r];
                pointers_[c * rows_ + r] = cell.data();
                lengths_[c * rows_ + r] = cell.size();
            }
            MYSQL_BIND& bind = binds_[c];
            bind = MYSQL_BIND{};
            bind.buffer_type = MYSQL_TYPE_STRING;
            // With array binding, a column's buffer is an array of char pointers beside an array
            // of lengths. Column c starts at index c * rows_ even when fewer rows are held.
            bind.buffer = &pointers_[c * rows_];
            bind.length = &lengths_[c * rows_];
        }
        // The batch counts as empty from here on, even after a failure, but the strings stay
        // untouched until the next Add. The array size follows the rows held: 2500 rows in batches
        // of 1000 go out as 1000, 1000 and 500.
        unsigned int size = count_;
        count_ = 0;
        return mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) == 0 &&
               mysql_stmt_bind_param(stmt, binds_.data()) == 0 && mysql_stmt_execute(stmt) == 0;
    }

  private:
    std::size_t columns_;
    unsigned rows_;
    unsigned count_ = 0;
    std::vector<std::string> cells_;  // column-major; strings keep their capacity
    std::vector<char*> pointers_;
    std::vector<unsigned long> lengths_;
    std::vector<MYSQL_BIND> binds_;
};

// Holds one connection that serves brick after brick and is replaced when found lost. Load and
// Settled end any transaction they begin before they return.
class MariaDbStore final : public Store {
  public:
    MariaDbStore(std::unique_ptr<MYSQL, MysqlCloser> mysql, const MariaDbSection& section,
                 unsigned port, const StoreContext& context, MariaDbOptions options,
                 bool withLoadsTable)
        : mysql_(std::move(mysql)),
          section_(section),
          port_(port),
          out_(context.out),
          context_(context),
          options_(options),
          withLoadsTable_(withLoadsTable) {}

    std::string_view Name() const override { return "MySQL/MariaDB"; }
    bool Takes(BrickKind kind) const override { return TableOf(kind) != nullptr; }

    LoadResult Load(const BrickJob& job) override {
        const BrickKind kind = job.kind;
        const std::filesystem::path& brick = job.path;
        const TableInfo& table = *TableOf(kind);
        if (!BeginBrick(out_, table.processing,
                        "MySQL/MariaDB - found zero records on file: ", brick)) {
            return LoadResult::Empty;
        }
        const auto started = std::chrono::steady_clock::now();
        std::size_t count = 0;
        bool unreadable = false, interrupted = false, already = false;
        std::optional<Failure> failure = Reconnect();
        if (!failure) {
            failure = AlreadyLoaded(job, already);
        }
        if (!failure && already) {
            count = job.rows;  // committed by an attempt whose end was not seen
        } else if (!failure) {
            failure = Insert(job, table, count, unreadable, interrupted);
        }
        if (failure) {
            // Rows of earlier executions may already be on the server, uncommitted; the rollback
            // drops them so that the next attempt begins from nothing.
            if (mysql_) {
                mysql_rollback(mysql_.get());
            }
            Say(out_, "MySQL/MariaDB - Orvane Pumper cannot load data into MySQL/MariaDB: " +
                          DescribeFailure(*failure));
            // RefusesTheRows returns false for the failure kinds behind these two flags, so
            // without the tests here both would end as Transient.
            if (interrupted) {
                return LoadResult::Interrupted;
            }
            if (unreadable) {
                return LoadResult::Unreadable;
            }
            return RefusesTheRows(*failure) ? LoadResult::Permanent : LoadResult::Transient;
        }
        Say(out_, "MySQL/MariaDB - Orvane Pumper loaded " + std::string(" ") +
                      std::to_string(count) + " " + std::string(table.countSuffix) +
                      Seconds(std::chrono::steady_clock::now() - started) + " seconds");
        return LoadResult::Loaded;
    }

    void Settled(const BrickJob& job) override {
        // Cleaning up is optional: without a loads table or a working connection the row simply
        // stays, and errors below are not reported.
        if (!withLoadsTable_ || !mysql_ || broken_) {
            return;
        }
        // The journal now remembers the brick; its row here is no longer needed.
        if (Run(mysql_.get(),
                "DELETE FROM " + std::string(kLoadsTable) + " WHERE brick = '" + job.id + "'") ||
            mysql_commit(mysql_.get()) != 0) {
            mysql_rollback(mysql_.get());
        }
    }

  private:
    // Whether an earlier attempt committed the brick (its row in the loads table).
    std::optional<Failure> AlreadyLoaded(const BrickJob& job, bool& already) {
        already = false;
        if (!withLoadsTable_) {
            return std::nullopt;
        }
        std::string found;
        // The identifier is hexadecimal, made by the pump: it needs no escaping.
        if (auto failure = Run(mysql_.get(),
                               "SELECT COUNT(*) FROM " + std::string(kLoadsTable) +
                                   " WHERE brick = '" + job.id + "'",
                               &found)) {
            return Lost(*failure);
        }
        mysql_rollback(mysql_.get());  // ends the reading transaction
        already = found == "1";
        return std::nullopt;
    }

    // A connection lost on an earlier brick (the server restarted) is opened again.
    std::optional<Failure> Reconnect() {
        // The old handle is kept until a new one is open. If opening fails, broken_ keeps its
        // value and the next Load tries again.
        if (mysql_ && !broken_) {
            return std::nullopt;
        }
        bool ok = false;
        auto fresh = OpenConnection(section_, port_, context_, ok);
        if (!ok) {
            return fresh ? DatabaseFailure(fresh.get())
                         : Failure{"DatabaseError", {"out of memory"}};
        }
        mysql_ = std::move(fresh);
        broken_ = false;
        return std::nullopt;
    }

    // Streams the brick into the transaction and returns no failure only after the commit. On an
    // early return the rows sent so far stay uncommitted for Load to roll back, and the two flags
    // tell it when the cause was the brick or a stop.
    std::optional<Failure> Insert(const BrickJob& job, const TableInfo& table, std::size_t& count,
                                  bool& unreadable, bool& interrupted) {
        const BrickKind kind = job.kind;
        const std::filesystem::path& brick = job.path;
        const std::size_t columns = LayoutOf(kind).columns.size();
        // No column names are given, so the table's columns must match the layout in number and
        // order. Three columns would give "VALUES (?,?,?)".
        std::string statement = "INSERT INTO " + std::string(table.table) + " VALUES (";
        for (std::size_t i = 0; i < columns; ++i) {
            statement += i == 0 ? "?" : ",?";
        }
        statement += ")";
        std::unique_ptr<MYSQL_STMT, MysqlCloser> stmt(mysql_stmt_init(mysql_.get()));
        if (!stmt || mysql_stmt_prepare(stmt.get(), statement.data(), statement.size()) != 0) {
            return Lost(stmt ? StatementFailure(stmt.get()) : DatabaseFailure(mysql_.get()));
        }
        // A setting of 0 is raised to 1, because a batch without room could hold no row.
        RowBatch batch(columns, std::max(1u, options_.rowsPerExecution));
        BrickReader reader(kind, brick);
        for (;;) {
            const RowStatus status = reader.Next();
            if (status == RowStatus::Error) {
                unreadable = true;
                return Failure{"BrickError", {reader.Error()}};
            }
            if (status == RowStatus::Row) {
                batch.Add(reader.Values());
                ++count;
            }
            if ((batch.Full() || (status == RowStatus::End && !batch.Empty())) &&
                !batch.Execute(stmt.get())) {
                return Lost(StatementFailure(stmt.get()));
            }
            if (status == RowStatus::End) {
                break;
            }
            // The batch is empty just after an execution, so a stop is looked for about once per
            // batch. Once the end of the brick is reached it is no longer asked for, and the
            // commit goes ahead.
            if (batch.Empty() && context_.stopRequested && context_.stopRequested()) {
                interrupted = true;
                return Failure{"Interrupted", {"the pump is stopping"}};
            }
        }
        // The marker row shares the transaction with the data, so both appear together or not at
        // all. If the reply to the commit is lost, the next attempt finds the marker and does not
        // insert again.
        if (withLoadsTable_) {
            if (auto failure = Run(mysql_.get(), "INSERT INTO " + std::string(kLoadsTable) +
                                                     " (brick) VALUES ('" + job.id + "')")) {
                return Lost(*failure);
            }
        }
        if (mysql_commit(mysql_.get()) != 0) {
            return Lost(DatabaseFailure(mysql_.get()));
        }
        return std::nullopt;
    }

    // Pings the server to tell a lost connection from a refused statement. The failure must be
    // built before this call, as the ping can overwrite the connection's error. A dead connection
    // is only marked here; the next Load replaces it.
    Failure Lost(Failure failure) {
        if (mysql_ping(mysql_.get()) != 0) {
            broken_ = true;
        }
        return failure;
    }

    std::unique_ptr<MYSQL, MysqlCloser> mysql_;
    MariaDbSection section_;
    unsigned port_;
    std::ostream& out_;
    StoreContext context_;
    MariaDbOptions options_;
    bool withLoadsTable_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<Store> ConnectMariaDb(const MariaDbSection& section, const StoreContext& context,
                                      MariaDbOptions options) {
    std::ostream& out = context.out;
    const std::string hostPort = section.HostPort();
    unsigned port = 0;
    const auto& p = section.port;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    bool ok = false;
    std::unique_ptr<MYSQL, MysqlCloser> mysql;
    // The whole text must be a number: "3306x" parses as 3306 but stops before the end, and
    // "70000" is above the highest port.
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || port > 65535) {
        SayPlain(out, "invalid port: " + p);
    } else {
        mysql = OpenConnection(section, port, context, ok);
        if (!ok) {
            SayPlain(out, mysql ? mysql_error(mysql.get()) : "out of memory");
        }
    }
    if (!ok) {
        SayPlain(out, "Can't connect to MySQL/MariaDB server at: " + hostPort);
        return nullptr;
    }
    SayPlain(out, "Connected to Mysql/MariaDB server at:  " + hostPort);
    // Run returns nothing on success, hence the negation. A failure does not stop the store, which
    // then works without marker rows.
    const bool withLoadsTable =
        !Run(mysql.get(), "CREATE TABLE IF NOT EXISTS " + std::string(kLoadsTable) +
                              " (brick CHAR(32) NOT NULL PRIMARY KEY, loaded TIMESTAMP NOT NULL "
                              "DEFAULT CURRENT_TIMESTAMP) ENGINE = InnoDB");
    if (!withLoadsTable) {
        SayPlain(out, "MySQL/MariaDB - cannot create " + std::string(kLoadsTable) + " (" +
                          mysql_error(mysql.get()) +
                          "): a brick whose commit is not confirmed may be loaded twice");
    }
    return std::make_unique<MariaDbStore>(std::move(mysql), section, port, context, options,
                                          withLoadsTable);
}

}  // namespace pumper
