// Commentary texts of the report pages, in English and Italian: HTML fragments whose lines
// become paragraphs of the page body.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace digestgen {

struct CommentText {
    std::string_view key;
    std::string_view english;
    std::string_view italian;
};

// Every commentary, the index texts included.
std::span<const CommentText> CommentTexts();

// The text of `key` in the chosen language; empty for an unknown key.
std::string_view Comment(std::string_view key, bool italian);

// Comment_Index with the name of the report's PDF file filled in.
std::string IndexComment(std::string_view pdf_name, bool italian);

struct DatasetFigures {
    std::int64_t total = 0, total_window = 0, oom = 0, oom_window = 0;
    double ratio = 0, ratio_window = 0;  // out-of-matrix rows x 100 / all rows
};

// Comment_Dataset filled with the figures.
std::string DatasetComment(const DatasetFigures& figures, bool italian);

}  // namespace digestgen
