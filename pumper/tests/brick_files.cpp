/*
 * Makes brick files for tests and reads files back. MakeRow fills a row by walking the kind's
 * column layout, BrickText turns rows into CSV text under a header from the same layout, and
 * WriteFile puts the text on disk, where a TempDir can hold it for the length of a test.
 */
#include "brick_files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pumper::testing {

std::vector<std::string> MakeRow(BrickKind kind, int n, const Cells& cells) {
    std::vector<std::string> row;
    for (const Column& column : LayoutOf(kind).columns) {
        const std::string name(column.name);
        // A given cell is used verbatim, even when it is invalid for its column. A name that
        // matches no column is ignored without an error.
        if (const auto it = cells.find(name); it != cells.end()) {
            row.push_back(it->second);
            continue;
        }
        switch (column.kind) {
            case ValueKind::Integer:
                // Runs from 1 to 200 for n of 0 or more, so it fits an 8-bit column and is not
                // zero; n = 200 gives 1 again.
                row.push_back(std::to_string(n % 200 + 1));
                break;
            case ValueKind::Real:
                row.push_back(std::to_string(n % 90) + ".25");
                break;
            case ValueKind::DateTime:
                // Only the seconds vary, padded to two digits: n = 65 gives "07/03/2021 09:05:05".
                row.push_back("07/03/2021 09:05:" + std::string(n % 60 < 10 ? "0" : "") +
                              std::to_string(n % 60));
                break;
            case ValueKind::Text:
                row.push_back(name + "-" + std::to_string(n));
                break;
        }
    }
    return row;
}

namespace {
void AppendCsvLine(std::string& text, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        const std::string& f = fields[i];
        // Quotes only where needed and doubles inner quotes: a"b is written as "a""b".
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            text += f;
            continue;
        }
        text += '"';
        for (const char c : f) {
            text += c;
            if (c == '"') {
                text += '"';
            }
        }
        text += '"';
    }
    text += "\r\n";
}
}  // namespace

std::string BrickText(BrickKind kind, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> header;
    for (const Column& column : LayoutOf(kind).columns) {
        header.emplace_back(column.name);
    }
    std::string text;
    AppendCsvLine(text, header);
    for (const auto& row : rows) {
        AppendCsvLine(text, row);
    }
    return text;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps the line breaks exactly as the test wrote them.
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void Age(const std::filesystem::path& path, std::chrono::seconds age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pumper-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Needs two-digit days and months, as it cuts at fixed positions; the last piece starts with the
// blank before the time. A cell shorter than ten characters throws std::out_of_range.
std::string StoreDate(const std::string& cell) {
    // dd/mm/yyyy hh:mm:ss -> yyyy-mm-dd hh:mm:ss
    return cell.substr(6, 4) + "-" + cell.substr(3, 2) + "-" + cell.substr(0, 2) + cell.substr(10);
}

}  // namespace pumper::testing
