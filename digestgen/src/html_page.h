// The report's HTML pages: the page frame every page shares, the data table, the style sheet
// and the logo written beside the pages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "table.h"

namespace digestgen {

inline constexpr std::string_view kStyleSheetName = "stylesheet.css";
inline constexpr std::string_view kLogoName = "orvanetm.svg";

struct PageSettings {
    std::filesystem::path dir;  // the report directory
    std::string window_text;    // " FROM: ... TO: ... "
    std::string banner;         // "|" between paragraphs
    bool italian = false;
};

std::string_view StyleSheet();
std::string_view LogoSvg();

// Text made safe inside an element or a double-quoted attribute.
std::string EscapeHtml(std::string_view text);

// The data table: column names as the header, the row number from 0 as the first column,
// cells cut to 200 characters; the no-data line for a table without rows.
std::string DataTableHtml(const Table& table, bool italian);

// The whole page. `body_text` lines (split at line feeds) become justified paragraphs; `after`
// is HTML put after them, before the end of the body.
std::string PageHtml(const PageSettings& settings, std::string_view title,
                     std::string_view body_text, std::string_view after);

// Writes the style sheet, the logo and the page `name` into the report directory.
void WritePage(const PageSettings& settings, std::string_view name, std::string_view title,
               std::string_view body_text, std::string_view after);

}  // namespace digestgen
