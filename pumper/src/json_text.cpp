/*
 * Builds JSON text in pure ASCII. AppendJsonString quotes one text, reading its UTF-8 through
 * DecodeUtf8, and KeyedRows collects rows that Render writes with the same function. Both append
 * to the caller's string, so after a false result it holds a half-written text and must be
 * discarded.
 */
#include "json_text.h"

#include <cstdio>

namespace pumper {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u%04x", unit & 0xFFFF);
    out += text;
}

// Decodes one UTF-8 sequence at text[i]; the code point, or nothing when it is malformed.
std::optional<unsigned> DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    std::size_t length = 0;
    unsigned point = 0;
    // The smallest code point that needs this length. A smaller value is an overlong form, such as
    // C0 80 for zero, and is refused below.
    unsigned minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // The text ends in the middle of the sequence.
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each following byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // Surrogates are not valid in UTF-8, and Unicode ends at 0x10FFFF. i moves only on success, so
    // after a refusal it still points at the lead byte.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return point;
}

void Newline(std::string& out, int indent, int level) {
    // With an indent of 0 nothing is added and the whole object stays on one line.
    if (indent > 0) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    }
}

}  // namespace

bool AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // The continue statements go on with the for loop, so only characters without a short
        // escape reach the decoder.
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            default:
                break;
        }
        const auto point = DecodeUtf8(text, i);
        if (!point) {
            return false;
        }
        if (*point < 0x20) {
            AppendUnicodeEscape(out, *point);
        } else if (*point < 0x80) {
            out += static_cast<char>(*point);
        } else if (*point < 0x10000) {
            AppendUnicodeEscape(out, *point);
        } else {
            const unsigned v = *point - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (v >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
    return true;
}

void KeyedRows::Put(std::string key, Fields fields) {
    // index_ maps a key to its position in entries_. Entries are never removed or reordered, so
    // the positions stay right.
    if (const auto it = index_.find(key); it != index_.end()) {
        entries_[it->second].second = std::move(fields);
        return;
    }
    // The size before the append is the new entry's position. The key is copied here before the
    // next line moves it away; in the other order the index would get a moved-from key.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(fields));
}

bool KeyedRows::Render(std::string& out, int indent) const {
    // With indentation a line break follows the comma, so the blank is left out.
    const std::string_view separator = indent > 0 ? "," : ", ";
    if (entries_.empty()) {
        out += "{}";
        return true;
    }
    out += '{';
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        if (e != 0) {
            out += separator;
        }
        Newline(out, indent, 1);
        if (!AppendJsonString(out, entries_[e].first)) {
            return false;
        }
        out += ": ";
        const Fields& fields = entries_[e].second;
        if (fields.empty()) {
            out += "{}";
            continue;
        }
        out += '{';
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f != 0) {
                out += separator;
            }
            Newline(out, indent, 2);
            if (!AppendJsonString(out, fields[f].first)) {
                return false;
            }
            out += ": ";
            // A missing value becomes null, which keeps it apart from an empty text, written as
            // "".
            if (!fields[f].second) {
                out += "null";
            } else if (!AppendJsonString(out, *fields[f].second)) {
                return false;
            }
        }
        Newline(out, indent, 1);
        out += '}';
    }
    Newline(out, indent, 0);
    out += '}';
    return true;
}

}  // namespace pumper
