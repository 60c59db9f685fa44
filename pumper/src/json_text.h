// JSON text as the stores' consumers expect it: ASCII only (every other character as a \u
// escape), objects in insertion order, optionally indented.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pumper {

// Appends the text as a JSON string literal. False when the text is not valid UTF-8.
bool AppendJsonString(std::string& out, std::string_view text);

// An object of objects of texts, keyed in first-insertion order; a later entry with the same key
// replaces the earlier one's value in its place.
class KeyedRows {
  public:
    using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;
    void Put(std::string key, Fields fields);
    bool Empty() const { return entries_.empty(); }
    // Rendered with the given indentation per level ("{}" when empty). False on invalid UTF-8.
    bool Render(std::string& out, int indent) const;

  private:
    std::vector<std::pair<std::string, Fields>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pumper
