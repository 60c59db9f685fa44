#include "search_store.h"

#include <curl/curl.h>
#include <simdjson.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "console.h"
#include "csv_reader.h"
#include "json_text.h"

namespace pumper {
namespace {

enum class DocType { Integer, Real, Text, Date };
enum class Missing { Null, NoneText, Zero, ZeroReal, Unclassified, Epoch };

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
        if (field.type == DocType::Date) {
            field.missing = Missing::Epoch;
        } else if (kind == BrickKind::Flows) {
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
                value[10] = 'T';
                out += '"' + value + '"';
                return true;
            }
            break;
    }
    return AppendJsonString(out, cell);
}

// The brick's rows as documents (one JSON object each); nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadDocuments(const IndexInfo& info,
                                                      const std::filesystem::path& brick) {
    const std::vector<DocField> fields = DocFields(info.kind);
    CsvReader csv(brick);
    if (csv.Next() != CsvReader::Status::Record) {
        return std::nullopt;
    }
    std::vector<std::size_t> positions;  // brick column of each field
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (info.byPosition) {
            positions.push_back(f);
            continue;
        }
        std::size_t found = csv.FieldCount();
        for (std::size_t i = 0; i < csv.FieldCount(); ++i) {
            if (csv.Field(i) == fields[f].name) {
                found = i;
            }
        }
        if (found == csv.FieldCount()) {
            return std::nullopt;  // a column the kind needs is not in the header
        }
        positions.push_back(found);
    }
    std::vector<std::string> documents;
    static const std::string kEmpty;
    for (CsvReader::Status status; (status = csv.Next()) != CsvReader::Status::End;) {
        if (status == CsvReader::Status::Error) {
            return std::nullopt;
        }
        if (csv.FieldCount() == 0) {
            continue;  // blank line
        }
        std::string document = "{";
        for (std::size_t f = 0; f < fields.size(); ++f) {
            document += f == 0 ? "" : ", ";
            AppendJsonString(document, fields[f].name);
            document += ": ";
            const std::string& cell =
                positions[f] < csv.FieldCount() ? csv.Field(positions[f]) : kEmpty;
            if (!AppendValue(document, fields[f], cell)) {
                return std::nullopt;
            }
        }
        document += '}';
        document.shrink_to_fit();  // a brick's documents are all held at once
        documents.push_back(std::move(document));
    }
    return documents;
}

std::string LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    return std::string(text, std::strftime(text, sizeof text, "%Y.%m.%d", &local));
}

