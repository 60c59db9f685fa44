/*
 * Prints a parsed JSON value for reading within a given line width. Each value is first rendered
 * on one line; a container that does not fit is opened up with one member per line, and its
 * members go through the same test at their own column. Object keys come out sorted in both forms.
 * The code works on views into the parsed document, which must outlive the call.
 */
#include <orvanenet/pretty_print.h>

#include <orvanenet/records.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanenet {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::size_t Width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Text in single quotes; quotes, backslashes and control characters are
// escaped so that every value stays on its line.
void AppendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\'';
    for (const char c : text) {
        switch (c) {
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Where char is signed, bytes of a UTF-8 sequence are negative; without the cast
                // they would count as control characters and be escaped.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[static_cast<unsigned char>(c) >> 4];
                    out += kHex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '\'';
}

// A copy of the array handle, so a range loop does not refer into a
// temporary result.
simdjson::dom::array ArrayOf(element value) {
    return value.get_array().value_unsafe();
}

std::vector<std::pair<std::string_view, element>> SortedMembers(simdjson::dom::object object) {
    std::vector<std::pair<std::string_view, element>> members;
    for (const auto [key, value] : object) {
        members.emplace_back(key, value);
    }
    // Keys are compared byte by byte, so capitals come before small letters. The stable sort keeps
    // repeated keys in document order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

void AppendFlat(std::string& out, element value) {
    switch (value.type()) {
        case element_type::STRING:
            AppendQuoted(out, value.get_string().value_unsafe());
            return;
        case element_type::OBJECT: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : SortedMembers(value.get_object().value_unsafe())) {
                out += first ? "" : ", ";
                first = false;
                AppendQuoted(out, key);
                out += ": ";
                AppendFlat(out, member);
            }
            out += '}';
            return;
        }
        case element_type::ARRAY: {
            out += '[';
            bool first = true;
            for (const element item : ArrayOf(value)) {
                out += first ? "" : ", ";
                first = false;
                AppendFlat(out, item);
            }
            out += ']';
            return;
        }
        default:
            // Numbers, booleans and null have no parts to lay out and are left to ShownText.
            out += ShownText(value);
    }
}

// Appends `value` starting at column `column`; `trailing` characters (a
// comma or closing brackets) will follow it on its last line.
void AppendPretty(std::string& out, element value, std::size_t column, std::size_t trailing,
                  std::size_t width) {
    // The flat text is built even if it turns out too long, and again for each nested value, so
    // deep documents are rendered several times over.
    std::string flat;
    AppendFlat(flat, value);
    const bool container =
        value.type() == element_type::OBJECT || value.type() == element_type::ARRAY;
    // Strings and other scalars cannot be broken, so they are written whole even past the width.
    // The trailing characters count because they share the line.
    if (!container || column + Width(flat) + trailing <= width) {
        out += flat;
        return;
    }
    // The indent is one more than the column of the bracket, so later members stand exactly below
    // the first.
    const std::string separator = ",\n" + std::string(column + 1, ' ');
    if (value.type() == element_type::OBJECT) {
        const auto members = SortedMembers(value.get_object().value_unsafe());
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            const bool last = i + 1 == members.size();
            out += i ? separator : "";
            // Taken after the separator, so that the measured part holds only the key and its
            // colon and not the line break.
            const std::size_t key_start = out.size();
            AppendQuoted(out, members[i].first);
            out += ": ";
            // For a container at column 0 and the key ab, the quoted key with colon and space is 6
            // wide, so the value starts at column 0 + 1 + 6 = 7.
            const std::size_t value_column = column + 1 + Width(out.substr(key_start));
            // The last member must leave room for the closing bracket and for all that follows the
            // container; the others are followed only by a comma.
            AppendPretty(out, members[i].second, value_column, last ? trailing + 1 : 1, width);
        }
        out += '}';
        return;
    }
    // The items are collected first so that the last one can be told by its index and given the
    // larger trailing count.
    std::vector<element> items;
    for (const element item : ArrayOf(value)) {
        items.push_back(item);
    }
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool last = i + 1 == items.size();
        out += i ? separator : "";
        AppendPretty(out, items[i], column + 1, last ? trailing + 1 : 1, width);
    }
    out += ']';
}

}  // namespace

// Starts at the left edge with nothing to follow, and adds no line break at the end.
std::string PrettyPrint(element value, std::size_t width) {
    std::string out;
    AppendPretty(out, value, 0, 0, width);
    return out;
}

}  // namespace orvanenet
