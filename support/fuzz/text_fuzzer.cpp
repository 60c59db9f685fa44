// Arbitrary bytes as an INI file and as text on its way to a terminal.
#include <orvane/ini_file.h>
#include <orvane/terminal_text.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const orvane::IniSection section = orvane::ParseIniSection(text, "main");
    for (const auto& [key, value] : section.values) {
        // Keys are lower case and trimmed, values trimmed.
        if (key.empty() || key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos ||
            (!value.empty() && (value.front() == ' ' || value.back() == ' '))) {
            __builtin_trap();
        }
    }
    const std::string safe = orvane::TerminalSafeLine(text);
    if (orvane::HoldsControlCharacters(safe)) {
        __builtin_trap();
    }
    return 0;
}
