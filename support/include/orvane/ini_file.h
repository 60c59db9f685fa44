// The INI files of the console programs: one section of "key = value" lines,
// read back exactly as written, replaced atomically and owner-only.
//
// Reading: section names and keys are matched without regard to case; "=" or
// ":" separates key and value; lines starting with "#" or ";" are comments; a
// value is the whole rest of its line, trimmed ("#" and ";" inside it are
// part of it), and lines have no length limit; an indented line continues the
// value before it. Values this reader cannot give back as written (a line
// break, blanks around them) are refused when written.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The keys of one section.
struct IniSection {
    std::map<std::string, std::string, std::less<>> values;  // by lower-case key
    // A line was neither a section header, a comment, a key nor a continuation.
    bool malformed = false;

    // The value of `key` (lower case), or nullptr.
    const std::string* Find(std::string_view key) const;
};

IniSection ParseIniSection(std::string_view text, std::string_view section);

// nullopt when the file cannot be read (a missing file included).
std::optional<IniSection> ReadIniSection(const std::filesystem::path& path,
                                         std::string_view section);

// Why `value` cannot be kept in an INI file so that it reads back unchanged
// ("holds a line break", "begins or ends with a blank"); nullopt if it can.
std::optional<std::string> IniValueProblem(std::string_view value);

struct IniEntry {
    std::string_view key;
    std::string_view value;
};

// Replaces the file with "[section]" and one "key = value" line per entry,
// in order, readable and writable by its owner only. The reason on failure;
// a value with a problem is named by its key (never shown) and nothing is
// written.
std::optional<std::string> WriteIniFile(const std::filesystem::path& path, std::string_view section,
                                        std::span<const IniEntry> entries);

}  // namespace orvane
