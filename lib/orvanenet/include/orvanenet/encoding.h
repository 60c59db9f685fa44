// Text encodings of the protocol: the server's bytes are ISO-8859-1, one
// byte per character; the programs work in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orvanenet {

// Appends the UTF-8 form of ISO-8859-1 bytes to `out`.
void Latin1ToUtf8(std::string_view latin1, std::string& out);
// UTF-8 text to one byte per character; characters above U+00FF become '?'.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace orvanenet
