// What the user tools print and ask.
#pragma once

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace userdb {

// Shows `prompt`, reads one line without echo; nullopt at end of input.
using SecretReader = std::function<std::optional<std::string>(std::string_view prompt)>;

struct Console {
    std::istream& in;   // answers to yes/no questions
    std::ostream& out;  // every message and question
    SecretReader read_secret;
};

// Prints the pieces joined by single spaces, then a line break.
void PrintLine(std::ostream& out, std::initializer_list<std::string_view> pieces);

// Asks `question` with "no" as the default answer. nullopt when the input
// ends before a valid answer.
std::optional<bool> AskYesNo(Console& console, std::string_view question);

}  // namespace userdb
