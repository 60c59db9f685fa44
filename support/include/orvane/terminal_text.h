// Text from outside (a server's reply, a stored name) on its way to a
// terminal: control characters could retitle, recolour or hide the output,
// so they are shown in a visible escaped form instead.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace orvane {

// A tab becomes a space; every other control character (bytes 0x00-0x1F but
// the line feed, 0x7F, and the UTF-8 forms of U+0080-U+009F) is shown as
// "\x" and two lowercase hex digits: ESC as "\x1b", U+009B as "\x9b".
std::string TerminalSafe(std::string_view text);

// The same as `text` keeps its line feeds or not: for one-line cells the line
// feed is escaped too ("\x0a").
std::string TerminalSafeLine(std::string_view text);

// Whether `text` holds a control character of those above, tab and line
// feed included.
bool HoldsControlCharacters(std::string_view text);

// Puts TerminalSafe between a stream and where it writes, for its lifetime:
// everything the program prints there is made safe, whoever prints it.
class TerminalSafeOutput : private std::streambuf {
  public:
    explicit TerminalSafeOutput(std::ostream& stream);
    TerminalSafeOutput(const TerminalSafeOutput&) = delete;
    TerminalSafeOutput& operator=(const TerminalSafeOutput&) = delete;
    ~TerminalSafeOutput() override;

  private:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;
    void Put(std::string_view bytes);

    std::ostream& stream_;
    std::streambuf* target_;
    std::string safe_;      // reused for each piece
    bool lead_c2_ = false;  // a 0xC2 byte waits for the next one
};

}  // namespace orvane
