// The system's JSON form: compact, ", " between members and elements, ": "
// after names, every character outside ASCII as a \u escape, no line feed.
// Used for configuration payloads, snapshot members and store documents.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvanenet::json {

class Value;
using Array = std::vector<Value>;
// Members keep the order they were given in.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
  public:
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                                 std::string, Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned u) : v_(std::uint64_t{u}) {}
    Value(unsigned long u) : v_(std::uint64_t{u}) {}
    Value(unsigned long long u) : v_(std::uint64_t{u}) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    const Storage& storage() const { return v_; }
    bool IsArray() const { return std::holds_alternative<Array>(v_); }
    bool IsObject() const { return std::holds_alternative<Object>(v_); }

  private:
    Storage v_;
};

// Text is UTF-8; characters outside ASCII become \uXXXX (surrogate pairs
// above U+FFFF). Invalid UTF-8 bytes are written as the Latin-1 character
// of the same code.
void WriteString(std::string& out, std::string_view utf8);
void Write(std::string& out, const Value& value);
std::string Serialize(const Value& value);

// A parsed document in the same form (re-serialising server replies).
void Write(std::string& out, simdjson::dom::element element);
std::string Serialize(simdjson::dom::element element);

}  // namespace orvanenet::json
