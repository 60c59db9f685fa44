/*
 * Builds the report's pages as strings and writes them to disk. WritePage is the outer step:
 * PageHtml puts the shared frame around the title, the commentary and a ready piece of HTML, which
 * for a data page comes from DataTableHtml. Titles, banner text, column names and cells go through
 * EscapeHtml, while the commentary and the piece after it are inserted as HTML. Pages refer to the
 * style sheet and the logo by relative name, so both must lie in the same directory.
 */
#include "html_page.h"

namespace digestgen {
namespace {

constexpr std::size_t kMaxCellCharacters = 200;

// The class mystyle is the one DataTableHtml gives its table; renaming it here alone would leave
// the data tables without style.
constexpr std::string_view kStyleSheet =
    ".mystyle {\n"
    "\t\tfont-size: 9pt;\n"
    "\t\tfont-family: Arial;\n"
    "\t\tborder-collapse: collapse;\n"
    "\t\tborder: 1px solid silver;\n"
    "}\n"
    "\n"
    ".mystyle td, .mystyle th {\n"
    "\t\tpadding: 5px;\n"
    "}\n"
    "\n"
    ".mystyle tr:nth-child(even) {\n"
    "\t\tbackground: #E0E0E0;\n"
    "}\n"
    "\n"
    ".mystyle tr:hover {\n"
    "\t\tbackground: silver;\n"
    "\t\tcursor: pointer;\n"
    "}\n"
    "\n"
    ".table {\n"
    "\t\twidth: 100%;\n"
    "\t\tmax-width: 100%;\n"
    "\t\tfont-size: 7pt;\n"
    "\t\tfont-family: Arial;\n"
    "\t\tborder-collapse: collapse;\n"
    "\t\tborder: 1px solid silver;\n"
    "}\n";

// A flow arrow through a ring of nodes, in the suite's accent colour (RGB 71,184,184).
constexpr std::string_view kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="90" height="90" viewBox="0 0 90 90">
<circle cx="45" cy="45" r="41" fill="#ffffff" stroke="#47b8b8" stroke-width="6"/>
<circle cx="45" cy="45" r="22" fill="none" stroke="#2f6f6f" stroke-width="4"/>
<path d="M14 58 C30 30, 60 30, 76 32" fill="none" stroke="#47b8b8" stroke-width="6" stroke-linecap="round"/>
<path d="M70 22 L80 32 L68 40 Z" fill="#47b8b8"/>
<circle cx="45" cy="23" r="5" fill="#2f6f6f"/>
<circle cx="26" cy="56" r="5" fill="#2f6f6f"/>
<circle cx="64" cy="56" r="5" fill="#2f6f6f"/>
<text x="45" y="78" font-family="Arial" font-size="11" font-weight="bold" text-anchor="middle" fill="#2f6f6f">ORVANE</text>
</svg>
)";

constexpr std::string_view kNoDataEnglish =
    "<br><p><b>*** NO DATA AVAILABLE FOR THE SELECTED TIMELAPSE<b></p>\n";
constexpr std::string_view kNoDataItalian =
    "<br><p><b>*** NON CI SONO DATI DISPONIBILI PER LA FINESTRA TEMPORALE SELEZIONATA<b></p>\n";

// Ends with the closing td tag, so a cell that uses it only opens its td. The file name repeats
// kLogoName and has to change with it.
constexpr std::string_view kLogoCellImage =
    "<img src=\"orvanetm.svg\"\n"
    "alt=\"Orvane Logo\" title=\"Orvane Logo\" style=\"width: 90px; height: 90px;\" /></td>\n";

// At most `limit` characters (UTF-8 sequences kept whole); longer text ends in "...".
std::string CutCell(std::string_view text) {
    // Counts UTF-8 lead bytes, so a character of several bytes counts once. keep stops at the
    // start of character 198, cut at the start of character 201. A text of 200 characters
    // therefore returns whole, while one of 201 becomes its first 197 and three dots, 200 again.
    std::size_t characters = 0, cut = text.size(), keep = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the bit pattern 10xxxxxx; skipping them means keep and cut can
        // only fall between characters.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (characters == kMaxCellCharacters - 3) {
            keep = i;
        }
        if (characters == kMaxCellCharacters) {
            cut = i;
            break;
        }
        ++characters;
    }
    if (cut == text.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, keep)) + "...";
}

}  // namespace

std::string_view StyleSheet() {
    return kStyleSheet;
}

