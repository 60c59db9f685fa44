// The PDF step with the real renderer and joiner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvane/testkit.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test a fresh directory with three small pages and a style sheet, the input that
// ConvertToPdf expects to find.
class PdfStep : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"00-index.html", "01-a.html", "02-b.html"}) {
            // The second paragraph names the PDF on a line of its own, so the test can tell
            // whether that line was trimmed before rendering.
            std::ofstream(dir_ / name) << "<HTML>\n<BODY>\n<p>Page " << name
                                       << "</p>\n<p>see report_EN.pdf</p>\n</BODY>\n</HTML>\n";
        }
        std::ofstream(dir_ / "stylesheet.css") << "p {}\n";
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives entries in no fixed order, so the names are sorted before
        // they are compared with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    orvane::testkit::TempDir temp_;
    // Initialised from `temp_`, so it must stay declared after it.
    fs::path dir_ = temp_.path();
};

TEST_F(PdfStep, JoinsOnePagePerFileInNameOrderAndLeavesNothingElse) {
    std::ostringstream out;
    // Two jobs let pages be rendered side by side; the order in the joined file must not depend on
    // which one ends first.
    EXPECT_EQ(ConvertToPdf(dir_, "report_EN.pdf", PdfTools{.jobs = 2}, out), std::nullopt);
    EXPECT_EQ(Names(), (std::vector<std::string>{"00-index.html", "01-a.html", "02-b.html",
                                                 "report_EN.pdf", "stylesheet.css"}));
    EXPECT_THAT(out.str(), HasSubstr("Rendering 00-index.html.trimmed\n"));
    const auto text =
        orvane::testkit::RunCommand({"pdftotext", (dir_ / "report_EN.pdf").string(), "-"});
    const auto a = text.out.find("Page 00-index.html"), b = text.out.find("Page 01-a.html"),
               c = text.out.find("Page 02-b.html");
    // With `c` found, the two comparisons below also prove that `a` and `b` were found, since npos
    // is larger than any position.
    ASSERT_NE(c, std::string::npos) << text.out;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_THAT(text.out, ::testing::Not(HasSubstr("report_EN.pdf")));
}

TEST_F(PdfStep, AFailingRendererLeavesNoIntermediateFiles) {
    // "false" starts and exits with an error, while the second path cannot be started at all. Both
    // must name the renderer and leave the directory as SetUp made it.
    for (const char* renderer : {"false", "/nonexistent/renderer"}) {
        std::ostringstream out;
        const auto problem =
            ConvertToPdf(dir_, "report_EN.pdf", PdfTools{.renderer = renderer, .jobs = 2}, out);
        ASSERT_TRUE(problem.has_value()) << renderer;
        EXPECT_THAT(*problem, HasSubstr(renderer));
        EXPECT_EQ(Names(), (std::vector<std::string>{"00-index.html", "01-a.html", "02-b.html",
                                                     "stylesheet.css"}))
            << renderer;
    }
}

}  // namespace
}  // namespace digestgen
