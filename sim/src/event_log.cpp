/*
 * Appends events to a file as escaped, tab-separated lines. Write builds the whole line before it
 * takes the mutex, so threads wait only for the file itself and their lines do not interleave. The
 * flush under the same lock lets a reader see each event at once.
 */
#include "event_log.h"

namespace orvane::sim {

std::string EscapeLogBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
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
                if (b < 0x20 || b >= 0x7f) {
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xf];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Append mode keeps existing lines. A failed open leaves file_ null, and Write then drops events
// without an error.
EventLog::EventLog(const std::string& path) : file_(std::fopen(path.c_str(), "ae")) {}

void EventLog::Write(std::string_view kind, std::string_view bytes) {
    if (!file_) {
        return;
    }
    std::string line(kind);
    line += '\t';
    line += EscapeLogBytes(bytes);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

}  // namespace orvane::sim
