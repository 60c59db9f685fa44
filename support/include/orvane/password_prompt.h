// Asking for a password without echo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Shows `prompt` and reads one line with echo off. On the controlling
// terminal when there is one; otherwise (scripts, services) the line comes
// from standard input and the prompt goes to standard error, where it cannot
// mix with a program's output. Ctrl-C ends the read, not the process, so the
// terminal always gets its echo back. nullopt when the read is interrupted or
// fails, or the input ends before any character. A trailing carriage return
// is dropped.
std::optional<std::string> ReadPasswordWithoutEcho(std::string_view prompt);

}  // namespace orvane