std::string_view LogoSvg() {
    return kLogo;
}

// One pass over the input, so the ampersand of an entity just written is not escaped a second
// time.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string DataTableHtml(const Table& table, bool italian) {
    // Only the rows count: a table with columns but no rows still gives the no-data line, without
    // a table tag.
    if (table.rows.empty()) {
        return std::string(italian ? kNoDataItalian : kNoDataEnglish);
    }
    // The PDF step recognises a data table by this exact tag at the start of a line, so a change
    // here needs the same change to kDataTableStart in pdf.cpp.
    std::string html = "<table border=\"1\" class=\"mystyle\">\n  <thead>\n";
    html += "    <tr style=\"text-align: justify;\">\n      <th></th>\n";
    for (const std::string& column : table.columns) {
        html += "      <th>" + EscapeHtml(column) + "</th>\n";
    }
    html += "    </tr>\n  </thead>\n  <tbody>\n";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        html += "    <tr>\n      <th>" + std::to_string(r) + "</th>\n";
        for (const std::string& cell : table.rows[r]) {
            // Cut first, then escape: the other order could cut an entity in half and would count
            // its letters as characters.
            html += "      <td>" + EscapeHtml(CutCell(cell)) + "</td>\n";
        }
        html += "    </tr>\n";
    }
    html += "  </tbody>\n</table>\n";
    return html;
}

std::string PageHtml(const PageSettings& settings, std::string_view title,
                     std::string_view body_text, std::string_view after) {
    const std::string shown_title = EscapeHtml(title);
    std::string html = "<HTML>\n<HEAD>\n<TITLE>" + shown_title + "</TITLE>\n</HEAD>\n";
    html += "<link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/>\n";
    html += "<style type=\"text/css\" media=\"print\">\n";
    html += "/* @page {size:landscape}  */ \n";
    html += "@media print {\n";
    html += "    @page {size: A3 landscape;max-height:100%; max-width:100%}\n";
    html += "\t\tbody{zoom: 80%}\n";
    html += "\t\t}\n";
    html += "</style>\n";
    html += "<style type=\"text/css\" media=\"screen\">\n";
    html += "@media screen {\n";
    html += "    @page {size: A4 portrait;max-height:100%; max-width:100%}\n";
    html += "</style>\n";

    html += "<table style=\"width: 100%\" border=\"1\">\n<tbody>\n<tr>\n";
    html += "<td style=\"width: 97.1px;  text-align: center;\">";
    html += kLogoCellImage;
    html +=
        "<td style=\"width: 428.45px; text-align: center; vertical-align: middle; "
        "background-color: #ffffff;\">\n";
    std::string_view banner = settings.banner;
    // Splits at each bar: A|B gives two paragraphs, and an empty banner still gives one empty
    // paragraph. With no bar left, substr takes the whole rest.
    while (true) {
        const auto bar = banner.find('|');
        html += "<p><strong>" + EscapeHtml(banner.substr(0, bar)) + "</strong></p>\n";
        if (bar == std::string_view::npos) {
            break;
        }
        banner.remove_prefix(bar + 1);
    }
    html += "</td>\n";
    html += "<td style=\"width: 83.45px;text-align: center;\">";
    html += kLogoCellImage;
    html += "</tr>\n</tbody>\n</table>\n";

    html += "<H1 style=\"text-align: center;\">" + shown_title + "</H1>\n";
    html += "<p><strong><b>Timelapse for report:</strong></b>" + settings.window_text + "</p>\n";
    html += "<BODY>\n";
    // Same scheme with line feeds: a text that ends in a line feed gets an empty last paragraph.
    while (true) {
        const auto feed = body_text.find('\n');
        html += "<p style=\"text-align: justify;\">\n";
        html += body_text.substr(0, feed);
        html += "\n</p>\n";
        if (feed == std::string_view::npos) {
            break;
        }
        body_text.remove_prefix(feed + 1);
    }
    html += after;
    html += "</BODY>\n</HTML>\n";
    return html;
}

// The style sheet and the logo are written again with each page, so the directory is complete
// after a single call and the calls need no particular order.
void WritePage(const PageSettings& settings, std::string_view name, std::string_view title,
               std::string_view body_text, std::string_view after) {
    WriteTextFile(settings.dir / kStyleSheetName, kStyleSheet);
    WriteTextFile(settings.dir / kLogoName, kLogo);
    WriteTextFile(settings.dir / name, PageHtml(settings, title, body_text, after));
}

}  // namespace digestgen
