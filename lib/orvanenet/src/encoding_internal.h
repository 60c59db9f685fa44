// Helpers the text and reply code share inside the library.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvanenet::detail {

// Number of bytes above 0x7F.
std::size_t CountHighBytes(std::string_view s);
// Asks for huge pages on the whole 2 MiB pages of a large fresh area.
void AdviseHugePages(const void* start, std::size_t length);

}  // namespace orvanenet::detail
