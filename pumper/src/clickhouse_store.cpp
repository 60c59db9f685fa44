/*
 * Loads bricks into a ClickHouse server over its HTTP interface with libcurl. ConnectClickHouse
 * checks the address, asks for the database and tables to be created, and hands out the store. A
 * load streams the brick through TsvBody into a staging table, compares the row count, renames the
 * table as ready and then moves it partition by partition into the kind's table. The ready table
 * stays until Settled drops it, which is what lets a repeated load carry on instead of inserting
 * twice. Every request goes through Send on the store's one curl handle, so requests of one store
 * must not overlap.
 */
#include "clickhouse_store.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>

#include "console.h"

namespace pumper {
namespace {

// What differs between the kinds. The message texts are beginnings: the brick's path, the server
// address or the failure is appended to them.
struct TableInfo {
    BrickKind kind;
    std::string_view table;
    // This and the sort key use the table's column names, not the brick's, and the column must
    // suit toYYYYMMDD.
    std::string_view partitionColumn;
    std::string_view sortKey;
    std::string_view creationFailure;
    std::string_view processing, success, failure;
};

// In kind order.
constexpr TableInfo kTables[] = {
    {BrickKind::Notifications, "EVENTS", "TIMESTAMP", "TIMESTAMP, LEVEL, CATEGORY, SOURCE",
     "Clickhouse - Orvane Pumper process can't create Events Table on Clickhouse server: ",
     "Clickhouse - Processing notifications file: ",
     "Clickhouse - notifications processed from file: ",
     "Clickhouse - Orvane Pumper cannot load notifications data into Clickhouse: "},
    {BrickKind::Flows, "FLOWS", "FLOW_DATE_RECEIVED",
     "FLOW_DATE_RECEIVED, SRC_ADDRESS, DST_ADDRESS, srcPrefix, dstPrefix, NPAR",
     "Clickhouse - Orvane Pumper process can't create Flows Table on Clickhouse server: ",
     "Clickhouse - Processing flows file: ", "Clickhouse - flows processed from file: ",
     "Clickhouse - Orvane Pumper cannot load flows data into Clickhouse: "},
    {BrickKind::DnsQueries, "DNSQUERIES", "TIMESTAMP",
     "TIMESTAMP, HOSTNAME, PLATFORM, SRC_ADDRESS, SERVER_ADDRESS, DNSQUERY",
     "Clickhouse - Orvane Pumper process can't create DNS Queries Table on Clickhouse server: ",
     "Clickhouse - Processing dns queries file: ", "Clickhouse - dns queries processed from file: ",
     "Clickhouse - Orvane Pumper cannot load dns queries into Clickhouse: "},
    {BrickKind::HttpRequests, "HTTPREQUESTS", "TIMESTAMP",
     "TIMESTAMP, HOSTNAME, PLATFORM, SRC_ADDRESS, SERVER_ADDRESS, URL",
     "Clickhouse - Orvane Pumper process can't create HTTP Requests Table on Clickhouse server: ",
     "Clickhouse - Processing HTTP URLs file: ", "Clickhouse - HTTP URLs processed from file: ",
     "Clickhouse - Orvane Pumper cannot load HTTP URLs data into Clickhouse: "},
    {BrickKind::Sockets, "SOCKETS", "TIMESTAMP",
     "TIMESTAMP, HOSTNAME, USERNAME, LOCAL_ADDRESS, LOCAL_PORT, REMOTE_ADDRESS, REMOTE_PORT",
     "Clickhouse - Orvane Pumper process can't create Socket Table on Clickhouse server: ",
     "Clickhouse - Processing sockets file: ", "Clickhouse - sockets processed from file: ",
     "Clickhouse - Orvane Pumper cannot load data into Clickhouse: "},
    {BrickKind::Processes, "PROCESSES", "TIMESTAMP",
     "TIMESTAMP, HOSTNAME, USERNAME, PROCESS_NAME, EXECUTABLE, CPU_PERCENT",
     "Clickhouse - Orvane Pumper process can't create Process Table on Clickhouse server: ",
     "Clickhouse - Processing user processess file: ",
     "Clickhouse - userprocs processed from file: ",
     "Clickhouse - Orvane Pumper cannot load user processes data into Clickhouse: "},
};

// A kind left out here would get no table at connection. No CREATE statement refers to another
// table, so the order only decides the order of requests and messages.
constexpr BrickKind kCreationOrder[] = {BrickKind::Sockets,       BrickKind::Processes,
                                        BrickKind::DnsQueries,    BrickKind::HttpRequests,
                                        BrickKind::Notifications, BrickKind::Flows};

// Indexes by the enum value, so kTables needs one row per kind in the order of the enum; the kind
// stored in the row is not compared.
const TableInfo& TableOf(BrickKind kind) {
    return kTables[static_cast<std::size_t>(kind)];
}

// Table column names differ from the brick's in two places.
std::string_view TableColumnName(std::string_view brickColumn) {
    // Both the CREATE and the INSERT statement take their names from here, which keeps them in
    // agreement.
    if (brickColumn == "DATE_RECEIVED") {
        return "TIMESTAMP";
    }
    if (brickColumn == "QUERY") {
        return "DNSQUERY";
    }
    return brickColumn;
}

// Picks the narrowest unsigned type that holds the column's largest value: 65535 still gives
// UInt16, 65536 gives UInt32. An integer column that leaves maxValue at 0 becomes UInt8.
std::string_view TableColumnType(const Column& column) {
    switch (column.kind) {
        case ValueKind::Integer:
            return column.maxValue <= 0xFF         ? "UInt8"
                   : column.maxValue <= 0xFFFF     ? "UInt16"
                   : column.maxValue <= 0xFFFFFFFF ? "UInt32"
                                                   : "UInt64";
        case ValueKind::Real:
            return "Float64";
        case ValueKind::DateTime:
            return "DateTime";
        case ValueKind::Text:
            return "String";
    }
    return "String";
}

// Lists the columns in layout order, the same order in which TsvBody writes the values of a row;
// the two must stay in step.
std::string ColumnList(BrickKind kind) {
    std::string list;
    for (const Column& column : LayoutOf(kind).columns) {
        list += list.empty() ? "" : ", ";
        list += TableColumnName(column.name);
    }
    return list;
}

// Copies the stretches between special characters whole. A raw tab would end the field and a raw
// newline the row, so a tab inside a text goes out as a backslash followed by "t".
void AppendEscaped(std::string& out, std::string_view text) {
    // The length is given because the last character is a NUL, at which a plain literal would be
    // cut.
    static constexpr std::string_view kSpecial("\\\t\n\r\0", 5);
    for (;;) {
        const auto at = text.find_first_of(kSpecial);
        if (at == std::string_view::npos) {
            out.append(text);
            return;
        }
        out.append(text.substr(0, at));
        switch (text[at]) {
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.append("\\0");
                break;
        }
        text.remove_prefix(at + 1);
    }
}

// One deleter for the three libcurl handle types; the pointer type selects the matching release
// function.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The brick as a TabSeparated request body, produced as curl asks for it.
class TsvBody {
  public:
    // Opens the brick and notes which columns need escaping. A constructor has no result to report
    // a failed gzip start with, so CompressionBroken must be asked before the body is sent.
    TsvBody(BrickKind kind, const std::filesystem::path& brick, bool compress)
        : reader_(kind, brick), compress_(compress) {
        for (const Column& column : LayoutOf(kind).columns) {
            isText_.push_back(column.kind == ValueKind::Text);
        }
        if (compress_) {
            // windowBits 31: a gzip stream; level 1 keeps the pump ahead of the network
            zlibReady_ = deflateInit2(&zlib_, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        }
    }
    ~TsvBody() {
        // Only a stream that was started may be ended.
        if (zlibReady_) {
            deflateEnd(&zlib_);
        }
    }
    // A copy would share the zlib state and end it twice, and curl holds the address of this
    // object during a transfer.
    TsvBody(const TsvBody&) = delete;
    TsvBody& operator=(const TsvBody&) = delete;

    // curl takes a plain function, so the object arrives through the pointer set as
    // CURLOPT_READDATA.
    static std::size_t ReadCallback(char* dest, std::size_t size, std::size_t count, void* self) {
        return static_cast<TsvBody*>(self)->Read(dest, size * count);
    }

    bool ReaderFailed() const { return readerFailed_; }
    const std::string& ReaderError() const { return reader_.Error(); }
    bool CompressionBroken() const { return compress_ && !zlibReady_; }

  private:
    static constexpr std::size_t kChunk = 256 * 1024;

    std::size_t Read(char* dest, std::size_t size) {
        // Returning 0 tells curl the body is over, so an empty buffer alone must not lead there.
        // With compression a chunk of rows may yield no output yet, and the loop then produces the
        // next one.
        while (sent_ == pending_.size()) {
            if (finished_) {
                return 0;
            }
            if (!Produce()) {
                // Aborts the transfer, so a brick that fails halfway is not ended like a complete
                // body.
                return CURL_READFUNC_ABORT;
            }
        }
        // curl's buffer may be smaller than what is pending; sent_ marks where the next call goes
        // on.
        const std::size_t n = std::min(size, pending_.size() - sent_);
        std::copy_n(pending_.data() + sent_, n, dest);
        sent_ += n;
        return n;
    }

    // Reads rows until a chunk is full, then hands it over (compressed when asked).
    bool Produce() {
        raw_.clear();
        bool atEnd = false;
        // The size is tested before each row, so the text can pass kChunk by part of the last row
        // and rows are never split.
        while (raw_.size() < kChunk) {
            const RowStatus status = reader_.Next();
            // The rows gathered in this round are dropped; the reader's message stays available
            // through ReaderError.
            if (status == RowStatus::Error) {
                readerFailed_ = true;
                return false;
            }
            if (status == RowStatus::End) {
                atEnd = true;
                break;
            }
            const auto& values = reader_.Values();
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i != 0) {
                    raw_.push_back('\t');
                }
                // Integers, reals and date-times are already in canonical form, which has no tabs,
                // newlines or backslashes, so only text pays for escaping.
                if (isText_[i]) {
                    AppendEscaped(raw_, values[i]);
                } else {
                    raw_.append(values[i]);
                }
            }
            raw_.push_back('\n');
        }
        sent_ = 0;
        // Means that nothing is left to produce; Read still hands out what is pending before it
        // reports the end.
        finished_ = atEnd;
        if (!compress_) {
            // The swap passes the rows on without copying and gives raw_ the old buffer to refill.
            pending_.swap(raw_);
            return true;
        }
        pending_.clear();
        zlib_.next_in = reinterpret_cast<Bytef*>(raw_.data());
        zlib_.avail_in = static_cast<uInt>(raw_.size());
        // Before the end zlib may hold data back for better compression; Z_FINISH makes it write
        // out the rest and the gzip trailer.
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        // A full output buffer means more may be waiting, so another chunk is added. On the last
        // round the loop goes on until zlib reports the end of the stream.
        do {
            const std::size_t before = pending_.size();
            pending_.resize(before + kChunk);
            zlib_.next_out = reinterpret_cast<Bytef*>(pending_.data() + before);
            zlib_.avail_out = static_cast<uInt>(kChunk);
            result = deflate(&zlib_, flush);
            // Cuts the buffer back to what was written: if 1000 of the 262144 new bytes were used,
            // avail_out is 261144 and the size becomes before + 1000.
            pending_.resize(before + kChunk - zlib_.avail_out);
        } while (result == Z_OK && (zlib_.avail_out == 0 || (atEnd && result != Z_STREAM_END)));
        // Z_BUF_ERROR only says that no progress was possible, as when the previous call filled
        // the buffer exactly and used up the input.
        return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
    }

