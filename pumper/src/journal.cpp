/*
 * Keeps the journal as a text file with a heading line and one tab-separated line per brick. Write
 * passes names and reasons through Escaped, and Read splits the lines and undoes this with
 * Unescaped, so the two must change together. Both work on the public entries map: Read replaces
 * its content with that of the file, and changes to the map reach the disk only through Write.
 * Failures come back as text; nullopt means success.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace pumper {
namespace {

// Read refuses a file whose first line differs, so changing this text makes the journals already
// on disk unreadable.
constexpr std::string_view kFirstLine = "orvane-pumper-journal 1";

// Names may hold any byte but "/" and NUL: tabs, line breaks and backslashes are escaped.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Any other character after a backslash stands for itself, which is how a doubled
        // backslash becomes one again. A single backslash at the very end is kept.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
    // The parts are views into the line and must not outlive it. Empty parts are kept, so a, two
    // tabs and b give "a", "" and "b"; the usually empty reason field depends on this.
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = line.find(separator);
        parts.push_back(line.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        line.remove_prefix(at + 1);
    }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "12x", an empty text and a value too large for the type
    // are refused.
    return ec == std::errc{} && end == text.data() + text.size();
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take fewer bytes than it was offered, so the loop goes on with the rest.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Journal::Journal(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::optional<std::string> Journal::Read() {
    // Cleared first, so entries of an earlier read never survive a failure. After a damaged line
    // the map still holds the entries read before it, so the result must be checked before the map
    // is used.
    entries.clear();
    const auto path = directory_ / kFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return why;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    // An empty file is refused here too, as it has no first line.
    if (!std::getline(lines, line) || line != kFirstLine) {
        return "not a journal of this program";
    }
    // name, size, modified, digest, rows, unreadable reason, then one field per store:
    // "L:" or "R:" and the store's name.
    while (std::getline(lines, line)) {
        // The line is split before anything is unescaped: a tab within a name is still written as
        // \t at this point and cannot be taken for a separator.
        const auto fields = Split(line, '\t');
        JournalEntry entry;
        if (fields.size() < 6 || !ParseNumber(fields[1], entry.size) ||
            !ParseNumber(fields[2], entry.modified) || !ParseNumber(fields[4], entry.rows)) {
            return "damaged line: " + line.substr(0, 200);
        }
        entry.digest = fields[3];
        entry.unreadable = Unescaped(fields[5]);
        for (std::size_t i = 6; i < fields.size(); ++i) {
            const std::string_view mark = fields[i];
            // The shortest valid mark has three characters: the letter, the colon and at least one
            // character of the store's name.
            if (mark.size() < 3 || mark[1] != ':' || (mark[0] != 'L' && mark[0] != 'R')) {
                return "damaged line: " + line.substr(0, 200);
            }
            entry.stores[Unescaped(mark.substr(2))] =
                mark[0] == 'L' ? StoreMark::Loaded : StoreMark::Refused;
        }
        // If a name occurs twice, the later line wins.
        entries[Unescaped(fields[0])] = std::move(entry);
    }
    return std::nullopt;
}

std::optional<std::string> Journal::Write() const {
    const auto path = directory_ / kFileName;
    if (entries.empty()) {
        // Nothing to remember: the spool is left as clean as it was found.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::string(std::strerror(errno));
        }
        return std::nullopt;
    }
    std::string text(kFirstLine);
    text += '\n';
    for (const auto& [name, entry] : entries) {
        // The digest is written without escaping, so it must hold no tab or line break.
        text += Escaped(name) + '\t' + std::to_string(entry.size) + '\t' +
                std::to_string(entry.modified) + '\t' + entry.digest + '\t' +
                std::to_string(entry.rows) + '\t' + Escaped(entry.unreadable);
        for (const auto& [store, mark] : entry.stores) {
            text += mark == StoreMark::Loaded ? "\tL:" : "\tR:";
            text += Escaped(store);
        }
        text += '\n';
    }
    // The temporary file is made in the spool itself, because rename works only within one file
    // system. mkstemp replaces the X's in the string, which then holds the real name.
    std::string temporary = (directory_ / ".pumper-journal.XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    // The content is synced before the rename; otherwise a power cut could leave the journal's
    // name on a file whose data never reached the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // close may overwrite errno, so the reason for a failed write or sync is saved before it.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written && closed ? errno : savedErrno);
        ::unlink(temporary.c_str());
        return why;
    }
    // The rename itself must survive a power cut.
    const int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new journal is already in place under its name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace pumper
