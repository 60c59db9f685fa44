/*
 * Sends SQL to ClickHouse with libcurl and turns the streamed reply into rows. Select posts the
 * query; the header callback stores the HTTP status in a LineReader, and OnData feeds it the body,
 * which it cuts into lines, splits into fields and passes to the caller's sinks. That status must
 * be known before the first body byte, since it decides whether the bytes are rows or an error
 * text. Failures come back as a text, and an empty optional means success. A handle is made for
 * each request, so requests share no connection state.
 */
#include "clickhouse.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace digestgen {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Reassembles lines from the response body and hands each complete one on.
struct LineReader {
    // Both sinks belong to the caller of Select and must outlive the transfer.
    const ClickHouse::HeaderSink* header;
    const ClickHouse::RowSink* row;
    // Holds the bytes after the last newline, the start of a line whose end has yet to arrive.
    std::string pending;
    std::vector<std::string> columns;
    // Reused from line to line to save allocations, so a row sink that wants to keep a row must
    // copy it.
    Row fields;
    std::optional<std::string> error;
    bool header_seen = false;
    long status = 0;
    std::string error_body;  // the body of a failed request

    // The first line supplies the column names, and their number is the measure for the lines that
    // follow. With two columns, a line without a tab splits into one field and is taken as the
    // error text.
    void Line(std::string_view line) {
        SplitTsvLine(line, fields);
        if (!header_seen) {
            header_seen = true;
            columns = fields;
            (*header)(columns);
            return;
        }
        if (fields.size() != columns.size()) {
            // The server appends its error text to a result that had begun.
            error = std::string(line);
            return;
        }
        (*row)(fields);
    }

    // Chunks can end anywhere. If "a\tb\n1\t" arrives first, a and b become the header and "1\t"
    // waits in pending; a following "2\n" completes the row 1, 2. Used lines are erased once after
    // the loop, because Line works on a view into pending and erasing per line would shift the
    // rest each time.
    void Take(std::string_view data) {
        if (status != 200) {
            error_body.append(data);
            return;
        }
        pending.append(data);
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos && !error;
             end = pending.find('\n', start)) {
            Line(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
};

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* target) {
    auto* reader = static_cast<LineReader*>(target);
    reader->Take(std::string_view(data, size * count));
    // A return value that differs from the chunk size makes libcurl stop the transfer, so nothing
    // more is read once an error line has turned up.
    return reader->error ? 0 : size * count;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Yields an empty handle when libcurl can't create one, which callers must check. libcurl copies
// the URL, so a temporary string will do. The 10 seconds limit connecting alone; a slow query may
// run longer.
CurlHandle NewHandle(const std::string& url) {
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (curl) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    }
    return curl;
}

}  // namespace

// Produces at least one field, even for an empty line. Tabs separate fields before unescaping, so
// an escaped tab stays inside its field: x\ty, a real tab, then z gives two fields, the first with
// a tab between x and y. Characters without a special meaning stand for themselves, and a lone
// backslash at the end is kept.
void SplitTsvLine(std::string_view line, Row& fields) {
    fields.clear();
    fields.emplace_back();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            fields.back() += e == 'n'   ? '\n'
                             : e == 't' ? '\t'
                             : e == 'r' ? '\r'
                             : e == '0' ? '\0'
                             : e == 'b' ? '\b'
                             : e == 'f' ? '\f'
                                        : e;
        } else {
            fields.back() += c;
        }
    }
}

ClickHouse::ClickHouse(std::string host, int port, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    // A literal IPv6 address needs brackets in a URL.
    if (host.find(':') != std::string::npos && !host.starts_with("[")) {
        host = "[" + host + "]";
    }
    base_url_ = "http://" + host + ":" + std::to_string(port) + "/";
}

std::optional<std::string> ClickHouse::Ping() const {
    CurlHandle curl = NewHandle(base_url_ + "ping");
    if (!curl) {
        return "cannot create an HTTP client";
    }
    std::string body;
    // Without a write callback libcurl would print the body on standard output. The plus sign
    // turns the lambda into a plain function pointer, which the variadic curl_easy_setopt needs.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* target) {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (const CURLcode rc = curl_easy_perform(curl.get()); rc != CURLE_OK) {
        return curl_easy_strerror(rc);
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports success for HTTP errors too unless told otherwise, so the status needs its
    // own check.
    if (status != 200) {
        return "HTTP status " + std::to_string(status);
    }
    return std::nullopt;
}

// Rows may already have reached the sink when an error is returned, so the caller must not take
// them for a whole result.
std::optional<std::string> ClickHouse::Select(std::string_view sql, const HeaderSink& header,
                                              const RowSink& row) const {
    CurlHandle curl = NewHandle(base_url_);
    if (!curl) {
        return "cannot create an HTTP client";
    }
    // Credentials travel in headers, never in the URL that servers log.
    HeaderList headers(nullptr, &curl_slist_free_all);
    for (const std::string& line :
         {"X-ClickHouse-User: " + user_, "X-ClickHouse-Key: " + password_}) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return "cannot create an HTTP client";
        }
        // On success the new list contains the old nodes, so the old pointer is released before
        // reset; otherwise reset would free nodes still in use. On failure the old list remains
        // owned and is freed on return.
        headers.release();
        headers.reset(grown);
    }
    // libcurl keeps a pointer to this text and doesn't copy it, so body must live until the
    // transfer ends.
    const std::string body = std::string(sql) + " FORMAT TSVWithNames";
    LineReader reader;
    reader.header = &header;
    reader.row = &row;
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(
        curl.get(), CURLOPT_HEADERFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* target) {
            // "HTTP/1.1 200 OK": the status decides how the body is read.
            std::string_view line(data, size * count);
            auto* r = static_cast<LineReader*>(target);
            if (line.starts_with("HTTP/") && line.size() > 12) {
                // In "HTTP/1.1 200 OK" the code sits at positions 9 to 11. An interim reply such
                // as 100 Continue has its own status line, and the later one overwrites it.
                r->status = std::strtol(std::string(line.substr(9, 3)).c_str(), nullptr, 10);
            }
            return size * count;
        });
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reader);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reader);
    const CURLcode rc = curl_easy_perform(curl.get());
    // Looked at before rc, because stopping in OnData also makes libcurl report a write error,
    // which would hide the server's message.
    if (reader.error) {
        return Trimmed(*reader.error);
    }
    if (rc != CURLE_OK) {
        return curl_easy_strerror(rc);
    }
    if (reader.status != 200) {
        return Trimmed(reader.error_body.empty() ? "HTTP status " + std::to_string(reader.status)
                                                 : reader.error_body);
    }
    // A last line without a newline is still in pending; it may be a row or an error text.
    if (!reader.pending.empty()) {
        reader.Line(reader.pending);
        if (reader.error) {
            return Trimmed(*reader.error);
        }
    }
    if (!reader.header_seen) {
        return "the server sent no result";
    }
    return std::nullopt;
}

// The table is emptied first, and after a failure it may hold the rows read so far. The row is
// copied because the reader reuses its buffer.
std::optional<std::string> ClickHouse::SelectTable(std::string_view sql, Table& table) const {
    table = {};
    return Select(
        sql, [&](const std::vector<std::string>& columns) { table.columns = columns; },
        [&](const Row& row) { table.rows.push_back(row); });
}

}  // namespace digestgen