    BrickReader reader_;
    bool compress_;
    bool zlibReady_ = false;
    z_stream zlib_{};
    std::vector<bool> isText_;
    // raw_ collects rows as text; pending_ holds the bytes for curl, of which the first sent_ are
    // already handed over.
    std::string raw_, pending_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    bool readerFailed_ = false;
};

// Reports every byte as taken even when it keeps fewer, since a smaller number would make curl
// fail the transfer. With 65000 bytes kept and 1000 arriving, 536 are appended to reach 65536.
std::size_t CollectReply(char* data, std::size_t size, std::size_t count, void* target) {
    auto& reply = *static_cast<std::string*>(target);
    constexpr std::size_t kKeep = 64 * 1024;  // an error text never needs more
    reply.append(data, std::min(size * count, kKeep - std::min(kKeep, reply.size())));
    return size * count;
}

// Replies end in a newline, which would spoil the comparison of a count: "42\n" becomes "42".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// ClickHouse error codes that say the rows themselves cannot be taken; every other failure
// (network, memory, disk, too many parts, a table not there yet, a refused login) may clear.
bool RefusesTheRows(const std::string& reply) {
    static constexpr int kDataErrors[] = {6, 26, 27, 38, 41, 53, 69, 70, 72, 117, 131};
    int code = 0;
    // A reply that does not begin with "Code: " and a number, such as a proxy's error page, counts
    // as a failure that may clear.
    if (std::sscanf(reply.c_str(), "Code: %d", &code) != 1) {
        return false;
    }
    return std::find(std::begin(kDataErrors), std::end(kDataErrors), code) != std::end(kDataErrors);
}

// A partition identifier as the server lists it: digits, letters, "_" and "-" only.
bool PlainIdentifier(std::string_view text) {
    // The identifier is put between quotes in a statement, so a quote or space in it would change
    // what the statement says.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    });
}

class ClickHouseStore final : public Store {
  public:
    ClickHouseStore(CurlPtr<CURL> curl, std::string host, const ClickHouseSection& section,
                    const StoreContext& context, ClickHouseOptions options)
        : curl_(std::move(curl)),
          host_(std::move(host)),
          port_(section.port),
          out_(context.out),
          context_(context),
          options_(options) {
        // Without a usable user name both fields stay empty, and Send then sends no credentials at
        // all.
        if (IsEnabledHost(section.user)) {
            user_ = section.user;
            password_ = section.password;
        }
    }

