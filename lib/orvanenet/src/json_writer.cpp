#include <orvanenet/json_writer.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvanenet::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII other than '"' and '\\': written as it is.
constexpr auto kPlain = [] {
    // Bytes from 0x7F up stay false, so DEL and UTF-8 sequences end a plain run and reach the
    // escaping code.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

template <typename Number>
void AppendNumber(std::string& out, Number number) {
    // The longest 64-bit integers, signed or unsigned, take 20 characters, so to_chars cannot run
    // out of room and its error code is not needed.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// Writes exactly four hex digits and drops higher bits, so a code point above 0xFFFF must be split
// before it gets here.
void AppendU16(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendU16(out, 0xD800 + (cp >> 10));
        AppendU16(out, 0xDC00 + (cp & 0x3FF));
    } else {
        AppendU16(out, cp);
    }
}

void WriteDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        // JSON has no form for these; the writers of this system emit the
        // tokens that their readers accept.
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
        return;
    }
    char buf[64];
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double, which fits easily in the buffer.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    // Keep a real number recognisable as one: 2.0 stays "2.0".
    if (text.find_first_of(".eEn") == std::string_view::npos) {
        // Text with an exponent, such as "1e+22", already reads as a real number and is left
        // alone.
        out += ".0";
    }
}

// Visitor for the variant inside Value, with one overload for each kind it can hold. It keeps a
// reference to the caller's string, so nested values are appended in place without temporary
// strings.
struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(std::uint64_t u) const { out += std::to_string(u); }
    void operator()(double d) const { WriteDouble(out, d); }
    void operator()(const std::string& s) const { WriteString(out, s); }
    void operator()(const Array& a) const {
        out += '[';
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            Write(out, a[i]);
        }
        out += ']';
    }
    // Members are written in their stored order, and a repeated key is written again each time.
    void operator()(const Object& o) const {
        out += '{';
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            WriteString(out, o[i].first);
            out += ": ";
            Write(out, o[i].second);
        }
        out += '}';
    }
};

}  // namespace

void WriteString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // Most text needs no escape: copy such runs whole.
        std::size_t run = i;
        while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) {
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            // The run may have reached the end of the text; without this exit the code below would
            // read past it.
            if (i == s.size()) {
                break;
            }
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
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
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    AppendU16(out, c);  // the other control characters and DEL
            }
            ++i;
            continue;
        }
        const std::size_t len = (c & 0xE0) == 0xC0   ? 2
                                : (c & 0xF0) == 0xE0 ? 3
                                : (c & 0xF8) == 0xF0 ? 4
                                                     : 1;
        std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // The length is checked before the loop reads any further byte, so a sequence cut off at
        // the end of the text is treated as invalid.
        bool valid = len > 1 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            AppendU16(out, c);  // the byte as the Latin-1 character of that code
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    out += '"';
}

// std::visit picks the Writer overload for the kind held; arrays and objects call back into this
// function, so the call depth follows the nesting.
void Write(std::string& out, const Value& value) {
    std::visit(Writer{out}, value.storage());
}

std::string Serialize(const Value& value) {
    std::string out;
    Write(out, value);
    return out;
}

// The type is tested first, which is what permits the unchecked value_unsafe reads in the scalar
// cases. Text is appended to what out already holds.
void Write(std::string& out, simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
        case element_type::ARRAY: {
            out += '[';
            bool first = true;
            simdjson::dom::array array;
            if (element.get_array().get(array) != simdjson::SUCCESS) {
                break;
            }
            for (simdjson::dom::element child : array) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                Write(out, child);
            }
            out += ']';
            break;
        }
        case element_type::OBJECT: {
            out += '{';
            bool first = true;
            simdjson::dom::object object;
            if (element.get_object().get(object) != simdjson::SUCCESS) {
                break;
            }
            for (auto field : object) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                WriteString(out, field.key);
                out += ": ";
                Write(out, field.value);
            }
            out += '}';
            break;
        }
        case element_type::INT64:
            AppendNumber(out, element.get_int64().value_unsafe());
            break;
        // simdjson reports an integer as UINT64 only when it is too large for int64, so both cases
        // are needed to keep the full range.
        case element_type::UINT64:
            AppendNumber(out, element.get_uint64().value_unsafe());
            break;
        case element_type::DOUBLE:
            WriteDouble(out, element.get_double().value_unsafe());
            break;
        case element_type::STRING:
            WriteString(out, element.get_string().value_unsafe());
            break;
        case element_type::BOOL:
            out += element.get_bool().value_unsafe() ? "true" : "false";
            break;
        case element_type::NULL_VALUE:
            out += "null";
            break;
    }
}

std::string Serialize(simdjson::dom::element element) {
    std::string out;
    Write(out, element);
    return out;
}

}  // namespace orvanenet::json
