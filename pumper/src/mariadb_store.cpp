#include "mariadb_store.h"

#include <mysql.h>

#include <charconv>
#include <chrono>
#include <optional>

#include "console.h"

namespace pumper {
namespace {

struct TableInfo {
    std::string_view table;
    std::string_view processing;
    std::string_view countSuffix;  // third part of the count line
};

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

Failure DatabaseFailure(MYSQL* mysql) {
    return Failure{"DatabaseError", {std::to_string(mysql_errno(mysql)), mysql_error(mysql)}};
}

Failure StatementFailure(MYSQL_STMT* stmt) {
    return Failure{"DatabaseError",
                   {std::to_string(mysql_stmt_errno(stmt)), mysql_stmt_error(stmt)}};
}

// Opens a connection; on failure the handle is kept so its error text can be read.
std::unique_ptr<MYSQL, MysqlCloser> OpenConnection(const Settings& s, unsigned port, bool& ok) {
    std::unique_ptr<MYSQL, MysqlCloser> mysql(mysql_init(nullptr));
    ok = false;
    if (!mysql) {
        return mysql;
    }
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned timeout = 10;
    mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    ok = mysql_real_connect(mysql.get(), s.my_server.c_str(), s.my_user.c_str(),
                            s.my_password.c_str(), "ORVANE", port, nullptr, 0) != nullptr &&
         mysql_autocommit(mysql.get(), 0) == 0;
    return mysql;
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
        for (std::size_t c = 0; c < columns_; ++c) {
            for (unsigned r = 0; r < count_; ++r) {
                std::string& cell = cells_[c * rows_ + r];
                pointers_[c * rows_ + r] = cell.data();
                lengths_[c * rows_ + r] = cell.size();
            }
            MYSQL_BIND& bind = binds_[c];
            bind = MYSQL_BIND{};
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = &pointers_[c * rows_];
            bind.length = &lengths_[c * rows_];
        }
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

class MariaDbStore final : public Store {
  public:
    MariaDbStore(std::unique_ptr<MYSQL, MysqlCloser> mysql, const Settings& settings, unsigned port,
                 std::ostream& out, MariaDbOptions options)
        : mysql_(std::move(mysql)),
          settings_(settings),
          port_(port),
          out_(out),
          options_(options) {}

    std::string_view Name() const override { return "MySQL/MariaDB"; }
    bool Takes(BrickKind kind) const override { return TableOf(kind) != nullptr; }

    LoadResult Load(BrickKind kind, const std::filesystem::path& brick) override {
        const TableInfo& table = *TableOf(kind);
        if (!BeginBrick(out_, table.processing,
                        "MySQL/MariaDB - found zero records on file: ", brick)) {
            return LoadResult::Removed;
        }
        const auto started = std::chrono::steady_clock::now();
        std::size_t count = 0;
        bool unreadable = false;
        std::optional<Failure> failure = Reconnect();
        if (!failure) {
            failure = Insert(kind, table, brick, count, unreadable);
        }
        if (failure) {
            if (mysql_) {
                mysql_rollback(mysql_.get());
            }
            Say(out_, "MySQL/MariaDB - Orvane Pumper cannot load data into MySQL/MariaDB: " +
                          DescribeFailure(*failure));
            return unreadable ? LoadResult::Unreadable : LoadResult::Failed;
        }
        Say(out_, "MySQL/MariaDB - Orvane Pumper loaded " + std::string(" ") +
                      std::to_string(count) + " " + std::string(table.countSuffix) +
                      Seconds(std::chrono::steady_clock::now() - started) + " seconds");
        return LoadResult::Loaded;
    }

  private:
    // A connection lost on an earlier brick (the server restarted) is opened again.
    std::optional<Failure> Reconnect() {
        if (mysql_ && !broken_) {
            return std::nullopt;
        }
        bool ok = false;
        auto fresh = OpenConnection(settings_, port_, ok);
        if (!ok) {
            return fresh ? DatabaseFailure(fresh.get())
                         : Failure{"DatabaseError", {"out of memory"}};
        }
        mysql_ = std::move(fresh);
        broken_ = false;
        return std::nullopt;
    }

    std::optional<Failure> Insert(BrickKind kind, const TableInfo& table,
                                  const std::filesystem::path& brick, std::size_t& count,
                                  bool& unreadable) {
        const std::size_t columns = LayoutOf(kind).columns.size();
        std::string statement = "INSERT INTO " + std::string(table.table) + " VALUES (";
        for (std::size_t i = 0; i < columns; ++i) {
            statement += i == 0 ? "?" : ",?";
        }
        statement += ")";
        std::unique_ptr<MYSQL_STMT, MysqlCloser> stmt(mysql_stmt_init(mysql_.get()));
        if (!stmt || mysql_stmt_prepare(stmt.get(), statement.data(), statement.size()) != 0) {
            return Lost(stmt ? StatementFailure(stmt.get()) : DatabaseFailure(mysql_.get()));
        }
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
        }
        if (mysql_commit(mysql_.get()) != 0) {
            return Lost(DatabaseFailure(mysql_.get()));
        }
        return std::nullopt;
    }

    Failure Lost(Failure failure) {
        if (mysql_ping(mysql_.get()) != 0) {
            broken_ = true;
        }
        return failure;
    }

    std::unique_ptr<MYSQL, MysqlCloser> mysql_;
    Settings settings_;
    unsigned port_;
    std::ostream& out_;
    MariaDbOptions options_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<Store> ConnectMariaDb(const Settings& settings, std::ostream& out,
                                      MariaDbOptions options) {
    const std::string hostPort = settings.my_server + ":" + settings.my_port;
    unsigned port = 0;
    const auto& p = settings.my_port;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    bool ok = false;
    std::unique_ptr<MYSQL, MysqlCloser> mysql;
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || port > 65535) {
        SayPlain(out, "invalid port: " + p);
    } else {
        mysql = OpenConnection(settings, port, ok);
        if (!ok) {
            SayPlain(out, mysql ? mysql_error(mysql.get()) : "out of memory");
        }
    }
    if (!ok) {
        SayPlain(out, "Can't connect to MySQL/MariaDB server at: " + hostPort);
        return nullptr;
    }
    SayPlain(out, "Connected to Mysql/MariaDB server at:  " + hostPort);
    return std::make_unique<MariaDbStore>(std::move(mysql), settings, port, out, options);
}

}  // namespace pumper
