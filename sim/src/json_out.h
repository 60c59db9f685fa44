// A streaming JSON writer for replies: ", " and ": " separators, output handed to a sink
// in pieces so replies of hundreds of megabytes never sit in memory whole.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sim {

// Each key and value goes through Separate, which decides whether a comma is due, then lands in
// buffer_. Values and closing brackets end in Flushed, which hands the buffer to the sink once it
// reaches flush_at_. Callers must put a Key before each value inside an object, balance every
// Begin with its End, and call Finish last, because nothing else sends the tail that stays below
// the threshold.
class JsonOut {
  public:
    using Sink = std::function<bool(std::string_view)>;

    explicit JsonOut(Sink sink, std::size_t flush_at = 256 * 1024)
        : sink_(std::move(sink)), flush_at_(flush_at) {
        // The size check comes after an append, so the buffer overshoots flush_at; the slack lets
        // short pieces do that without a reallocation.
        buffer_.reserve(flush_at + 4096);
    }
    // A copy would hold the same pending bytes, and both writers would send them.
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    JsonOut& BeginArray() { return Open('['); }
    JsonOut& EndArray() { return Close(']'); }
    JsonOut& BeginObject() { return Open('{'); }
    JsonOut& EndObject() { return Close('}'); }

    // A member name made of up to three pieces ("traffic" + "WEB"), without building a string.
    // Names are the server's own identifiers, which never need escaping.
    JsonOut& Key(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        Separate();
        buffer_ += '"';
        buffer_.append(a);
        buffer_.append(b);
        buffer_.append(c);
        buffer_ += "\": ";
        // Tells the next Separate call that this value belongs to the name, so no comma lands
        // between them.
        after_key_ = true;
        return *this;
    }
    JsonOut& String(std::string_view text) {
        Separate();
        buffer_ += '"';
        Escape(text);
        buffer_ += '"';
        return Flushed();
    }
    JsonOut& Number(std::uint64_t value) { return Digits(value); }
    JsonOut& Number(std::int64_t value) { return Digits(value); }
    JsonOut& Number(int value) { return Digits(static_cast<std::int64_t>(value)); }
    JsonOut& Number(double value) {
        Separate();
        char text[32];
        auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, end);
        return Flushed();
    }
    // A whole number sent as decimal text, as the server sometimes does.
    JsonOut& NumberAsText(std::uint64_t value) {
        Separate();
        buffer_ += '"';
        // The largest 64-bit value has 20 digits, so the conversion always fits.
        char text[24];
        auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, end);
        buffer_ += '"';
        return Flushed();
    }
    JsonOut& Bool(bool value) {
        Separate();
        buffer_ += value ? "true" : "false";
        return Flushed();
    }
    JsonOut& Null() {
        Separate();
        buffer_ += "null";
        return Flushed();
    }

    // Member helpers.
    JsonOut& Text(std::string_view key, std::string_view value) { return Key(key).String(value); }
    JsonOut& Num(std::string_view key, std::uint64_t value) { return Key(key).Number(value); }

    // Returns false if the sink refused a piece at any point, not just the last one.
    bool Finish() {
        FlushNow();
        return ok_;
    }
    // Counts bytes produced, including those dropped after the sink has failed.
    std::uint64_t bytes() const { return flushed_ + buffer_.size(); }
    bool ok() const { return ok_; }

  private:
    JsonOut& Open(char bracket) {
        Separate();
        buffer_ += bracket;
        // The new level starts as "first", so its opening element gets no comma.
        first_.push_back(true);
        return *this;
    }
    JsonOut& Close(char bracket) {
        buffer_ += bracket;
        // Needs a matching Open. The enclosing level was already marked as non-empty when this
        // bracket opened, so the next sibling gets its comma.
        first_.pop_back();
        return Flushed();
    }
    // For {"a": 1, "b": 2}, Key a finds the level empty and writes nothing, the value 1 just
    // clears after_key_, and Key b writes ", ". Outside any bracket first_ is empty and no comma
    // is written.
    void Separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) {
                buffer_ += ", ";
            }
            first_.back() = false;
        }
    }
    template <typename T>
    JsonOut& Digits(T value) {
        Separate();
        char text[24];
        auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        buffer_.append(text, end);
        return Flushed();
    }
    void Escape(std::string_view text) {
        // Most texts need no escape: one append instead of a byte at a time.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
            // negative and count as control characters.
            return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
        });
        if (plain) {
            buffer_.append(text);
            return;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                buffer_ += '\\';
                buffer_ += c;
            } else if (b < 0x20) {
                buffer_ += "\\u00";
                buffer_ += kHex[b >> 4];
                buffer_ += kHex[b & 0xf];
            } else {
                buffer_ += c;  // UTF-8 goes out as it is
            }
        }
    }
    JsonOut& Flushed() {
        if (buffer_.size() >= flush_at_) {
            FlushNow();
        }
        return *this;
    }
    void FlushNow() {
        // After a refusal the sink is not called again, but the buffer is still cleared, so memory
        // stays bounded while the caller finishes its reply.
        if (!buffer_.empty() && ok_) {
            ok_ = sink_(buffer_);
        }
        flushed_ += buffer_.size();
        buffer_.clear();
    }

    Sink sink_;
    std::size_t flush_at_;
    std::string buffer_;
    // One entry per open bracket, true until that level has its first element.
    std::vector<bool> first_;
    bool after_key_ = false;
    bool ok_ = true;
    std::uint64_t flushed_ = 0;
};

}  // namespace orvane::sim