    std::string_view Name() const override { return "ClickHouse"; }
    bool Takes(BrickKind) const override { return true; }

    // A statement without data, such as CREATE; with `reply`, its result as text.
    std::optional<Failure> Execute(const std::string& statement, std::string* reply = nullptr) {
        std::string body = statement;
        // The empty query makes the statement itself the body, which also keeps Send from
        // announcing a chunked or gzip body. libcurl does not copy POSTFIELDS, so the local string
        // has to last until Send returns.
        return Send("", reply, [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        });
    }

    // Stages the brick, moves it into the kind's table and turns a failure into the result that
    // tells the caller whether another attempt makes sense. Calling it again for the same job
    // picks up at the ready table if there is one.
    LoadResult Load(const BrickJob& job) override {
        const TableInfo& table = TableOf(job.kind);
        if (!BeginBrick(out_, table.processing,
                        "Clickhouse - found zero records on file: ", job.path)) {
            return LoadResult::Empty;
        }
        const auto started = std::chrono::steady_clock::now();
        bool unreadable = false;
        std::optional<Failure> failure = Stage(job, unreadable);
        // Moving needs the ready table, which exists only once staging has succeeded.
        if (!failure) {
            failure = MoveIntoTable(job);
        }
        if (failure) {
            Say(out_, std::string(table.failure) + DescribeFailure(*failure));
            // A stop request is told apart first, as it says nothing about the brick or the
            // server.
            if (failure->kind == "Interrupted") {
                return LoadResult::Interrupted;
            }
            if (unreadable) {
                return LoadResult::Unreadable;
            }
            // Send puts the HTTP status first and the reply text second. Only a reply with one of
            // the listed codes makes the failure permanent; network errors and short counts can be
            // tried again.
            return failure->kind == "ServerException" && failure->arguments.size() > 1 &&
                           RefusesTheRows(failure->arguments[1])
                       ? LoadResult::Permanent
                       : LoadResult::Transient;
        }
        if (job.kind == BrickKind::Flows) {
            Say(out_, "Clickhouse - inserted flows data in Clickhouse, it took: " +
                          Seconds(std::chrono::steady_clock::now() - started) + " seconds");
        }
        Say(out_, std::string(table.success) + job.path.string());
        return LoadResult::Loaded;
    }