std::string Gzip(std::string_view data) {
    z_stream zlib{};
    std::string out;
    if (deflateInit2(&zlib, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out;
    }
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zlib.avail_in = static_cast<uInt>(data.size());
    constexpr std::size_t kStep = 256 * 1024;
    int result = Z_OK;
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

std::size_t CollectReply(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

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

class SearchStore final : public Store {
  public:
    SearchStore(const Settings& s, std::string host, std::ostream& out)
        : curl_(curl_easy_init()),
          host_(std::move(host)),
          port_(s.elk_port),
          hostPort_(s.elk_server + ":" + s.elk_port),
          user_(s.elk_user),
          password_(s.elk_password),
          bulkHelper_(s.elk_opensearch.find("False") != std::string::npos),
          out_(out) {
        cafile_ = s.elk_cafile;
        if (cafile_.empty()) {
            if (const char* fromEnvironment = std::getenv("ORVANE_CAFILE")) {
                cafile_ = fromEnvironment;
            }
        }
    }
    bool Usable() const { return curl_ != nullptr; }

    std::string_view Name() const override { return "Elasticsearch/OpenSearch"; }
    bool Takes(BrickKind) const override { return true; }

    LoadResult Load(BrickKind kind, const std::filesystem::path& brick) override {
        const IndexInfo& info = kIndexes[static_cast<std::size_t>(kind)];
        if (!BeginBrick(out_, info.processing, info.zeroRecords, brick)) {
            return LoadResult::Removed;
        }
        auto started = std::chrono::steady_clock::now();
        auto documents = ReadDocuments(info, brick);
        if (!documents) {
            if (kind == BrickKind::Flows) {
                Say(out_, "Elasticsearch - could not read flows file: " + brick.string());
            } else if (kind == BrickKind::DnsQueries) {
                Say(out_, "Elasticsearch - could not read file: " + brick.string());
            }
            return LoadResult::Unreadable;
        }
        const std::string count = std::to_string(documents->size());
        if (kind == BrickKind::Flows) {
            Say(out_, "Elasticsearch - loaded file: " + brick.string() + " - Records: " + count);
        } else {
            Say(out_, "Elasticsearch - File: " + brick.string() + " - Records: " + count);
        }
        if (documents->empty()) {
            Say(out_,
                kind == BrickKind::Flows
                    ? "Elasticsearch - error on file: " + brick.string() + " - Records: " + count
                    : "Elasticsearch - found zero records on file: " + brick.string());
            RemoveBrick(out_, brick);
            return LoadResult::Removed;
        }
        Say(out_,
            "Elasticsearch - replaced missing values and converted rows to documents, it "
            "took: " +
                Seconds(std::chrono::steady_clock::now() - started) + " seconds");
        const std::string index = std::string(info.prefix) + LocalDate();
        if (kind == BrickKind::Flows) {
            Say(out_, std::string(info.pumping) + index);
        } else if (!info.pumping.empty()) {
            Say(out_, info.pumping);
        }
        return BulkWrite(std::move(*documents), index, info.label);
    }

  private:
    LoadResult BulkWrite(std::vector<std::string> documents, const std::string& index,
                         std::string_view label) {
        const Reply nodes = Request("GET", "/_nodes", "");
        std::string transport;
        if (!nodes.error.empty() || nodes.status != 200 || !FirstTransport(nodes.body, transport)) {
            SayPlain(out_, nodes.error.empty()
                               ? "HTTP " + std::to_string(nodes.status) + " " + nodes.body
                               : nodes.error);
            return LoadResult::Fatal;
        }
        std::string action = "{\"index\": {\"_index\": ";
        AppendJsonString(action, index);
        action += "}}";
        const auto started = std::chrono::steady_clock::now();
        std::size_t loaded = 0;
        if (bulkHelper_) {
            SayPlain(out_, "Writing Elastisearch code");
            constexpr std::size_t kChunk = 500;
            std::string error;
            for (std::size_t first = 0; first < documents.size() && error.empty();
                 first += kChunk) {
                std::string body;
                for (std::size_t i = first; i < std::min(documents.size(), first + kChunk); ++i) {
                    body += action + "\n" + documents[i] + "\n";
                }
                error = SendBulk("/_bulk", body, loaded);
            }
            if (!error.empty()) {
                SayPlain(out_, error);
                Say(out_, "Elasticsearch - Orvane Pumper cannot load data into index: " + index +
                              " on " + transport);
                return LoadResult::Fatal;
            }
            Say(out_, "Elasticsearch - Pumping " + std::string(label) + " into ElasticSearch (" +
                          transport + ") index: " + index + " took " +
                          Seconds(std::chrono::steady_clock::now() - started) + " seconds");
            Say(out_, "Elasticsearch - Result of " + std::string(label) +
                          " pumping was: " + std::to_string(loaded) + " loaded documents");
            return LoadResult::Loaded;
        }
        SayPlain(out_, "Writing OpenSearch code");
        Request("PUT", "/" + index, "");  // usually exists already
        SayPlain(out_, "Preparing data for JSON conversion");
        SayPlain(out_, "Converting data to JSON");
        SayPlain(out_, action);
        std::size_t size = 0;
        for (const std::string& document : documents) {
            size += action.size() + document.size() + 2;
        }
        std::string body;
        body.reserve(size);
        for (std::string& document : documents) {
            body.append(action).append("\n").append(document).append("\n");
            std::string().swap(document);  // the body holds it now
        }
        out_ << body << std::flush;
        const std::string error = SendBulk("/" + index + "/_bulk", body, loaded);
        if (!error.empty() && loaded == 0) {
            SayPlain(out_, error);
            Say(out_, "OpenSearch - Orvane Pumper cannot load data into index: " + index + " on " +
                          transport);
            return LoadResult::Fatal;
        }
        Say(out_, "OpenSearch - Pumping " + std::string(label) + " into OpenSearch (" + transport +
                      ") index: " + index + " took " +
                      Seconds(std::chrono::steady_clock::now() - started) + " seconds");
        Say(out_, "OpenSearch - Result of " + std::string(label) +
                      " pumping was: " + std::to_string(loaded) + " loaded documents");
        if (!error.empty()) {
            // Some documents were refused: the brick stays for a later pass rather than being
            // removed with rows the store does not hold.
            SayPlain(out_, error);
            Say(out_, "OpenSearch - Orvane Pumper cannot load data into index: " + index + " on " +
                          transport);
            return LoadResult::Failed;
        }
        return LoadResult::Loaded;
    }

    static bool FirstTransport(const std::string& body, std::string& transport) {
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        if (parser.parse(body).get(document) != simdjson::SUCCESS) {
            return false;
        }
        simdjson::dom::object nodes;
        if (document["nodes"].get(nodes) != simdjson::SUCCESS) {
            return false;
        }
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

    // Sends one bulk body; counts the items indexed; the first error, if any.
    std::string SendBulk(const std::string& path, const std::string& body, std::size_t& loaded) {
        const Reply reply = Request("POST", path, body);
        if (!reply.error.empty()) {
            return reply.error;
        }
        if (reply.status != 200) {
            return "HTTP " + std::to_string(reply.status) + " " + reply.body;
        }
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        simdjson::dom::array items;
        if (parser.parse(reply.body).get(document) != simdjson::SUCCESS ||
            document["items"].get(items) != simdjson::SUCCESS) {
            return "unreadable bulk reply: " + reply.body.substr(0, 200);
        }
        std::string firstError;
        for (const auto item : items) {
            simdjson::dom::object action;
            int64_t status = 0;
            if (item.get(action) != simdjson::SUCCESS || action.begin() == action.end() ||
                (*action.begin()).value["status"].get(status) != simdjson::SUCCESS) {
                continue;
            }
            if (status >= 200 && status < 300) {
                ++loaded;
            } else if (firstError.empty()) {
                firstError = simdjson::minify((*action.begin()).value);
            }
        }
        return firstError;
    }

    Reply Request(const char* method, const std::string& path, const std::string& body) {
        Reply reply;
        CURL* curl = curl_.get();
        curl_easy_reset(curl);
        std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
        if (curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_HOST, host_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PORT, port_.c_str(), 0) != CURLUE_OK ||
            curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
            reply.error = "invalid address " + hostPort_;
            return reply;
        }
        curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        if (!cafile_.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, cafile_.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Expect:"));
        std::string compressed;
        if (!body.empty()) {
            compressed = Gzip(body);
            headers.reset(curl_slist_append(headers.release(), "Content-Encoding: gzip"));
            headers.reset(
                curl_slist_append(headers.release(), "Content-Type: application/x-ndjson"));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, compressed.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(compressed.size()));
        } else if (std::string_view(method) != "GET") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectReply);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        if (code != CURLE_OK) {
            reply.error = std::string(curl_easy_strerror(code)) + ": " + error;
            return reply;
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::string host_, port_, hostPort_, user_, password_, cafile_;
    bool bulkHelper_;
    std::ostream& out_;
};

}  // namespace

std::unique_ptr<Store> ConnectSearch(const Settings& settings, std::ostream& out) {
    const std::string hostPort = settings.elk_server + ":" + settings.elk_port;
    const bool openSearch = settings.elk_opensearch.find("True") != std::string::npos;
    SayPlain(out, openSearch ? "Trying OpenSearch connection ...."
                             : "Trying ElasticSearch connection ....");
    std::string host = settings.elk_server;
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";
    }
    std::unique_ptr<CURLU, CurlDeleter> probe(curl_url());
    std::string why;
    if (!probe || curl_url_set(probe.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(probe.get(), CURLUPART_PORT, settings.elk_port.c_str(), 0) != CURLUE_OK) {
        why = "invalid host or port";
    }
    auto store = std::make_unique<SearchStore>(settings, host, out);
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
