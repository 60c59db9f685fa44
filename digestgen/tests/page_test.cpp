/*
 * Checks the HTML pages, the trimmed copy of a page and the CSV writer against exact text. Most
 * tests build a small table or page in memory and compare the returned string, so a change of one
 * space in the markup fails them. The two tests that write files work under the system's temporary
 * directory, with the process id in the name, and remove what they made at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "html_page.h"
#include "pdf.h"
#include "table.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

TEST(PageFrame, EveryLineInOrder) {
    // The time range brings its own leading and trailing space, which the expected page shows
    // after `</strong>` and before `</p>`. The banner splits at "|" into two paragraphs, and "&"
    // is escaped in it as "<" is in the cell.
    const PageSettings settings{"/unused", " FROM: 06/03/2021 09:05:03  TO: 07/03/2021 09:05:03 ",
                                "First line|Second & last", false};
    const Table table{{"Name", "Bytes"}, {{"a<b", "1.5 KBytes"}, {"c", "10 bytes"}}};
    EXPECT_EQ(PageHtml(settings, "Some Title", "line one\nline two",
                       DataTableHtml(table, settings.italian)),
              R"(<HTML>
<HEAD>
<TITLE>Some Title</TITLE>
</HEAD>
<link rel="stylesheet" type="text/css" href="stylesheet.css"/>
<style type="text/css" media="print">
/* @page {size:landscape}  */ 
@media print {
    @page {size: A3 landscape;max-height:100%; max-width:100%}
		body{zoom: 80%}
		}
</style>
<style type="text/css" media="screen">
@media screen {
    @page {size: A4 portrait;max-height:100%; max-width:100%}
</style>
<table style="width: 100%" border="1">
<tbody>
<tr>
<td style="width: 97.1px;  text-align: center;"><img src="orvanetm.svg"
alt="Orvane Logo" title="Orvane Logo" style="width: 90px; height: 90px;" /></td>
<td style="width: 428.45px; text-align: center; vertical-align: middle; background-color: #ffffff;">
<p><strong>First line</strong></p>
<p><strong>Second &amp; last</strong></p>
</td>
<td style="width: 83.45px;text-align: center;"><img src="orvanetm.svg"
alt="Orvane Logo" title="Orvane Logo" style="width: 90px; height: 90px;" /></td>
</tr>
</tbody>
</table>
<H1 style="text-align: center;">Some Title</H1>
<p><strong><b>Timelapse for report:</strong></b> FROM: 06/03/2021 09:05:03  TO: 07/03/2021 09:05:03 </p>
<BODY>
<p style="text-align: justify;">
line one
</p>
<p style="text-align: justify;">
line two
</p>
<table border="1" class="mystyle">
  <thead>
    <tr style="text-align: justify;">
      <th></th>
      <th>Name</th>
      <th>Bytes</th>
    </tr>
  </thead>
  <tbody>
    <tr>
      <th>0</th>
      <td>a&lt;b</td>
      <td>1.5 KBytes</td>
    </tr>
    <tr>
      <th>1</th>
      <td>c</td>
      <td>10 bytes</td>
    </tr>
  </tbody>
</table>
</BODY>
</HTML>
)");
}

// A table that has columns but no rows yields the notice alone, without any header row. The
// unclosed second `<b>` is part of the expected text.
TEST(DataTable, NoRowsGiveTheNoDataLineInTheReportLanguage) {
    const Table empty{{"TIMESTAMP", "LEVEL"}, {}};
    EXPECT_EQ(DataTableHtml(empty, false),
              "<br><p><b>*** NO DATA AVAILABLE FOR THE SELECTED TIMELAPSE<b></p>\n");
    EXPECT_EQ(DataTableHtml(empty, true),
              "<br><p><b>*** NON CI SONO DATI DISPONIBILI PER LA FINESTRA TEMPORALE "
              "SELEZIONATA<b></p>\n");
}

TEST(DataTable, CellsAreCutAtTwoHundredCharacters) {
    const std::string exact(200, 'x');
    std::string accented;
    // 201 characters take 402 bytes here, so a cut that counted bytes would stop at another place
    // or inside a character.
    for (int i = 0; i < 201; ++i) {
        accented += "\xC3\xA8";  // two bytes, one character
    }
    const Table table{{"c"}, {{exact}, {accented}}};
    const std::string html = DataTableHtml(table, false);
    // A text of exactly 200 characters is still shown whole; the limit is passed only at 201.
    EXPECT_NE(html.find("<td>" + exact + "</td>"), std::string::npos);
    std::string cut;
    // The cut text is 197 characters plus "...", which makes 200 again.
    for (int i = 0; i < 197; ++i) {
        cut += "\xC3\xA8";
    }
    EXPECT_NE(html.find("<td>" + cut + "...</td>"), std::string::npos);
}

TEST(WritePage, WritesStyleSheetAndLogoBesideThePage) {
    const fs::path dir =
        fs::temp_directory_path() / ("digestgen-page-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The directory has to exist before this call, and the style sheet and logo are expected in it
    // although only the page name is passed.
    WritePage(PageSettings{dir, " FROM: a  TO: b ", "B", false}, "07-x.html", "T", "x", "");
    std::ifstream css(dir / "stylesheet.css");
    std::ostringstream text;
    text << css.rdbuf();
    EXPECT_NE(text.str().find(".mystyle tr:nth-child(even) {\n\t\tbackground: #E0E0E0;\n}"),
              std::string::npos);
    EXPECT_TRUE(fs::file_size(dir / "orvanetm.svg") > 0);
    EXPECT_TRUE(fs::exists(dir / "07-x.html"));
    fs::remove_all(dir);
}

TEST(TrimmedPage, LeavesOutLinesAboutThePdfAndTheCsvDirectoryButKeepsTableCells) {
    // Each line tests one rule: the words are matched in lower case only, a table cell may mention
    // a PDF, and once the table has ended the filter applies again, which drops the last line.
    const std::string page =
        "<p>\n"
        "<a href=\"report_EN.pdf\">report_EN.pdf</a>\n"
        "The csvdata directory\n"
        "CSVDATA and PDF in capitals stay\n"
        "<table border=\"1\" class=\"mystyle\">\n"
        "      <td>manual.pdf</td>\n"
        "</table>\n"
        "after the table: csvdata\n";
    EXPECT_EQ(TrimmedPage(page),
              "<p>\n"
              "CSVDATA and PDF in capitals stay\n"
              "<table border=\"1\" class=\"mystyle\">\n"
              "      <td>manual.pdf</td>\n"
              "</table>\n");
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
    const fs::path path =
        fs::temp_directory_path() / ("digestgen-csv-" + std::to_string(::getpid()));
    // The four cells cover a plain text, a comma, embedded quotes and a line break. The last makes
    // one CSV row span two lines of the file.
    WriteCsv(path, Table{{"a", "b"}, {{"plain", "with,comma"}, {"say \"hi\"", "two\nlines"}}});
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a,b\nplain,\"with,comma\"\n\"say \"\"hi\"\"\",\"two\nlines\"\n");
    fs::remove(path);
}

}  // namespace
}  // namespace digestgen