    // Until this call the ready table, even when emptied, shows that the brick was staged: a
    // repeated load finds it, finds no partitions left and succeeds without inserting. Dropped too
    // early, the same load would insert all rows again.
    void Settled(const BrickJob& job) override {
        Execute("DROP TABLE IF EXISTS " + ReadyTable(job));
    }

  private:
    // The staging table while the brick is being inserted, and the name it takes once the
    // whole brick is in it. The identifier is hexadecimal: the names need no quoting.
    static std::string StageTable(const BrickJob& job) {
        // A Flows job with id "ab12" gives "ORVANE.pump_stage_FLOWS_ab12". The id is part of the
        // name, so a later attempt finds the tables of the same brick.
        return "ORVANE.pump_stage_" + std::string(TableOf(job.kind).table) + "_" + job.id;
    }
    static std::string ReadyTable(const BrickJob& job) {
        return "ORVANE.pump_ready_" + std::string(TableOf(job.kind).table) + "_" + job.id;
    }

    // Inserts the brick into a fresh staging table and renames it ready. A staging table left by
    // an interrupted attempt is dropped first; a ready one from an earlier run is kept.
    std::optional<Failure> Stage(const BrickJob& job, bool& unreadable) {
        const std::string ready = ReadyTable(job);
        std::string exists;
        if (auto failure = Execute("EXISTS TABLE " + ready + " FORMAT TabSeparated", &exists)) {
            return failure;
        }
        // The server answers "1" or "0". With the ready table present the brick is not read again.
        if (exists.starts_with("1")) {
            return std::nullopt;
        }
        const std::string stage = StageTable(job);
        const std::string target = "ORVANE." + std::string(TableOf(job.kind).table);
        if (auto failure = Execute("DROP TABLE IF EXISTS " + stage)) {
            return failure;
        }
        // Taking the structure from the target gives the same columns and partition key, which
        // attaching partitions from one table to another requires.
        if (auto failure = Execute("CREATE TABLE " + stage + " AS " + target)) {
            return failure;
        }
        TsvBody body(job.kind, job.path, options_.compress);
        std::optional<Failure> failure;
        if (body.CompressionBroken()) {
            failure = Failure{"CompressionError", {"cannot start the gzip stream"}};
        } else {
            // The statement travels in the URL because the request body is taken up by the rows.
            const std::string query =
                "INSERT INTO " + stage + " (" + ColumnList(job.kind) + ") FORMAT TabSeparated";
            failure = Send(query, nullptr, [&](CURL* curl) {
                curl_easy_setopt(curl, CURLOPT_POST, 1L);
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TsvBody::ReadCallback);
                curl_easy_setopt(curl, CURLOPT_READDATA, &body);
            });
        }
        // An abort from the read callback reaches Send as the same curl code as a stop request and
        // comes back as "Interrupted". Asking the body here replaces that with the real reason, so
        // Load reports the brick as unreadable.
        if (body.ReaderFailed()) {
            unreadable = true;
            failure = Failure{"BrickError", {body.ReaderError()}};
        }
        if (!failure) {
            // A body cut short can look complete to the server: count what arrived.
            std::string count;
            failure = Execute("SELECT count() FROM " + stage + " FORMAT TabSeparated", &count);
            if (!failure && Trimmed(count) != std::to_string(job.rows)) {
                failure = Failure{"IncompleteInsert",
                                  {"the store received " + Trimmed(count) + " rows of " +
                                   std::to_string(job.rows)}};
            }
        }
        if (!failure) {
            // The rename is the point where staging counts as done: the ready name is only given
            // to a table whose row count matched.
            failure = Execute("RENAME TABLE " + stage + " TO " + ready);
        }
        // After a stop request the DROP would be aborted as well, so the table is left for the
        // next attempt to remove.
        if (failure && failure->kind != "Interrupted") {
            Execute("DROP TABLE IF EXISTS " + stage);
        }
        return failure;
    }

