/*
 * Writes the pump's message lines to the stream the caller passes, formats elapsed times, and
 * deletes a brick with its companion file. Say puts TimeStamp before the text, and RemoveBrick
 * reports through Say. Both line writers flush, so a line shows at once even on a buffered stream.
 */
#include "console.h"

#include <charconv>
#include <ctime>
#include <system_error>

namespace pumper {

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S ", &local);
    return std::string(text, n);
}

void Say(std::ostream& out, std::string_view text) {
    out << TimeStamp() << text << '\n' << std::flush;
}

void SayPlain(std::ostream& out, std::string_view text) {
    out << text << '\n' << std::flush;
}

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char text[32];
    // to_chars writes no terminating NUL, so the string is cut at written.ptr; 1500 ms gives
    // "1.5".
    const auto written = std::to_chars(std::begin(text), std::end(text), seconds);
    return std::string(text, written.ptr);
}

void RemoveBrick(std::ostream& out, const std::filesystem::path& brick) {
    std::error_code ec;
    // remove returns false without an error for a file that is already gone, so that case is
    // reported as not removed too.
    if (std::filesystem::remove(brick, ec) && !ec) {
        Say(out, "Removed file: " + brick.string());
    } else {
        Say(out, "Cannot remove file: " + brick.string());
    }
    const std::filesystem::path companion = brick.string() + ".sha256";
    if (!std::filesystem::exists(companion, ec)) {
        return;
    }
    if (std::filesystem::remove(companion, ec) && !ec) {
        Say(out, "Removed file: " + companion.string());
    } else {
        Say(out, "Cannot remove file: " + companion.string());
    }
}

}  // namespace pumper
