/*
 * Finds message boundaries in raw received bytes and splits logins and uploads into their fields.
 * The functions keep no state: LoginLineComplete and CompleteRequestLength look at everything
 * received so far and can be asked again when more arrives. An upload has no end that a prefix can
 * reveal, so SplitUpload needs the whole input and finds the payload by matching the stated size
 * against the bytes that remain.
 */
#include "wire.h"

#include <algorithm>
#include <cctype>

namespace orvane::sim {

namespace {

constexpr std::string_view kUser = "User:";
constexpr std::string_view kAuth = "Auth:";
constexpr std::size_t kDigestLength = 128;

// The cast matters because isxdigit is undefined for negative char values.
bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Tests only the last 133 bytes, "Auth:" plus 128 hex digits, so a name may itself contain
// "Auth:". Any byte after the digest, even a newline, makes the line incomplete.
bool LoginLineComplete(std::string_view received) {
    const std::size_t tail = kAuth.size() + kDigestLength;
    if (received.size() < kUser.size() + tail) {
        return false;
    }
    const auto auth = received.substr(received.size() - tail, kAuth.size());
    const auto digest = received.substr(received.size() - kDigestLength);
    return auth == kAuth && std::all_of(digest.begin(), digest.end(), IsHex);
}

std::optional<LoginLine> ParseLoginLine(std::string_view line) {
    if (!line.starts_with(kUser) || !LoginLineComplete(line)) {
        return std::nullopt;
    }
    const std::size_t tail = kAuth.size() + kDigestLength;
    // The completeness check above keeps this subtraction from wrapping. For "User:bob Auth:" plus
    // the digest, 142 bytes, the name is 142 - 5 - 133 = 4 bytes, "bob " before trimming.
    std::string_view name = line.substr(kUser.size(), line.size() - kUser.size() - tail);
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    return LoginLine{std::string(name), std::string(line.substr(line.size() - kDigestLength))};
}

// Returns the offset just past the first array or object, counted from the start of text and not
// from `from`. Brackets inside strings do not count: {"a":"}"} ends at 9. Nothing is returned
// while the value is still open.
std::optional<std::size_t> JsonValueEnd(std::string_view text, std::size_t from) {
    const auto start = text.find_first_of("[{", from);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> CompleteRequestLength(std::string_view received) {
    if (received.starts_with("UPLOAD ")) {
        return std::nullopt;
    }
    if (received.starts_with("ACTION ")) {
        const auto bar = received.find(" |");
        if (bar == std::string_view::npos) {
            return std::nullopt;
        }
        // The JSON value ends the request, with no newline needed; bytes after it are not counted.
        return JsonValueEnd(received, bar + 2);
    }
    const auto lf = received.find('\n');
    if (lf == std::string_view::npos) {
        return std::nullopt;
    }
    return lf + 1;
}

Upload SplitUpload(std::string_view all) {
    Upload upload;
    // "UPLOAD" SP path SP name SP size payload
    const auto path_start = all.find(' ');
    const auto path_end =
        path_start == std::string_view::npos ? all.npos : all.find(' ', path_start + 1);
    if (path_end == std::string_view::npos) {
        upload.header = std::string(all);
        return upload;
    }
    upload.path = std::string(all.substr(path_start + 1, path_end - path_start - 1));

    // The size is the decimal number after a space whose value is the count of the
    // bytes after it; names normally hold no space, so the leftmost fit wins.
    std::optional<std::size_t> fallback_space;
    for (auto space = all.find(' ', path_end + 1); space != std::string_view::npos;
         space = all.find(' ', space + 1)) {
        std::uint64_t value = 0;
        // Tests after every digit because no separator stands between size and payload: "3123" is
        // size 3 with payload "123", as three bytes follow the first digit. Nineteen digits at
        // most keep the value within 64 bits.
        for (std::size_t i = space + 1; i < all.size() && IsDigit(all[i]) && i - space <= 19; ++i) {
            value = value * 10 + static_cast<std::uint64_t>(all[i] - '0');
            if (value == all.size() - i - 1) {
                upload.name = std::string(all.substr(path_end + 1, space - path_end - 1));
                upload.size = value;
                upload.header = std::string(all.substr(0, i + 1));
                upload.payload = std::string(all.substr(i + 1));
                upload.complete = true;
                return upload;
            }
        }
        // Remembers the first space followed by a digit, in case no number fits exactly.
        if (!fallback_space && space + 1 < all.size() && IsDigit(all[space + 1])) {
            fallback_space = space;
        }
    }
    if (!fallback_space) {
        upload.header = std::string(all);
        return upload;
    }
    // No size matched, as with a truncated upload, so all leading digits are taken as the size:
    // "10abc" gives size 10 and payload "abc". This path does not set complete.
    std::size_t i = *fallback_space + 1;
    while (i < all.size() && IsDigit(all[i]) && i - *fallback_space <= 19) {
        upload.size = upload.size * 10 + static_cast<std::uint64_t>(all[i] - '0');
        ++i;
    }
    upload.name = std::string(all.substr(path_end + 1, *fallback_space - path_end - 1));
    upload.header = std::string(all.substr(0, i));
    upload.payload = std::string(all.substr(i));
    return upload;
}

}  // namespace orvane::sim
