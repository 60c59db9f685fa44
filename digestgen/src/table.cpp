/*
 * Finds columns by name and writes tables and whole texts to disk. WriteCsv drives a CsvWriter:
 * the constructor opens and truncates the file, WriteRow appends the header and then each data
 * row, and Close flushes. A write that fails in between only marks the stream, so Close has to be
 * called for the caller to learn of it.
 */
#include "table.h"

#include <stdexcept>

namespace digestgen {

std::size_t Table::ColumnIndex(std::string_view name) const {
    std::size_t i = 0;
    while (i < columns.size() && columns[i] != name) {
        ++i;
    }
    return i;
}

CsvWriter::CsvWriter(const std::filesystem::path& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void CsvWriter::WriteRow(std::span<const std::string> fields) {
    line_.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            line_ += ',';
        }
        const std::string& field = fields[i];
        // The field `say "hi"` becomes `"say ""hi"""`, while `plain` is copied unchanged.
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line_ += field;
            continue;
        }
        line_ += '"';
        for (const char c : field) {
            line_ += c;
            if (c == '"') {
                line_ += '"';
            }
        }
        line_ += '"';
    }
    line_ += '\n';
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void CsvWriter::Close() {
    // Closing flushes what is still buffered, and earlier errors stay set in the stream, so the
    // one check below covers every row.
    out_.close();
    if (!out_) {
        throw std::runtime_error("cannot write " + path_.string());
    }
}

void WriteCsv(const std::filesystem::path& path, const Table& table) {
    CsvWriter csv(path);
    csv.WriteRow(table.columns);
    for (const Row& row : table.rows) {
        csv.WriteRow(row);
    }
    csv.Close();
}

void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace digestgen
