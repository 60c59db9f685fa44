/*
 * Rewrites control characters as visible escapes, for a whole string or for a stream while a guard
 * object lives. Both ways go through AppendSafe, which copies unchanged runs and handles the bytes
 * between them. A two-byte control can be cut between two pieces, so a trailing 0xC2 is held back
 * in a flag: for a whole string it is appended at the end, while the guard keeps it until more
 * bytes arrive or it is destroyed.
 */
#include <orvane/terminal_text.h>

#include <array>

namespace orvane {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// Takes an unsigned char because a byte such as 0xC3 in a signed char is negative and would count
// as below 0x20.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Bytes that may need a change: controls and the lead byte of U+0080-U+00BF.
bool MayNeedChange(unsigned char c) {
    return IsControl(c) || c == 0xc2;
}

// For 0x1B the high half gives "1" and the low half "b", so "\x1b" is appended.
void AppendEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

// Appends the safe form of `text`; `lead_c2` carries a 0xC2 byte that ended
// the previous piece.
void AppendSafe(std::string& out, std::string_view text, bool keep_line_feeds, bool& lead_c2) {
    std::size_t i = 0;
    if (lead_c2 && !text.empty()) {
        const auto next = static_cast<unsigned char>(text[0]);
        if (next >= 0x80 && next <= 0x9f) {
            AppendEscape(out, next);
            i = 1;
        } else {
            // The held byte did not start a control. The new byte is left to the loop, as it may
            // need escaping itself.
            out += '\xc2';
        }
        lead_c2 = false;
    }
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && !MayNeedChange(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        if (run == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        if (c == 0xc2) {
            if (i == text.size()) {
                lead_c2 = true;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i]);
            // C2 9B becomes "\x9b" and both bytes are consumed. For C2 A0 only the C2 is written
            // here, and A0 is copied with the next run.
            if (next >= 0x80 && next <= 0x9f) {
                AppendEscape(out, next);
                ++i;
            } else {
                out += '\xc2';
            }
        } else if (c == '\t') {
            out += ' ';
        } else if (c == '\n' && keep_line_feeds) {
            out += '\n';
        } else {
            AppendEscape(out, c);
        }
    }
}

std::string Safe(std::string_view text, bool keep_line_feeds) {
    std::string out;
    out.reserve(text.size());
    bool lead_c2 = false;
    AppendSafe(out, text, keep_line_feeds, lead_c2);
    if (lead_c2) {
        out += '\xc2';
    }
    return out;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
    return Safe(text, true);
}

std::string TerminalSafeLine(std::string_view text) {
    return Safe(text, false);
}

bool HoldsControlCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsControl(c) ||
            (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f)) {
            return true;
        }
    }
    return false;
}

// rdbuf installs this object and returns the buffer it replaces. The stream and that buffer must
// outlive the guard.
TerminalSafeOutput::TerminalSafeOutput(std::ostream& stream)
    : stream_(stream), target_(stream.rdbuf(this)) {}

TerminalSafeOutput::~TerminalSafeOutput() {
    // No byte can follow any more, so the held one goes out unchanged before the old buffer is
    // synced and put back.
    if (lead_c2_) {
        target_->sputc('\xc2');
    }
    target_->pubsync();
    stream_.rdbuf(target_);
}

void TerminalSafeOutput::Put(std::string_view bytes) {
    safe_.clear();
    AppendSafe(safe_, bytes, true, lead_c2_);
    target_->sputn(safe_.data(), static_cast<std::streamsize>(safe_.size()));
}

// No put area is ever set, so single characters written to the buffer arrive here. An end-of-file
// argument writes nothing, and not_eof turns it into a success value.
TerminalSafeOutput::int_type TerminalSafeOutput::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char byte = traits_type::to_char_type(c);
        Put(std::string_view(&byte, 1));
    }
    return traits_type::not_eof(c);
}

std::streamsize TerminalSafeOutput::xsputn(const char* data, std::streamsize size) {
    Put(std::string_view(data, static_cast<std::size_t>(size)));
    return size;
}

int TerminalSafeOutput::sync() {
    return target_->pubsync();
}

}  // namespace orvane
