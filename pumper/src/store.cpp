#include "store.h"

#include <cstdio>

#include "console.h"

namespace pumper {
namespace {

// A text as a quoted literal of the list: single quotes unless the text holds one and no
// double quote; line breaks and other control characters escaped, so a store's multi-line
// error text stays on the line of the list.
void AppendQuoted(std::string& out, std::string_view text) {
    const bool doubleQuotes =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    const char quote = doubleQuotes ? '"' : '\'';
    out.push_back(quote);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out.append(escaped);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(quote);
}

}  // namespace

std::string DescribeFailure(const Failure& failure) {
    std::string text = "An exception of type " + failure.kind + " occurred. Arguments:\n[";
    for (std::size_t i = 0; i < failure.arguments.size(); ++i) {
        if (i != 0) {
            text += ", ";
        }
        AppendQuoted(text, failure.arguments[i]);
    }
    return text + "]";
}

bool BeginBrick(std::ostream& out, std::string_view processing, std::string_view zeroRecords,
                const std::filesystem::path& brick) {
    Say(out, std::string(processing) + brick.string());
    std::error_code ec;
    if (std::filesystem::file_size(brick, ec) != 0 || ec) {
        return true;
    }
    Say(out, std::string(zeroRecords) + brick.string());
    return false;
}

}  // namespace pumper
