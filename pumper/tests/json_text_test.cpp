/*
 * Checks how text becomes JSON: single strings as ASCII-only literals, taken from a table of
 * inputs and results, and keyed rows rendered as one object, indented or on one line.
 */
#include "json_text.h"

#include <gtest/gtest.h>

namespace pumper {
namespace {

struct StringCase {
    std::string text;
    std::optional<std::string> json;  // nothing: not valid UTF-8
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, AsciiOnlyLiteral) {
    std::string out;
    const bool ok = AppendJsonString(out, GetParam().text);
    ASSERT_EQ(ok, GetParam().json.has_value()) << out;
    if (ok) {
        EXPECT_EQ(out, *GetParam().json);
    }
}

// U+1F600 lies beyond U+FFFF and becomes the pair d83d, de00. Refused are a cut-off sequence, the
// overlong C0 AF, an encoded surrogate (ED A0 80) and the byte FF.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(StringCase{"plain", "\"plain\""}, StringCase{"q\"b\\s/", "\"q\\\"b\\\\s/\""},
                      StringCase{"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
                      StringCase{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
                      StringCase{"\xC3\xA9\xE2\x82\xAC", "\"\\u00e9\\u20ac\""},
                      StringCase{"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
                      StringCase{"\xC3", std::nullopt}, StringCase{"\xC0\xAF", std::nullopt},
                      StringCase{"\xED\xA0\x80", std::nullopt}, StringCase{"\xFF", std::nullopt}));

// The second Put of "b" replaces its whole row, so "Y" is gone, yet "b" keeps its place ahead of
// "a".
TEST(KeyedRowsTest, IndentedLaterEntriesReplaceInPlace) {
    KeyedRows rows;
    std::string out;
    ASSERT_TRUE(rows.Render(out, 4));
    EXPECT_EQ(out, "{}");
    rows.Put("b", {{"X", "1"}, {"Y", std::nullopt}});
    rows.Put("a", {});
    rows.Put("b", {{"X", "2"}});
    out.clear();
    ASSERT_TRUE(rows.Render(out, 4));
    EXPECT_EQ(out, "{\n    \"b\": {\n        \"X\": \"2\"\n    },\n    \"a\": {}\n}");
    out.clear();
    ASSERT_TRUE(rows.Render(out, 0));
    EXPECT_EQ(out, "{\"b\": {\"X\": \"2\"}, \"a\": {}}");
}

}  // namespace
}  // namespace pumper
