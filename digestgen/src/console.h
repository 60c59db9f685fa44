// Progress lines: each begins with the local time.
#pragma once

#include <ostream>
#include <string_view>

namespace digestgen {

// Writes "%d/%m/%Y %H:%M:%S " + text + "\n" and flushes.
void Say(std::ostream& out, std::string_view text);

}  // namespace digestgen
