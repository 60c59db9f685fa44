/*
 * Puts a local-time stamp before a message and flushes, so progress shows during long steps.
 */
#include "console.h"

#include <ctime>

namespace digestgen {

void Say(std::ostream& out, std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The stamp takes 20 characters plus the terminator.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S ", &local);
    out << stamp << text << '\n';
    out.flush();
}

}  // namespace digestgen
