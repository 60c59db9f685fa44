// What the server reads off the wire, as pure functions over the bytes received so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::sim {

struct LoginLine {
    std::string user;    // without the padding spaces
    std::string digest;  // 128 hexadecimal digits as sent
};

// The login line is complete once the bytes end with "Auth:" and 128 hexadecimal digits
// (the client sends it in one write without a terminator; a long name shifts everything).
bool LoginLineComplete(std::string_view received);
std::optional<LoginLine> ParseLoginLine(std::string_view line);

// Length of the first complete request in `received`, or nothing while more bytes are
// needed. GET/SILENCE/ALERT lines end with "\n"; "ACTION /path |<json>" ends where its
// JSON payload closes. UPLOAD requests end only when the client half-closes.
std::optional<std::size_t> CompleteRequestLength(std::string_view received);

// End of the first JSON value that starts at or after `from`, when all of it is there.
std::optional<std::size_t> JsonValueEnd(std::string_view text, std::size_t from);

struct Upload {
    std::string header;  // "UPLOAD /file NAME SIZE"
    std::string path;    // "/file" or "/buffer"
    std::string name;
    std::uint64_t size = 0;
    std::string payload;
    bool complete = false;  // the payload holds exactly `size` bytes
};

// Splits everything an upload sent (header immediately followed by the payload, no
// separator) at the size field whose value equals the number of bytes after it. When
// no split fits (the client stopped early) the first digits after the name are the size.
Upload SplitUpload(std::string_view all);

}  // namespace orvane::sim
