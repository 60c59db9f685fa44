// The pump's message lines on standard output.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace pumper {

// The local time as "%d/%m/%Y %H:%M:%S " that begins most lines.
std::string TimeStamp();

// One line beginning with the local time; pieces are written as given.
void Say(std::ostream& out, std::string_view text);
// One line without the time.
void SayPlain(std::ostream& out, std::string_view text);

// Seconds as the shortest decimal that reads back the same.
std::string Seconds(std::chrono::steady_clock::duration elapsed);

// Removes the brick and its ".sha256" companion, one message for each file removed or not.
void RemoveBrick(std::ostream& out, const std::filesystem::path& brick);

}  // namespace pumper
