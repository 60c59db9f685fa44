// The login line every session and stream sends first.
#pragma once

#include <string>
#include <string_view>

namespace orvanenet {

// Lowercase hex SHA-512 of the UTF-8 bytes of `password` (128 characters).
std::string PasswordDigest(std::string_view password);
// "User:" + name padded to 32 + "Auth:" + digest, as ISO-8859-1 bytes.
std::string LoginLine(std::string_view user, std::string_view password);
std::string LoginLineFromDigest(std::string_view user, std::string_view digest);

}  // namespace orvanenet
