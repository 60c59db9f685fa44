/*
 * Picks one section out of INI text and builds such text for a whole-file replacement. Both
 * directions work in memory: reading hands the complete content to the line parser, and writing
 * checks each value before the assembled text goes to ReplaceFile. One set of blanks drives
 * trimming on reading and refusal on writing, so a change to it must suit both.
 */
#include <orvane/ini_file.h>
#include <orvane/replace_file.h>

#include <fstream>
#include <sstream>

namespace orvane {
namespace {

// The carriage return counts as a blank, so trimming also removes what a CRLF line end leaves
// behind.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For "  ab " the first non-blank is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

IniSection ParseIniSection(std::string_view text, std::string_view wanted) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const std::string wanted_lower = Lowered(wanted);
    IniSection result;
    std::string section;
    std::string ignored;               // values of other sections
    std::string* continued = nullptr;  // the value an indented line continues
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        const std::string_view line = text.substr(0, line_end);
        // A last line without a line feed takes the rest of the text, which ends the loop.
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
        const std::string_view content = Trimmed(line);
        if (content.empty()) {
            continued = nullptr;
            continue;
        }
        // Tested before the continuation, so an indented comment is not appended; continued stays
        // set across comment lines.
        if (content.front() == '#' || content.front() == ';') {
            continue;
        }
        // Looks at the untrimmed line because content has lost its indentation. "long = a"
        // followed by "  b" gives "a\nb".
        if (continued != nullptr && (line.front() == ' ' || line.front() == '\t')) {
            continued->append("\n").append(content);
            continue;
        }
        continued = nullptr;
        if (content.front() == '[') {
            if (content.back() != ']') {
                result.malformed = true;
                // Forgetting the section keeps keys below a broken header from landing in the
                // previous one.
                section.clear();
                continue;
            }
            section = Lowered(Trimmed(content.substr(1, content.size() - 2)));
            continue;
        }
        const auto delimiter = content.find_first_of("=:");
        if (delimiter == 0 || delimiter == std::string_view::npos) {
            result.malformed = true;
            continue;
        }
        // A repeated key overwrites its earlier value. Keys of other sections point at ignored, so
        // their indented lines are absorbed there instead of being parsed as keys or reported as
        // malformed.
        continued = section == wanted_lower
                        ? &result.values[Lowered(Trimmed(content.substr(0, delimiter)))]
                        : &ignored;
        *continued = Trimmed(content.substr(delimiter + 1));
    }
    return result;
}

std::optional<IniSection> ReadIniSection(const std::filesystem::path& path,
                                         std::string_view section) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf())) {
        // An empty file reads as nothing at all here, yet is a file.
        if (file && file.peek() == std::char_traits<char>::eof()) {
            return IniSection{};
        }
        return std::nullopt;
    }
    return ParseIniSection(text.view(), section);
}

std::optional<std::string> IniValueProblem(std::string_view value) {
    // Checked first, so a trailing carriage return is reported as a line break although it is also
    // a blank.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return "holds a line break";
    }
    if (!value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                           kBlanks.find(value.back()) != std::string_view::npos)) {
        return "begins or ends with a blank";
    }
    return std::nullopt;
}

std::optional<std::string> WriteIniFile(const std::filesystem::path& path, std::string_view section,
                                        std::span<const IniEntry> entries) {
    std::string text;
    text.append("[").append(section).append("]\n");
    for (const IniEntry& entry : entries) {
        if (const auto problem = IniValueProblem(entry.value)) {
            return "the value of " + std::string(entry.key) + " " + *problem;
        }
        text.append(entry.key).append(" = ").append(entry.value).append("\n");
    }
    text.append("\n");
    return ReplaceFile(path, text, FileAccess::OwnerOnly);
}

}  // namespace orvane
