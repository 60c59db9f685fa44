/*
 * Reads a CSV file record by record through one fixed buffer, with a state machine that can pause
 * at the end of the buffer and go on after a refill. Next walks the buffer, calls Fill when it is
 * used up, and gets the string for a field from NewField, which reuses the strings of earlier
 * records. An error is final: once error_ is set, later calls of Next return Error. The next call
 * of Next overwrites the fields of the current record.
 */
#include "csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pumper {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
// A longer field means a broken brick (an unterminated quote); it must not grow without bound.
constexpr std::size_t kFieldLimit = 1024 * 1024;

}  // namespace

// A maxFields of 0 is raised to 1: with no kept field, count_ would stay 0 and a full line would
// look like a blank one.
CsvReader::CsvReader(const std::filesystem::path& path, std::size_t maxFields)
    : buffer_(kBufferSize), maxFields_(std::max<std::size_t>(maxFields, 1)) {
    // O_NOFOLLOW: a link in the spool must not lead the pump to a file elsewhere; O_NONBLOCK:
    // opening a FIFO must not wait for a writer (the check below refuses it).
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status {};
    if (fd_ < 0) {
        error_ = errno == ELOOP ? "a symbolic link, not a regular file" : std::strerror(errno);
    } else if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        error_ = "not a regular file";
        ::close(fd_);
        // Back to -1 so that the destructor does not close the descriptor a second time.
        fd_ = -1;
    }
}

CsvReader::~CsvReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Overwrites the whole buffer, so it may run only when pos_ has reached end_, as Next checks. The
// tap gets the raw bytes here, before they are parsed; it has seen the whole file only once Next
// has returned End.
bool CsvReader::Fill() {
    if (eof_ || fd_ < 0) {
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            if (tap_) {
                tap_(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
            }
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) {
            error_ = std::strerror(errno);
            // Set on a failed read as well, so that no further read is tried.
            eof_ = true;
            return false;
        }
    }
}

std::string& CsvReader::NewField() {
    // Past the limit one string is cleared and used again for each field. With maxFields 2,
    // "a,b,c,d" leaves count_ at 2 and extra_ at 2.
    if (count_ == maxFields_) {
        ++extra_;
        overflow_.clear();
        return overflow_;
    }
    // The vector never shrinks, so count_, not its size, tells how many strings belong to the
    // current record.
    if (count_ == fields_.size()) {
        fields_.emplace_back();
    }
    std::string& field = fields_[count_++];
    field.clear();
    return field;
}

CsvReader::Status CsvReader::Next() {
    if (!error_.empty()) {
        return Status::Error;
    }
    enum class State { FieldStart, Unquoted, Quoted, QuoteSeen };
    State state = State::FieldStart;
    std::string* field = nullptr;
    bool started = false;
    count_ = 0;
    extra_ = 0;

    // The \n of a \r\n may lie in the next buffer, so it is not looked for here. pendingCR_
    // carries the question to the next character, even into the next call of Next, and the pair
    // counts as one line.
    const auto endOfLine = [this](char c) {
        ++line_;
        pendingCR_ = c == '\r';
        return Status::Record;
    };

    for (;;) {
        if (pos_ == end_ && !Fill()) {
            if (!error_.empty()) {
                return Status::Error;
            }
            // The end of the file also ends a record: a last line without a line break is
            // returned, and the call after it finds nothing started and returns End.
            if (!started) {
                return Status::End;
            }
            if (state == State::Quoted) {
                error_ = "unexpected end of data inside a quoted field";
                return Status::Error;
            }
            if (state == State::FieldStart) {
                NewField();  // "a," ends with an empty field
            }
            return Status::Record;
        }
        const char c = buffer_[pos_];
        if (pendingCR_) {
            pendingCR_ = false;
            if (c == '\n') {
                ++pos_;
                continue;
            }
        }
        if (!started) {
            started = true;
            recordLine_ = line_;
        }
        // Outside a field the pointer may refer to a string the vector has since moved.
        if (state != State::FieldStart && field->size() > kFieldLimit) {
            // The size is checked once per step, not per byte, so a field can pass the limit by up
            // to one buffer before it is stopped here.
            error_ = "field larger than field limit (" + std::to_string(kFieldLimit) + ")";
            return Status::Error;
        }
        switch (state) {
            case State::FieldStart:
                // A quote opens a quoted field only as the first character; later in an unquoted
                // field, as in a"b, it is plain text.
                if (c == '"') {
                    ++pos_;
                    field = &NewField();
                    state = State::Quoted;
                    break;
                }
                if (c == ',') {
                    ++pos_;
                    NewField();
                    break;
                }
                if (c == '\n' || c == '\r') {
                    ++pos_;
                    if (count_ > 0) {
                        NewField();  // "a,\n": the last field is empty; a bare line break has none
                    }
                    return endOfLine(c);
                }
                field = &NewField();
                state = State::Unquoted;
                // c has not been consumed, so the Unquoted step takes it as the first character of
                // the field.
                [[fallthrough]];
            case State::Unquoted: {
                const char* begin = buffer_.data() + pos_;
                const char* stop =
                    std::find_if(begin, static_cast<const char*>(buffer_.data() + end_),
                                 [](char d) { return d == ',' || d == '\n' || d == '\r'; });
                field->append(begin, stop);
                pos_ += static_cast<std::size_t>(stop - begin);
                // The buffer ended inside the field: the state stays as it is, and the text after
                // the refill is appended to the same string.
                if (pos_ == end_) {
                    break;
                }
                const char d = buffer_[pos_++];
                if (d == ',') {
                    state = State::FieldStart;
                    break;
                }
                return endOfLine(d);
            }
            case State::Quoted: {
                const char* begin = buffer_.data() + pos_;
                const char* last = buffer_.data() + end_;
                const char* quote = static_cast<const char*>(
                    std::memchr(begin, '"', static_cast<std::size_t>(last - begin)));
                const char* stop = quote != nullptr ? quote : last;
                field->append(begin, stop);
                // Line breaks inside quotes count too, which keeps Line() at the physical line.
                // Only \n is counted, so a quoted \r\n counts once.
                line_ += static_cast<std::size_t>(std::count(begin, stop, '\n'));
                pos_ += static_cast<std::size_t>(stop - begin);
                if (quote != nullptr) {
                    ++pos_;
                    state = State::QuoteSeen;
                }
                break;
            }
            // A quote in a quoted field either closes it or is the first of a doubled pair; the
            // next character, perhaps in the next buffer, decides. "a""b" is read as a"b.
            case State::QuoteSeen:
                ++pos_;
                if (c == '"') {
                    field->push_back('"');
                    state = State::Quoted;
                } else if (c == ',') {
                    state = State::FieldStart;
                } else if (c == '\n' || c == '\r') {
                    return endOfLine(c);
                } else {
                    // Text after the closing quote is kept as it stands.
                    field->push_back(c);
                    state = State::Unquoted;
                }
                break;
        }
    }
}

}  // namespace pumper
