/*
 * Makes CSV text from records in two stages. Building a writer resolves the table's columns once
 * into positions in a list of distinct field names; for each record the writer then looks those
 * names up in one call and builds the cells by position. CsvFile runs one writer over a whole list
 * and gives up at the first record that yields an error. The looked-up values stay in the writer
 * and are overwritten by the next row, so two threads must not add rows through one writer at the
 * same time.
 */
#include "csv_export.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace orcli {
namespace {

using orvanenet::Record;
using orvanenet::RecordError;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The position of `name` in `names`, appended when new.
std::size_t FieldIndex(std::vector<std::string_view>& names, std::string_view name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        return static_cast<std::size_t>(found - names.begin());
    }
    names.push_back(name);
    return names.size() - 1;
}

// `first` and `second` run parallel to the table's columns and index `names`; kNone marks a column
// without such a field. The names are views of the table's own text.
struct FieldPlan {
    std::vector<std::string_view> names;
    std::vector<std::size_t> first, second;
    std::size_t skip = kNone;
};

FieldPlan PlanFields(const CsvTable& table) {
    FieldPlan plan;
    for (const CsvColumn& column : table.columns) {
        // A Literal's `field` is output text, so it is never looked up. Joined(net, mask) followed
        // by Text(net) gives names {net, mask}, first {0, 0} and second {1, kNone}.
        const bool reads_field = column.kind != CellKind::Literal;
        plan.first.push_back(reads_field ? FieldIndex(plan.names, column.field) : kNone);
        // For TextOr, `second` is the fallback text rather than a field name, so it gets no
        // position.
        plan.second.push_back(
            column.kind == CellKind::Joined ? FieldIndex(plan.names, column.second) : kNone);
    }
    if (!table.skip_when_zero.empty()) {
        plan.skip = FieldIndex(plan.names, table.skip_when_zero);
    }
    return plan;
}

void AppendNumber(std::string& out, std::int64_t number) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    out.append(digits.data(), end);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Each pass copies up to and including a quote, then adds another: a"b becomes "a""b", and
    // empty text becomes "".
    for (std::size_t at = 0;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, quote + 1 - at));
        out += '"';
        at = quote + 1;
    }
    out += '"';
}

// The table is copied, but its columns and strings are only views: what they point to must outlive
// the writer.
CsvWriter::CsvWriter(const CsvTable& table)
    : table_(table), lookup_(std::span<const std::string_view>{}) {
    FieldPlan plan = PlanFields(table);
    first_ = std::move(plan.first);
    second_ = std::move(plan.second);
    skip_ = plan.skip;
    lookup_ = orvanenet::FieldLookup(plan.names);
}

void CsvWriter::EndLine(std::string& out) const {
    out += table_.line_end == LineEnd::CRLF ? "\r\n" : "\n";
}

void CsvWriter::AppendHeader(std::string& out) const {
    if (!table_.header_row) {
        return;
    }
    for (std::size_t c = 0; c < table_.columns.size(); ++c) {
        if (c > 0) {
            out += ',';
        }
        AppendQuoted(out, table_.columns[c].header);
    }
    EndLine(out);
}

std::optional<RecordError> CsvWriter::AppendRow(const Record& record, std::string& out) {
    lookup_.Find(record, values_);
    const auto whole = [&](std::size_t index) -> orvanenet::Expected<std::int64_t> {
        const auto& value = values_[index];
        if (!value) {
            return record.Missing(lookup_.Name(index));
        }
        if (const auto number = orvanenet::WholeNumber(*value)) {
            return *number;
        }
        return record.NotWhole(lookup_.Name(index));
    };
    // A skipped record returns no error, just like a written one; a missing or non-whole skip
    // field is an error.
    if (skip_ != kNone) {
        const auto number = whole(skip_);
        if (!number) {
            return number.error();
        }
        if (*number == 0) {
            return std::nullopt;
        }
    }

    // Built aside, so a record that cannot be read leaves no half row.
    std::string row;
    for (std::size_t c = 0; c < table_.columns.size(); ++c) {
        const CsvColumn& column = table_.columns[c];
        if (c > 0) {
            row += ',';
        }
        if (column.kind == CellKind::Literal) {
            AppendQuoted(row, column.field);
            continue;
        }
        if (column.kind == CellKind::Whole) {
            const auto number = whole(first_[c]);
            if (!number) {
                return number.error();
            }
            row += '"';
            AppendNumber(row, *number);
            row += '"';
            continue;
        }
        const auto& value = values_[first_[c]];
        if (!value) {
            return record.Missing(column.field);
        }
        // Null counts as empty text, so TextOr replaces it too, while an absent field has already
        // failed above.
        std::string text = value->is_null() ? std::string() : orvanenet::ShownText(*value);
        if (column.kind == CellKind::TextOr && text.empty()) {
            text = column.second;
        } else if (column.kind == CellKind::Joined) {
            const auto number = whole(second_[c]);
            if (!number) {
                return number.error();
            }
            text += '/';
            AppendNumber(text, *number);
        }
        AppendQuoted(row, text);
    }
    out += row;
    EndLine(out);
    return std::nullopt;
}

orvanenet::Expected<std::string> CsvFile(const orvanenet::RecordList& records,
                                         const CsvTable& table) {
    CsvWriter writer(table);
    std::string text;
    writer.AppendHeader(text);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (!record) {
            return record.error();
        }
        // A returned value here means failure; the rows gathered so far are dropped with it.
        if (auto error = writer.AppendRow(*record, text)) {
            return *std::move(error);
        }
    }
    return text;
}

}  // namespace orcli
