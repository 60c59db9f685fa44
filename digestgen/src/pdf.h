// The PDF step: every page, trimmed of its lines about the PDF and the CSV directory,
// rendered on its own and the results joined in page-name order into one document.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace digestgen {

struct PdfTools {
    std::string renderer = "weasyprint";  // looked up in PATH
    std::string joiner = "qpdf";
    unsigned jobs = 0;  // pages rendered at once; 0: one per processor core
};

// The trimmed copy of a page: every line holding "pdf" or "csvdata" left out, except the
// lines of a data table, whose cells must stay in their columns.
std::string TrimmedPage(std::string_view html);

// Runs a program with its argument vector (no shell), its standard output and error into
// `log`; the exit status, or the reason it could not start.
struct ProgramResult {
    int status = -1;
    std::string problem;  // empty when the program ran
};

// Writes "Converting to PDF ...", one "Rendering <copy>" line per page and "Conversion done";
// the intermediate files are gone on every path. The problem when a program failed.
std::optional<std::string> ConvertToPdf(const std::filesystem::path& dir, std::string_view pdf_name,
                                        const PdfTools& tools, std::ostream& out);

}  // namespace digestgen
