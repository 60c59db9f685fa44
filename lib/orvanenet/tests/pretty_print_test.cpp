/*
 * Parses JSON text into a Reply and compares its pretty-printed form with the expected string. The
 * cases fix key sorting, quoting and escaping, and above all when an object stays on one line and
 * where its members go once it is broken.
 */
#include <orvanenet/pretty_print.h>
#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include <string>

namespace orvanenet {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The reply stays in
// a local variable so that the document is alive while it is printed.
std::string Pretty(const std::string& json) {
    const Reply reply = Reply::FromJson(json);
    EXPECT_TRUE(reply) << json;
    return PrettyPrint(reply.Root());
}

struct PrettyCase {
    const char* name;
    std::string json;
    std::string expected;
};

class PrettyPrintTest : public ::testing::TestWithParam<PrettyCase> {};

TEST_P(PrettyPrintTest, Prints) {
    EXPECT_EQ(Pretty(GetParam().json), GetParam().expected);
}

// These strings must stay above kPrettyCases, which reads them during its own initialisation;
// within a file that runs from top to bottom.
const std::string kX40(40, 'x');
const std::string kY40(40, 'y');
const std::string kS63(63, 's');

// With 63 characters the line is 7 + 63 + 1 + 2 + 7 = 80 columns and fits; one more breaks it. The
// non-ASCII case is also 80 columns but 84 bytes, so counting bytes would break it wrongly.
const PrettyCase kPrettyCases[] = {
    {"SortedKeysOneLine", R"({"b": 2, "a": "x", "C": 1.5})", "{'C': 1.5, 'a': 'x', 'b': 2}"},
    {"EmptyObject", "{}", "{}"},
    {"LiteralsAndArrays", R"({"l": [1, "a", true, null], "o": {}})",
     "{'l': [1, 'a', true, null], 'o': {}}"},
    {"QuotesAndControlCharactersEscaped", R"({"it's": "a\\b\nc\u0001"})",
     R"({'it\'s': 'a\\b\nc\x01'})"},
    {"EightyColumnsFit", R"({"a": ")" + kS63 + R"(", "b": 1})", "{'a': '" + kS63 + "', 'b': 1}"},
    {"EightyOneColumnsBreak", R"({"a": ")" + kS63 + R"(s", "b": 1})",
     "{'a': '" + kS63 + "s',\n 'b': 1}"},
    {"NestedValueBrokenUnderItsOwnBrace",
     R"({"z": 1, "n": {"q": ")" + kY40 + R"(", "p": ")" + kX40 + R"("}})",
     "{'n': {'p': '" + kX40 + "',\n       'q': '" + kY40 + "'},\n 'z': 1}"},
    {"NestedValueThatFitsStaysOnItsLine",
     R"({"a": ")" + kX40 + kY40 + R"(", "n": {"p": 1, "q": [1, 2]}})",
     "{'a': '" + kX40 + kY40 + "',\n 'n': {'p': 1, 'q': [1, 2]}}"},
    {"NonAsciiCountsAsOneColumn",
     R"({"a": ")" + std::string(30, 'x') + R"(", "b": ")" + std::string(28, 'y') +
         "\u00e9\u00e9\u00e9\u00e9\"}",
     "{'a': '" + std::string(30, 'x') + "', 'b': '" + std::string(28, 'y') +
         "\u00e9\u00e9\u00e9\u00e9'}"},
};

INSTANTIATE_TEST_SUITE_P(Records, PrettyPrintTest, ::testing::ValuesIn(kPrettyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanenet
