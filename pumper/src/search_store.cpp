/*
 * Loads the rows of a CSV brick into an Elasticsearch or OpenSearch index as JSON documents, over
 * HTTPS with bulk requests. ConnectSearch checks the settings and hands out a store; its Load
 * picks the index, and BulkWrite draws documents from a DocumentReader and passes them piece by
 * piece to SendPiece, which retries what the server could not take yet. Document identifiers are
 * built from the brick and the row number, so a repeated load overwrites instead of duplicating,
 * and a load that fails for good can be taken back by number. One curl handle serves all requests
 * of a store, one after another.
 */
#include "search_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <simdjson.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "console.h"
#include "csv_reader.h"
#include "json_text.h"

namespace pumper {
namespace {

// The JSON form a filled cell should get; a cell that cannot be converted to it is written as text
// instead.
enum class DocType { Integer, Real, Text, Date };
// What an empty cell becomes in the document. It is chosen separately from DocType, so a Real
// field can still be written as "None" when it is empty.
enum class Missing { Null, NoneText, Zero, ZeroReal, Unclassified, Epoch };

// The name is a view and owns nothing, so the text behind it must outlive the field.
struct DocField {
    std::string_view name;
    DocType type;
    Missing missing;
};

struct IndexInfo {
    BrickKind kind;
    std::string_view prefix, label, processing, zeroRecords, pumping;
    bool byPosition;  // columns by position (header skipped) rather than by header names
};

// Load indexes this table with the numeric value of the brick kind and does not search it, so the
// rows must stand in the order of the BrickKind enumerators. An entry whose pumping text is empty
// gets no pumping line in the log.
const IndexInfo kIndexes[] = {
    {BrickKind::Notifications, "netevent-", "Notifications",
     "Elasticsearch - Processing notifications file: ",
     "Elasticsearch - found zero records on file: ",
     "Elasticsearch - Pumping notifications data to ElasticSearch", false},
    {BrickKind::Flows, "orvane-", "Flows", "Elasticsearch - Processing flows file: ",
     "Elasticsearch - flows file smaller than 0 entries: ",
     "Elasticsearch - Pumping flow data to ElasticSearch to index: ", true},
    {BrickKind::DnsQueries, "dnsqueries-", "dnsqueries",
     "Elasticsearch - processing dns queries file: ",
     "Elasticsearch - found zero records on file: ",
     "Elasticsearch - Pumping dns queries data to ElasticSearch", true},
    {BrickKind::HttpRequests, "httprequest-", "httprequest",
     "Elasticsearch - Processing HTTP URLs file: ", "Elasticsearch - found zero records on file: ",
     "Elasticsearch - Pumping http request data to ElasticSearch", false},
    {BrickKind::Sockets, "sockets-", "sockets",
     "Elasticsearch - Processing sockets file: ", "Elasticsearch - found zero records on file: ",
     "Elasticsearch - Pumping sockets data to ElasticSearch", false},
    {BrickKind::Processes, "processes-", "processes", "Elasticsearch - Processing userprocs file: ",
     "Elasticsearch - found zero records on file: ", "", false},
};

// Flow columns whose empty cells are written as the text "None". Names are compared exactly,
// including case, so the mixed-case names at the end must be spelled as in the layout.
constexpr std::string_view kFlowNoneColumns[] = {
    "SRC_ADDRESS",      "DST_ADDRESS",      "NEXTHOP_ADDRESS", "XINFO",           "RULE",
    "SRC_ORGANIZATION", "DST_ORGANIZATION", "SRC_ISP_AS",      "DST_ISP_AS",      "SRC_COUNTRYCODE",
    "DST_COUNTRYCODE",  "SRC_REGION",       "DST_REGION",      "SRC_REGION_NAME", "DST_REGION_NAME",
    "SRC_CITY",         "DST_CITY",         "SRC_POSTALCODE",  "DST_POSTALCODE",  "SRC_AREACODE",
    "DST_AREACODE",     "SRC_TIMEZONE",     "DST_TIMEZONE",    "SRC_FQDN",        "DST_FQDN",
    "USERNAME",         "BGP_SRC_AS",       "BGP_DST_AS",      "PLATFORM",        "PROCESS",
    "COMMAND",          "DNS_QUERY",        "HTTP_URL",        "HTTP_CODE",       "USER_AGENT",
    "srcPrefix",        "dstPrefix",        "srcZone",         "dstZone"};

bool In(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The document fields of a kind: the brick's columns with the documents' types and the
// replacements of missing cells.
std::vector<DocField> DocFields(BrickKind kind) {
    std::vector<DocField> fields;
    // Fields keep the order of the layout's columns, because DocumentReader pairs field number f
    // with cell number f.
    for (const Column& column : LayoutOf(kind).columns) {
        DocField field{column.name, DocType::Text, Missing::Null};
        switch (column.kind) {
            case ValueKind::Integer:
                field.type = DocType::Integer;
                break;
            case ValueKind::Real:
                field.type = DocType::Real;
                break;
            case ValueKind::DateTime:
                field.type = DocType::Date;
                break;
            case ValueKind::Text:
                field.type = DocType::Text;
                break;
        }
        const std::string_view n = column.name;
        // Dates are settled first, whatever the kind, so an empty date is written as the epoch and
        // stays a valid date in the index.
        if (field.type == DocType::Date) {
            field.missing = Missing::Epoch;
        } else if (kind == BrickKind::Flows) {
            // These flow columns override the type given by the layout. Type and replacement are
            // decided independently: HTTP_CODE is here and in kFlowNoneColumns, so it is text and
            // "None" when empty, while SRC_LONGITUDE is text but in no replacement list and
            // becomes null.
            constexpr std::string_view kText[] = {"SRC_LONGITUDE", "RISK_INDEX", "HTTP_CODE"};
            constexpr std::string_view kZero[] = {"SRC_PORT", "DST_PORT", "PID"};
            if (In(kText, n)) {
                field.type = DocType::Text;
            } else if (n == "SRC_AREACODE") {
                field.type = DocType::Real;
            }
            if (In(kFlowNoneColumns, n)) {
                field.missing = Missing::NoneText;
            } else if (In(kZero, n)) {
                field.missing = Missing::Zero;
            } else if (n == "NPAR" || n == "NBAR") {
                field.missing = Missing::Unclassified;
            }
        } else if (n == "EVENTID" || n == "PROCESS_PID" || n == "PARENT_PID") {
            // The named columns are tested before the general text rule below, so they get a
            // number when empty even if the layout calls them text. Other numeric columns of these
            // kinds match no branch and keep null.
            field.missing = Missing::Zero;
        } else if (n == "CPU_PERCENT") {
            field.missing = Missing::ZeroReal;
        } else if (field.type == DocType::Text) {
            field.missing = Missing::NoneText;
        }
        fields.push_back(field);
    }
    return fields;
}

// Appends one field's value. A cell that does not hold the field's type goes as the text it is,
// as the table reader of the original documents did.
bool AppendValue(std::string& out, const DocField& field, const std::string& cell) {
    // Empty cells are answered here in full and never reach the conversions below. The replacement
    // depends on the missing member alone, not on the field's type.
    if (cell.empty()) {
        switch (field.missing) {
            case Missing::Null:
                out += "null";
                return true;
            case Missing::NoneText:
                out += "\"None\"";
                return true;
            case Missing::Zero:
                out += "0";
                return true;
            case Missing::ZeroReal:
                out += "0.0";
                return true;
            case Missing::Unclassified:
                out += "\"Unclassified\"";
                return true;
            case Missing::Epoch:
                out += "\"1970-01-01T00:00:00\"";
                return true;
        }
    }
    // Value receives the converted cell and is used only when ConvertCell succeeds. The reason for
    // a failure is dropped, since a cell that does not convert is not an error here but falls
    // through to the text form at the end.
    std::string value, why;
    switch (field.type) {
        case DocType::Text:
            break;
        case DocType::Integer:
            if (ConvertCell(Column{field.name, ValueKind::Integer, ~std::uint64_t{0}}, cell, value,
                            why)) {
                out += value;
                return true;
            }
            break;
        case DocType::Real:
            if (ConvertCell(Column{field.name, ValueKind::Real}, cell, value, why)) {
                // A whole number keeps its ".0": the store maps a field by the first value it
                // sees, and a field mapped as integer would cut the fractions of later rows.
                if (value.find_first_of(".e") == std::string::npos) {
                    value += ".0";
                }
                out += value;
                return true;
            }
            break;
        case DocType::Date:
            if (ConvertCell(Column{field.name, ValueKind::DateTime}, cell, value, why)) {
                // Index 10 is the separator after the ten characters of a YYYY-MM-DD date. Writing
                // T there gives the same form as the epoch replacement, such as
                // 2024-03-05T10:20:30.
                value[10] = 'T';
                out += '"' + value + '"';
                return true;
            }
            break;
    }
    // Text fields and cells that failed their conversion meet here. A false result makes
    // DocumentReader::Next stop with an error naming the line and column.
    return AppendJsonString(out, cell);
}

// The brick's rows as documents (one JSON object each), one at a time. The pump has checked the
// header and every row before, so the columns are where the kind has them.
class DocumentReader {
  public:
    DocumentReader(BrickKind kind, const std::filesystem::path& brick)
        : fields_(DocFields(kind)), csv_(brick, fields_.size()) {}

    // The next document, or false at the end or on an error (Error() then says which).
    bool Next(std::string& document) {
        // Loops until there is a record to turn into a document, and returns from within at the
        // end of the file or on a read error.
        for (;;) {
            const CsvReader::Status status = csv_.Next();
            if (status == CsvReader::Status::End) {
                return false;
            }
            if (status == CsvReader::Status::Error) {
                error_ = csv_.Error();
                return false;
            }
            // The first record counts as the header whatever it holds, because this test comes
            // before the one for blank lines.
            if (!headerSkipped_) {
                headerSkipped_ = true;
                continue;
            }
            if (csv_.FieldCount() != 0) {
                break;  // blank lines are skipped
            }
        }
        // A row with fewer cells than the layout has columns is filled up with empty cells, so its
        // last fields get their replacements and each document carries the full set of names.
        static const std::string kEmpty;
        document = "{";
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            document += f == 0 ? "" : ", ";
            AppendJsonString(document, fields_[f].name);
            document += ": ";
            const std::string& cell = f < csv_.FieldCount() ? csv_.Field(f) : kEmpty;
            if (!AppendValue(document, fields_[f], cell)) {
                error_ = "line " + std::to_string(csv_.Line()) + ": column " +
                         std::string(fields_[f].name) + " cannot be written as JSON";
                return false;
            }
        }
        document += '}';
        return true;
    }
    // Stays empty when the file simply ended. Next returns false in both cases, so a caller must
    // look here before treating the brick as complete.
    const std::string& Error() const { return error_; }

  private:
    // Must be declared before csv_, whose construction takes the number of fields from it; members
    // are initialized in the order of declaration.
    std::vector<DocField> fields_;
    CsvReader csv_;
    bool headerSkipped_ = false;
    std::string error_;
};

// The local date of the brick's modification, so every attempt at a brick goes to one index.
std::string IndexDate(const std::filesystem::path& brick) {
    // If the modification time cannot be read, ec is set and the current time is used instead of
    // failing the brick.
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(brick, ec);
    const std::time_t when =
        ec ? std::time(nullptr)
           : std::chrono::system_clock::to_time_t(
                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                     std::chrono::file_clock::to_sys(modified)));
    std::tm local{};
    localtime_r(&when, &local);
    // A date such as 2024.03.05 takes ten characters and a terminator. The length returned by
    // strftime leaves out the terminator, so the string holds just the date.
    char text[16];
    return std::string(text, std::strftime(text, sizeof text, "%Y.%m.%d", &local));
}

// Compresses the data in memory, with an empty string as the result when zlib cannot be set up.
// The whole input is handed over at once, so its size must fit zlib's uInt.
std::string Gzip(std::string_view data) {
    z_stream zlib{};
    std::string out;
    // Level 1 favours speed over size. Window bits of 31 mean the largest window, 15, plus 16 for
    // a gzip header and trailer, which the Content-Encoding sent by Request promises.
    if (deflateInit2(&zlib, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out;
    }
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zlib.avail_in = static_cast<uInt>(data.size());
    constexpr std::size_t kStep = 256 * 1024;
    int result = Z_OK;
    // With Z_FINISH, deflate returns Z_OK while it still needs output room and Z_STREAM_END when
    // done. Each turn adds 262144 bytes and then cuts off the unused part: a second turn that
    // writes 1000 bytes leaves 263144. The output pointer is taken anew each time because resizing
    // may move the buffer.
    while (result == Z_OK) {
        const std::size_t before = out.size();
        out.resize(before + kStep);
        zlib.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zlib.avail_out = static_cast<uInt>(kStep);
        result = deflate(&zlib, Z_FINISH);
        out.resize(before + kStep - zlib.avail_out);
    }
    deflateEnd(&zlib);
    return out;
}

// Curl may deliver a reply in several calls, so the data is appended. Returning any other number
// than the bytes received would make curl abort the transfer.
std::size_t CollectReply(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The error is to be checked first: when it is set, status stays 0 and the body may be incomplete.
// An HTTP failure such as 503 is no transport failure and leaves error empty.
struct Reply {
    long status = 0;
    std::string body;
    std::string error;  // transport failure
};

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Checks the store's name or address during the handshake, as every other client of the suite
// does: the certificate's subject alternative names only, never its common name. A pinned
// server certificate given as the trust anchor is accepted as such.
CURLcode CheckPeerName(CURL*, void* sslContext, void* host) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext));
    const std::string& name = *static_cast<const std::string*>(host);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // The address form is tried first and fails for anything that is not an IP address, which then
    // is set as a host name. The order matters because certificates list addresses and names as
    // different kinds of entries, and an address set as a host name would be compared with the
    // wrong kind.
    const bool set = X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1 ||
                     X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1;
    // Any result but CURLE_OK makes curl give up the connection, so a name that cannot be set
    // never leads to an exchange without the check.
    return set ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// How the store answered one item of a bulk request.
enum class ItemOutcome { Stored, Retry, Refused };

// For example, 201 is Stored, 429 and 503 are Retry, and 400 is Refused.
ItemOutcome OutcomeOf(std::int64_t status) {
    if (status >= 200 && status < 300) {
        return ItemOutcome::Stored;
    }
    // Too many requests and server trouble may clear; anything else is about the document.
    return status == 429 || status >= 500 ? ItemOutcome::Retry : ItemOutcome::Refused;
}

// Not meant for use by several threads at once, since each request resets and reuses the same curl
// handle. The output stream is held by reference and must outlive the store.
class SearchStore final : public Store {
  public:
    // The setting is searched for the word False, with case respected: finding it selects the
    // Elasticsearch way of loading, and anything else the OpenSearch way. The host comes in ready
    // for a URL, while peerName_ keeps the server as configured for the certificate check.
    SearchStore(const SearchSection& s, std::string host, const StoreContext& context)
        : curl_(curl_easy_init()),
          host_(std::move(host)),
          peerName_(s.server),
          port_(s.port),
          hostPort_(s.HostPort()),
          user_(s.user),
          password_(s.password),
          bulkHelper_(s.opensearch.find("False") != std::string::npos),
          out_(context.out),
          context_(context) {
        // The configured CA file wins over the environment variable. If both are absent, Request
        // leaves curl's default trust anchors in place.
        cafile_ = s.cafile;
        if (cafile_.empty()) {
            if (const char* fromEnvironment = std::getenv("ORVANE_CAFILE")) {
                cafile_ = fromEnvironment;
            }
        }
    }
    // Has to be true before the first Load, because Request uses the handle without testing it.
    bool Usable() const { return curl_ != nullptr; }

    std::string_view Name() const override { return "Elasticsearch/OpenSearch"; }
    bool Takes(BrickKind) const override { return true; }

    // Announces the brick, filters out empty ones and leaves the transfer to BulkWrite. An empty
    // brick is reported before any request is made, so it costs no connection.
    LoadResult Load(const BrickJob& job) override {
        const IndexInfo& info = kIndexes[static_cast<std::size_t>(job.kind)];
        const std::filesystem::path& brick = job.path;
        if (!BeginBrick(out_, info.processing, info.zeroRecords, brick)) {
            return LoadResult::Empty;
        }
        const std::string count = std::to_string(job.rows);
        if (job.kind == BrickKind::Flows) {
            Say(out_, "Elasticsearch - loaded file: " + brick.string() + " - Records: " + count);
        } else {
            Say(out_, "Elasticsearch - File: " + brick.string() + " - Records: " + count);
        }
        if (job.rows == 0) {
            Say(out_,
                job.kind == BrickKind::Flows
                    ? "Elasticsearch - error on file: " + brick.string() + " - Records: " + count
                    : "Elasticsearch - found zero records on file: " + brick.string());
            return LoadResult::Empty;
        }
        // Gives names such as netevent-2024.03.05, one index per kind and day.
        const std::string index = std::string(info.prefix) + IndexDate(brick);
        if (job.kind == BrickKind::Flows) {
            Say(out_, std::string(info.pumping) + index);
        } else if (!info.pumping.empty()) {
            Say(out_, info.pumping);
        }
        return BulkWrite(job, index, info.label);
    }

  private:
    // Bulk bodies are sent in pieces of about this size, so memory stays flat whatever the
    // brick's size.
    static constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;
    // Keeps the number of items in one reply bounded when the documents are small and the byte
    // limit would come late.
    static constexpr std::size_t kPieceDocuments = 2000;
    static constexpr int kItemAttempts = 5;

    // The action line of one document. The identifier comes from the brick and the row, so
    // sending a row again replaces its document instead of adding one.
    static std::string ActionLine(std::string_view verb, const std::string& index,
                                  const BrickJob& job, std::size_t row) {
        // Both the index and the identifier go through AppendJsonString, so quotes or line breaks
        // in them cannot break the one-line form the bulk format needs.
        std::string action = "{\"" + std::string(verb) + "\": {\"_index\": ";
        AppendJsonString(action, index);
        action += ", \"_id\": ";
        AppendJsonString(action, job.id + "-" + std::to_string(row));
        return action + "}}";
    }

    LoadResult BulkWrite(const BrickJob& job, const std::string& index, std::string_view label) {
        const std::string store = bulkHelper_ ? "Elasticsearch" : "OpenSearch";
        // Asked before any document is sent, this shows whether the store answers and accepts the
        // login, and yields the address used in later messages. A failure here has changed nothing
        // in the index, so the brick can simply be tried again.
        const Reply nodes = Request("GET", "/_nodes", "");
        std::string transport;
        if (!nodes.error.empty() || nodes.status != 200 || !FirstTransport(nodes.body, transport)) {
            SayPlain(out_, nodes.error.empty()
                               ? "HTTP " + std::to_string(nodes.status) + " " + nodes.body
                               : nodes.error);
            Say(out_, store + " - Orvane Pumper cannot load data into index: " + index + " on " +
                          hostPort_);
            return nodes.error == kInterrupted ? LoadResult::Interrupted : LoadResult::Transient;
        }
        // Action lines name the index themselves, so the plain path is enough for Elasticsearch;
        // the OpenSearch way names it in the path as well.
        const std::string path = bulkHelper_ ? "/_bulk" : "/" + index + "/_bulk";
        const auto started = std::chrono::steady_clock::now();
        if (bulkHelper_) {
            SayPlain(out_, "Writing Elastisearch code");
        } else {
            SayPlain(out_, "Writing OpenSearch code");
            // The reply is ignored, so an index that is already there does not stop the load.
            Request("PUT", "/" + index, "");  // usually exists already
            SayPlain(out_, "Preparing data for JSON conversion");
            SayPlain(out_, "Converting data to JSON");
            // Logs the action line of the first row as a sample.
            SayPlain(out_, ActionLine("index", index, job, 0));
        }
        DocumentReader reader(job.kind, job.path);
        // Sent is both the count of documents read so far and the number of the next row. It
        // starts at 0 with the first data row, since the reader passes over the header and blank
        // lines. Loaded counts only what the store confirmed.
        std::size_t loaded = 0, sent = 0;
        std::string body, document;
        std::vector<std::size_t> rows;  // row number of each document in the piece
        LoadResult result = LoadResult::Loaded;
        std::string refused;
        for (bool more = true; more && result == LoadResult::Loaded;) {
            body.clear();
            rows.clear();
            // The limits are tested before Next is called, so no document is read and then dropped
            // when a piece is full. With small documents, 4500 rows make pieces of 2000, 2000 and
            // 500. The byte limit can be exceeded by the last document added.
            while (body.size() < kPieceBytes && rows.size() < kPieceDocuments &&
                   (more = reader.Next(document))) {
                // Each document takes exactly two lines, both ended by a line break. The bulk
                // format requires this, and SendPiece relies on it to cut single documents out of
                // the body.
                body.append(ActionLine("index", index, job, sent)).append("\n");
                body.append(document).append("\n");
                rows.push_back(sent++);
            }
            // Checked before sending, so the piece being filled when the reader failed is not
            // sent. Earlier pieces may already be stored and are removed below.
            if (!reader.Error().empty()) {
                SayPlain(out_, reader.Error());
                result = LoadResult::Unreadable;
                break;
            }
            // Happens when the row count is an exact multiple of the piece: after 4000 rows in two
            // pieces, the third round finds nothing to read.
            if (rows.empty()) {
                break;
            }
            if (!bulkHelper_) {
                out_ << body << std::flush;
            }
            result = SendPiece(path, job, body, rows, loaded, refused);
        }
        if (result != LoadResult::Loaded) {
            if (!refused.empty()) {
                SayPlain(out_, "Refused documents: " + refused);
            }
            Say(out_, store + " - Orvane Pumper cannot load data into index: " + index + " on " +
                          transport);
            // Transient and interrupted loads keep what was stored, because the next attempt
            // writes the same identifiers again. Sent may include rows that were never posted,
            // which does no harm to the deletion.
            if (result == LoadResult::Permanent || result == LoadResult::Unreadable) {
                // None of the brick's rows may stay: take back what was stored.
                RemoveDocuments(job, index, sent);
            }
            return result;
        }
        const std::string took = Seconds(std::chrono::steady_clock::now() - started);
        if (bulkHelper_) {
            Say(out_, "Elasticsearch - Pumping " + std::string(label) + " into ElasticSearch (" +
                          transport + ") index: " + index + " took " + took + " seconds");
            Say(out_, "Elasticsearch - Result of " + std::string(label) +
                          " pumping was: " + std::to_string(loaded) + " loaded documents");
        } else {
            Say(out_, "OpenSearch - Pumping " + std::string(label) + " into OpenSearch (" +
                          transport + ") index: " + index + " took " + took + " seconds");
            Say(out_, "OpenSearch - Result of " + std::string(label) +
                          " pumping was: " + std::to_string(loaded) + " loaded documents");
        }
        return LoadResult::Loaded;
    }

    // Sends one piece; items the store could not take yet are sent again after a growing
    // pause. Refused items are named in `refused`.
    LoadResult SendPiece(const std::string& path, const BrickJob& job, std::string body,
                         std::vector<std::size_t> rows, std::size_t& loaded, std::string& refused) {
        // The pause doubles after each attempt: 250, 500, 1000 and 2000 milliseconds between the
        // five attempts, 3.75 seconds in all besides the requests themselves.
        auto pause = std::chrono::milliseconds{250};
        for (int attempt = 1;; ++attempt) {
            const Reply reply = Request("POST", path, body);
            std::vector<ItemOutcome> outcomes;
            std::string firstError;
            if (reply.error == kInterrupted) {
                return LoadResult::Interrupted;
            }
            // The request failed as a whole, so all its items are due again. Some may have been
            // stored before the connection broke; their fixed identifiers make the repetition
            // harmless.
            if (!reply.error.empty() || reply.status == 429 || reply.status >= 500) {
                firstError = reply.error.empty()
                                 ? "HTTP " + std::to_string(reply.status) + " " + reply.body
                                 : reply.error;
                outcomes.assign(rows.size(), ItemOutcome::Retry);
            } else if (reply.status != 200 ||
                       !ReadItems(reply.body, rows.size(), outcomes, firstError)) {
                SayPlain(out_,
                         "HTTP " + std::to_string(reply.status) + " " + reply.body.substr(0, 2000));
                return reply.status == 401 || reply.status == 403 ? LoadResult::Transient
                                                                  : LoadResult::Permanent;
            }
            std::string retryBody;
            std::vector<std::size_t> retryRows;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                switch (outcomes[i]) {
                    case ItemOutcome::Stored:
                        // Stored items are left out of the next body, so none is counted twice
                        // over the attempts.
                        ++loaded;
                        break;
                    case ItemOutcome::Refused:
                        // The identifier counts rows from 0 and the row in brackets from 1, so row
                        // number 4 is reported with an identifier ending in -4 and as row 5.
                        refused += (refused.empty() ? "" : ", ") + job.id + "-" +
                                   std::to_string(rows[i]) + " (row " +
                                   std::to_string(rows[i] + 1) + ")";
                        break;
                    case ItemOutcome::Retry:
                        retryRows.push_back(rows[i]);
                        break;
                }
            }
            // One refused document condemns the brick, so there is no point in waiting for the
            // items that could still be retried.
            if (!refused.empty()) {
                SayPlain(out_, firstError);
                return LoadResult::Permanent;
            }
            if (retryRows.empty()) {
                return LoadResult::Loaded;
            }
            if (attempt == kItemAttempts) {
                SayPlain(out_, firstError);
                return LoadResult::Transient;
            }
            // Only the items still missing go again.
            std::size_t at = 0, next = 0;
            // Walks the body and the rows in step. The retry rows are a subsequence of rows in the
            // same order, so one cursor is enough: with rows 7, 8 and 9 and only 8 to retry, the
            // first pair of lines is skipped, the second copied and the third skipped.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The first line break ends the action line and the second ends the document. JSON
                // strings carry line breaks only in escaped form, so none can occur inside a
                // document.
                const std::size_t action = body.find('\n', at);
                const std::size_t end = body.find('\n', action + 1);
                if (next < retryRows.size() && retryRows[next] == rows[i]) {
                    retryBody.append(body, at, end + 1 - at);
                    ++next;
                }
                at = end + 1;
            }
            body = std::move(retryBody);
            rows = std::move(retryRows);
            if (!Rest(pause)) {
                return LoadResult::Interrupted;
            }
            pause *= 2;
        }
    }

    // Waits, but not past a stop request.
    bool Rest(std::chrono::milliseconds pause) {
        // Sleeps in steps of 50 milliseconds, so a stop request is noticed soon even in the
        // longest pause.
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
            if (context_.stopRequested && context_.stopRequested()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
        return true;
    }

    // Deletes the documents of rows 0 to count-1; those never stored are simply not found.
    void RemoveDocuments(const BrickJob& job, const std::string& index, std::size_t count) {
        std::string body;
        for (std::size_t row = 0; row < count; ++row) {
            body.append(ActionLine("delete", index, job, row)).append("\n");
            // Posts when a piece is full and at the last row, so no remainder is left; a count of
            // 0 sends nothing. Delete actions have no document line, unlike index actions.
            if (body.size() >= kPieceBytes || row + 1 == count) {
                const Reply reply = Request("POST", "/_bulk", body);
                // Gives up at the first request that fails and only logs it, so the caller's
                // result remains that of the load itself.
                if (!reply.error.empty() || reply.status != 200) {
                    SayPlain(out_, "Cannot take back the documents of the brick: " +
                                       (reply.error.empty() ? "HTTP " + std::to_string(reply.status)
                                                            : reply.error));
                    return;
                }
                body.clear();
            }
        }
    }

    static bool FirstTransport(const std::string& body, std::string& transport) {
        // The parser owns the memory of the parsed document, so the address is copied into
        // transport before the parser goes out of scope.
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        if (parser.parse(body).get(document) != simdjson::SUCCESS) {
            return false;
        }
        simdjson::dom::object nodes;
        if (document["nodes"].get(nodes) != simdjson::SUCCESS) {
            return false;
        }
        // Only the first node is looked at: the loop returns in its first turn, with false if that
        // node has no transport address. An empty nodes object falls through to the final false.
        for (const auto field : nodes) {
            std::string_view address;
            if (field.value["transport_address"].get(address) == simdjson::SUCCESS) {
                transport = address;
                return true;
            }
            return false;
        }
        return false;
    }

    // The outcome of every item of a bulk reply, in order; false when the reply is not one.
    static bool ReadItems(const std::string& body, std::size_t expected,
                          std::vector<ItemOutcome>& outcomes, std::string& firstError) {
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        simdjson::dom::array items;
        // The count has to match, since SendPiece pairs outcome i with row i and would otherwise
        // blame or repeat the wrong rows.
        if (parser.parse(body).get(document) != simdjson::SUCCESS ||
            document["items"].get(items) != simdjson::SUCCESS || items.size() != expected) {
            firstError = "unreadable bulk reply: " + body.substr(0, 200);
            return false;
        }
        for (const auto item : items) {
            simdjson::dom::object action;
            int64_t status = 0;
            // An item is an object with a single member named after its action, such as {"index":
            // {"status": 201}}, so the first member is read whatever its name. The test for an
            // empty object must come before its first member is accessed.
            if (item.get(action) != simdjson::SUCCESS || action.begin() == action.end() ||
                (*action.begin()).value["status"].get(status) != simdjson::SUCCESS) {
                firstError = "unreadable bulk reply item";
                return false;
            }
            outcomes.push_back(OutcomeOf(status));
            // Keeps the first item that was not stored as compact JSON, including the store's
            // reason, as the one message to log for the piece.
            if (outcomes.back() != ItemOutcome::Stored && firstError.empty()) {
                firstError = simdjson::minify((*action.begin()).value);
            }
        }
        return true;
    }

    // Curl calls this during a transfer, and a nonzero result aborts it with
    // CURLE_ABORTED_BY_CALLBACK. That is how a stop request reaches a request that is already
    // under way.
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& stop = static_cast<SearchStore*>(self)->context_.stopRequested;
        return stop && stop() ? 1 : 0;
    }

    Reply Request(const char* method, const std::string& path, const std::string& body) {
        Reply reply;
        CURL* curl = curl_.get();
        // Clears the options of the previous request, some of which point to that call's local
        // buffers, but keeps open connections for reuse. Every option must therefore be set again
        // below.
        curl_easy_reset(curl);
        std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
        if (curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_HOST, host_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PORT, port_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
            reply.error = "invalid address " + hostPort_;
            return reply;
        }
        // Curl uses this URL handle without copying it, so it must live until the transfer has
        // ended.
        curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
        // Sets the method name explicitly, because giving post data would by itself turn a PUT
        // into a POST.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, context_.connectSeconds);
        // Ends a transfer that stays below one byte per second for stallSeconds. There is no limit
        // on the total time, so a slow but moving upload may finish.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, context_.stallSeconds);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &SearchStore::Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        if (!cafile_.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, cafile_.c_str());
        }
        // Curl calls this with the OpenSSL context of a new connection before the handshake. It
        // needs a libcurl built on OpenSSL, as CheckPeerName casts the context to SSL_CTX.
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &CheckPeerName);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &peerName_);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        // A header name without a value removes the header curl would add itself. This avoids
        // waiting for a 100 Continue answer before larger bodies are sent.
        std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Expect:"));
        std::string compressed;
        if (!body.empty()) {
            compressed = Gzip(body);
            headers.reset(curl_slist_append(headers.release(), "Content-Encoding: gzip"));
            headers.reset(
                curl_slist_append(headers.release(), "Content-Type: application/x-ndjson"));
            // Curl does not copy post data given this way, so compressed is declared outside this
            // block and stays alive until the transfer is done.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, compressed.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(compressed.size()));
        } else if (std::string_view(method) != "GET") {
            // States a body of length zero for requests such as the PUT that creates an index.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectReply);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        const CURLcode code = curl_easy_perform(curl);
        // The buffer is local while the handle outlives this call, so the pointer is withdrawn
        // before the function returns.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        // Reported with its own fixed text, which callers compare to tell a stop request from a
        // failed transfer that deserves another attempt.
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            reply.error = kInterrupted;
            return reply;
        }
        if (code != CURLE_OK) {
            reply.error = std::string(curl_easy_strerror(code)) + ": " + error;
            return reply;
        }
        // Only reached after a complete HTTP exchange. Status codes such as 404 or 500 arrive here
        // too and are judged by the callers.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

    static constexpr const char* kInterrupted = "interrupted: the pump is stopping";

    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::string host_, peerName_, port_, hostPort_, user_, password_, cafile_;
    bool bulkHelper_;
    std::ostream& out_;
    StoreContext context_;
};

}  // namespace

// Returns null, after logging the reason, when the host or port is malformed or no curl handle can
// be made. It sends nothing over the network, so a server that is down shows up only in the first
// Load.
std::unique_ptr<Store> ConnectSearch(const SearchSection& section, const StoreContext& context) {
    std::ostream& out = context.out;
    const std::string hostPort = section.HostPort();
    const bool openSearch = section.opensearch.find("True") != std::string::npos;
    SayPlain(out, openSearch ? "Trying OpenSearch connection ...."
                             : "Trying ElasticSearch connection ....");
    std::string host = section.server;
    // A colon marks an IPv6 address, which a URL accepts only in square brackets; one that already
    // has them is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";
    }
    // A throwaway URL used only to have curl check the host and port, so a bad setting is reported
    // once here and not again for each brick.
    std::unique_ptr<CURLU, CurlDeleter> probe(curl_url());
    std::string why;
    if (!probe || curl_url_set(probe.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(probe.get(), CURLUPART_PORT, section.port.c_str(), 0) != CURLUE_OK) {
        why = "invalid host or port";
    }
    auto store = std::make_unique<SearchStore>(section, host, context);
    if (why.empty() && !store->Usable()) {
        why = "cannot create an HTTP client";
    }
    if (!why.empty()) {
        SayPlain(out, "Can't connect to ElastiSearch/OpenSearch at: " + hostPort);
        SayPlain(out, why);
        return nullptr;
    }
    Say(out, std::string(openSearch ? "Orvane Pumper process will ingest data to OpenSearch: "
                                    : "Orvane Pumper process will ingest data to Elasticsearch: ") +
                 hostPort);
    return store;
}

}  // namespace pumper