    // Moves every partition of the ready table into the kind's table. Each partition is
    // attached and then dropped from the ready table, so a later attempt attaches only the
    // partitions still there.
    std::optional<Failure> MoveIntoTable(const BrickJob& job) {
        const std::string ready = ReadyTable(job);
        // system.parts keeps database and table apart, so the prefix "ORVANE." has to go.
        const std::string readyName = ready.substr(std::string_view("ORVANE.").size());
        std::string partitions;
        // A partition can consist of several parts, hence DISTINCT; parts already replaced by a
        // merge are no longer active and are left out.
        if (auto failure = Execute(
                "SELECT DISTINCT partition_id FROM system.parts WHERE database = 'ORVANE' AND "
                "table = '" +
                    readyName + "' AND active FORMAT TabSeparated",
                &partitions)) {
            return failure;
        }
        const std::string target = "ORVANE." + std::string(TableOf(job.kind).table);
        std::string_view rest = partitions;
        while (!rest.empty()) {
            const auto lineEnd = rest.find('\n');
            const std::string partition(rest.substr(0, lineEnd));
            // Steps past the newline, or to the end when the last line has none.
            rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
            if (partition.empty()) {
                continue;
            }
            if (!PlainIdentifier(partition)) {
                return Failure{"UnexpectedPartition", {partition}};
            }
            // Attaching leaves the source partition in place, so it comes first: if it fails, the
            // rows are still in the ready table.
            if (auto failure = Execute("ALTER TABLE " + target + " ATTACH PARTITION ID '" +
                                       partition + "' FROM " + ready)) {
                return failure;
            }
            if (auto failure =
                    Execute("ALTER TABLE " + ready + " DROP PARTITION ID '" + partition + "'")) {
                return failure;
            }
        }
        // Also reached when no partition was left, as after an earlier attempt that moved them
        // all.
        return std::nullopt;
    }

