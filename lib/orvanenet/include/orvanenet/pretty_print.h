// The console form of a single record: keys sorted, text in single quotes,
// numbers bare, on one line when it fits the width, else one entry per line.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>

namespace orvanenet {

// {'a': 1, 'b': 'x'}; nested objects and arrays in the same form. Lines
// after the first are indented to stand under the first entry. No final
// line feed.
std::string PrettyPrint(simdjson::dom::element value, std::size_t width = 80);

}  // namespace orvanenet
