// Reading a password from the terminal without echo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace livetap {

// Prints the prompt on the terminal and reads one line without echo;
// nothing when there is no terminal or input ends.
std::optional<std::string> PromptWithoutEcho(std::string_view prompt);

}  // namespace livetap