    // curl calls this during a transfer, and a non-zero answer aborts it. Without a stop function
    // the transfer runs on.
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& stop = static_cast<ClickHouseStore*>(self)->context_.stopRequested;
        return stop && stop() ? 1 : 0;
    }

    // Performs one request: common options first, then `setup` adds the body. An empty query means
    // the body is the statement. `result` is written only on HTTP status 200.
    template <typename Setup>
    std::optional<Failure> Send(const std::string& query, std::string* result, Setup&& setup) {
        CURL* curl = curl_.get();
        // Clears what the previous request set, including pointers to a body that no longer
        // exists, while open connections are kept for reuse.
        curl_easy_reset(curl);
        CurlPtr<CURLU> url(curl_url());
        const std::string queryPart = "query=" + query;
        // Building the URL from parts lets curl encode the statement. With the append flag the
        // first "=" stays as it is, so the parameter is still called "query".
        if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_HOST, host_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PORT, port_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
            (!query.empty() && curl_url_set(url.get(), CURLUPART_QUERY, queryPart.c_str(),
                                            CURLU_URLENCODE | CURLU_APPENDQUERY) != CURLUE_OK)) {
            return Failure{"InvalidAddress", {host_ + ":" + port_}};
        }
        // curl uses this handle during the transfer, so `url` must live until the request is over.
        curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, context_.connectSeconds);
        // A store that moves no byte for this long (frozen, disk stalled) is given up.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, context_.stallSeconds);
        // Without this curl would not call Progress, and a stop request would go unnoticed until
        // the transfer ended.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ClickHouseStore::Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024L);
        if (!user_.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        }
        // A header name without a value removes the header, so curl does not wait for the server's
        // go-ahead before sending the body.
        CurlPtr<curl_slist> headers(curl_slist_append(nullptr, "Expect:"));
        if (!query.empty()) {
            headers.reset(curl_slist_append(headers.release(), "Transfer-Encoding: chunked"));
            // Has to match the flag given to TsvBody, because the server unpacks the body
            // according to this header.
            if (options_.compress) {
                headers.reset(curl_slist_append(headers.release(), "Content-Encoding: gzip"));
            }
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectReply);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        setup(curl);

        const CURLcode code = curl_easy_perform(curl);
        // The buffer is local while the handle lives on, so the pointer is taken back.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            return Failure{"Interrupted", {"the pump is stopping"}};
        }
        if (code != CURLE_OK) {
            return Failure{"NetworkError", {curl_easy_strerror(code), error[0] != 0 ? error : ""}};
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            return Failure{"ServerException", {std::to_string(status), Trimmed(reply)}};
        }
        if (result != nullptr) {
            *result = std::move(reply);
        }
        return std::nullopt;
    }

    CurlPtr<CURL> curl_;
    std::string host_, port_, user_, password_;
    std::ostream& out_;
    StoreContext context_;
    ClickHouseOptions options_;
};

}  // namespace

// Builds the statement from the brick's layout and the kind's table entry. Each day becomes one
// partition, the unit in which MoveIntoTable attaches and drops rows.
std::string CreateTableStatement(BrickKind kind) {
    const TableInfo& table = TableOf(kind);
    std::string statement = "CREATE TABLE IF NOT EXISTS ORVANE." + std::string(table.table) + " (";
    bool first = true;
    for (const Column& column : LayoutOf(kind).columns) {
        statement += first ? "" : ", ";
        statement +=
            std::string(TableColumnName(column.name)) + " " + std::string(TableColumnType(column));
        first = false;
    }
    return statement + ") ENGINE = MergeTree PARTITION BY toYYYYMMDD(" +
           std::string(table.partitionColumn) + ") ORDER BY (" + std::string(table.sortKey) +
           ") SETTINGS index_granularity = 8192";
}

// Returns nothing only when curl cannot start or the address does not fit a URL. A server that
// does not answer still gives a store, with the failed steps written out.
std::unique_ptr<Store> ConnectClickHouse(const ClickHouseSection& section,
                                         const StoreContext& context, ClickHouseOptions options) {
    std::ostream& out = context.out;
    const std::string hostPort = section.HostPort();
    const bool withCredentials = IsEnabledHost(section.user);
    std::string host = section.server;
    // "::1" becomes "[::1]"; an address that already has its brackets is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";  // an IPv6 address in a URL
    }
    // The address must make a valid URL on its own: nothing in the settings can add a path,
    // credentials or parameters to the requests.
    CurlPtr<CURLU> probe(curl_url());
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl || !probe ||
        curl_url_set(probe.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(probe.get(), CURLUPART_PORT, section.port.c_str(), 0) != CURLUE_OK) {
        SayPlain(out, std::string(withCredentials ? "100" : "101") +
                          " - Can't connect to ClickHouse server at: " + hostPort);
        return nullptr;
    }
    auto store =
        std::make_unique<ClickHouseStore>(std::move(curl), host, section, context, options);
    Say(out, "Orvane Pumper process will ingest data to Clickhouse server: " + hostPort);
    // Execute returns the failure, so a true condition means the statement did not succeed.
    if (store->Execute("CREATE DATABASE IF NOT EXISTS ORVANE")) {
        Say(out,
            "Clickhouse - Orvane Pumper process can't create DB on Clickhouse server: " + hostPort);
    }
    for (const BrickKind kind : kCreationOrder) {
        if (store->Execute(CreateTableStatement(kind))) {
            Say(out, std::string(TableOf(kind).creationFailure) + hostPort);
        }
    }
    return store;
}

}  // namespace pumper
