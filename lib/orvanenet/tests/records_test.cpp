/*
 * Builds small JSON replies and reads them back through the record readers, from whole lists down
 * to single fields. The list tests fix which array elements count as records and under which key
 * each is expected, for plain lists, protocol groups, history and relations. The value tests fix
 * which JSON values pass as whole numbers and how they are shown as text. The last tests cover
 * field errors and a lookup that carries what it learned from one record to the next.
 */
#include <orvanenet/records.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanenet {
namespace {

// "[{"<prefix>0": {"n": 0}}, ... , {"end": true}]" with `records` records.
std::string ListJson(std::string_view prefix, std::size_t records, bool closing) {
    std::string json = "[";
    for (std::size_t i = 0; i < records; ++i) {
        json += (i ? ", " : "");
        json += "{\"" + std::string(prefix) + std::to_string(i) +
                "\": {\"n\": " + std::to_string(i) + "}}";
    }
    if (closing) {
        // Without records the closing element stands alone, so no comma may come before it.
        json += records ? ", " : "";
        json += "{\"end\": true}";
    }
    return json + "]";
}

// Reports unparsable test input along with its text, but still returns the reply, so the caller's
// own checks run as well.
Reply Parse(std::string_view json) {
    Reply reply = Reply::FromJson(json);
    EXPECT_TRUE(reply) << json;
    return reply;
}

struct ListCase {
    const char* name;
    std::string json;
    ListLayout layout;
    std::size_t expected_count;
};

class RecordListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(RecordListTest, CountsRecordsAndReadsEachUnderItsKey) {
    const auto& c = GetParam();
    // The Reply is a temporary and is gone after this statement. The records are read later, so
    // the list has to keep the parsed document alive by itself.
    const auto list = ReadRecordList(Parse(c.json), c.layout);
    ASSERT_EQ(list.size(), c.expected_count);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto record = list.At(i);
        ASSERT_TRUE(record) << record.error().Message();
        EXPECT_EQ(record->Key(), list.KeyAt(i));
        // ListJson stores each record's index in "n", so this proves that At(i) reads element i
        // and not merely one with a fitting key.
        EXPECT_EQ(*record->Number("n"), static_cast<std::int64_t>(i));
    }
}

// Layouts with a closing element count one record fewer than the array has elements: 4 elements
// give 3 flows. An empty array must give 0 there too, not wrap below zero. Twelve records bring in
// keys with a two-digit index.
const ListCase kListCases[] = {
    {"ClosingOnlyHasNoRecords", ListJson("exporter", 0, true), datasets::kExporters, 0},
    {"ClosingElementNotCounted", ListJson("Flow", 3, true), datasets::kFlows, 3},
    {"EveryElementARecord", ListJson("netflowTemplate", 2, false), datasets::kTemplates, 2},
    {"EmptyArrayWithoutClosing", "[]", datasets::kFlowMatrix, 0},
    {"EmptyArrayWithClosingLayout", "[]", datasets::kHostCache4, 0},
    {"LongPrefix", ListJson("IPCache6_entry_", 12, true), datasets::kHostCache6, 12},
};

INSTANTIATE_TEST_SUITE_P(Layouts, RecordListTest, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordList, FailedReplyOrNonArrayHasNoRecords) {
    EXPECT_TRUE(ReadRecordList(Reply(), datasets::kExporters).empty());
    // The reply is valid JSON and holds a fitting key, but its root is an object, so there are no
    // elements to count.
    EXPECT_TRUE(ReadRecordList(Parse(R"({"exporter0": {}})"), datasets::kExporters).empty());
}

// Four elements less the closing one leave three. Record 1 carries the key of record 2, and record
// 2 has the right key but the value 5. Both still count towards the size, and the error appears
// only when they are read.
TEST(RecordList, ElementWithWrongKeyOrNonObjectIsAMissingRecord) {
    const auto list =
        ReadRecordList(Parse(R"([{"exporter0": {}}, {"exporter2": {}}, {"exporter2": 5}, {}])"),
                       datasets::kExporters);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.At(0));
    for (std::size_t i : {1u, 2u}) {
        const auto record = list.At(i);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().kind, RecordError::Kind::MissingRecord);
        EXPECT_EQ(record.error().Message(),
                  "no record exporter" + std::to_string(i) + " in the reply");
    }
}

TEST(SingleRecord, ReadsFirstElementUnderFixedKey) {
    const auto reply = Parse(R"([{"FlowStats": {"totalFlows": "1000"}}, {"x": 1}])");
    const auto stats = ReadSingleRecord(reply, datasets::kFlowStats);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats->Number("totalFlows"), 1000);
    // The key must match: the same first element is no server information record, although it is a
    // valid object.
    EXPECT_FALSE(ReadSingleRecord(reply, datasets::kServerInfo));
    EXPECT_FALSE(ReadSingleRecord(Parse("[]"), datasets::kFlowStats));
}

// Writes elements whose key numbers restart every 100 while "n" holds the position in the whole
// array: element 150 is udpStat50 with n = 150. Elements from 300 on get a prefix that belongs to
// no group.
std::string ProtocolJson(std::size_t length) {
    std::string json = "[";
    for (std::size_t i = 0; i < length; ++i) {
        const char* prefix = i < 100 ? "tcpStat" : i < 200 ? "udpStat" : i < 300 ? "othStat" : "x";
        json += (i ? ", " : "");
        json += "{\"" + std::string(prefix) + std::to_string(i % 100) +
                "\": {\"n\": " + std::to_string(i) + "}}";
    }
    return json + "]";
}

struct GroupCase {
    std::size_t length;
    std::size_t tcp, udp, other;
};

class ProtocolGroupsTest : public ::testing::TestWithParam<GroupCase> {};

// The size comes from the length, but the starting points stay at 0, 100 and 200. With 150
// elements the size is 50, so TCP reads 0 to 49, UDP reads 100 to 149, and the third group would
// start past the end and is empty. With 301 the division drops the remainder, and with 2 it gives
// 0.
TEST_P(ProtocolGroupsTest, GroupSizeIsAThirdOfTheLength) {
    const auto& c = GetParam();
    const auto groups = ReadProtocolGroups(Parse(ProtocolJson(c.length)));
    EXPECT_EQ(groups.tcp.size(), c.tcp);
    EXPECT_EQ(groups.udp.size(), c.udp);
    EXPECT_EQ(groups.other.size(), c.other);
    // Keys restart in each group; element positions are 0, 100 and 200.
    for (const auto* group : {&groups.tcp, &groups.udp, &groups.other}) {
        for (std::size_t i = 0; i < group->size(); ++i) {
            const auto record = group->At(i);
            ASSERT_TRUE(record) << record.error().Message();
            // The position modulo 100 equals the index within the group, wherever the group
            // starts.
            EXPECT_EQ(*record->Number("n") % 100, static_cast<std::int64_t>(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ProtocolGroupsTest,
                         ::testing::Values(GroupCase{300, 100, 100, 100},
                                           GroupCase{301, 100, 100, 100}, GroupCase{150, 50, 50, 0},
                                           GroupCase{2, 0, 0, 0}));

TEST(History, HeaderThenSamplesThenClosingElement) {
    const auto history = ReadHistory(
        Parse(R"([{"snapshot_data": {"dateTime": "2026-12-17"}}, {"item_0": {"fps": "12"}}, {}])"));
    ASSERT_TRUE(history.header);
    EXPECT_EQ(ShownText((*history.header)["dateTime"].value()), "2026-12-17");
    // Three elements give one sample, since the first is the header and the last closes the list.
    ASSERT_EQ(history.samples.size(), 1u);
    EXPECT_EQ(*history.samples.At(0)->Number("fps"), 12);
    EXPECT_TRUE(ReadHistory(Parse("[]")).samples.empty());
}

// Numbering starts at 0 with the second element, so relation 1 is the third element of the array.
// An array with only the head has no relations.
TEST(Relations, FirstElementSkipped) {
    EXPECT_TRUE(ReadRelations(Parse(R"([{"head": 1}])")).empty());
    const auto relations =
        ReadRelations(Parse(R"([{"head": 1}, {"Relationship_0": {}}, {"Relationship_1": {}}])"));
    ASSERT_EQ(relations.size(), 2u);
    EXPECT_TRUE(relations.At(1));
}

struct NumberCase {
    const char* json;
    std::optional<std::int64_t> expected;
};

class WholeNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumberTest, AcceptsNumbersAndDecimalText) {
    // The value is wrapped in an array so that any JSON value can be a case, and the reply is kept
    // in a variable because the element points into it.
    const auto reply = Parse(std::string("[") + GetParam().json + "]");
    EXPECT_EQ(WholeNumber(reply.Root().at(0).value()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WholeNumberTest,
    ::testing::Values(NumberCase{"42", 42}, NumberCase{R"("42")", 42}, NumberCase{R"("-7")", -7},
                      NumberCase{R"("007")", 7}, NumberCase{"5000000000", 5000000000},
                      NumberCase{"3.0", 3}, NumberCase{"9223372036854775807", 9223372036854775807},
                      NumberCase{"9223372036854775808", std::nullopt},
                      NumberCase{"1.5", std::nullopt}, NumberCase{R"("4.2")", std::nullopt},
                      NumberCase{R"("")", std::nullopt}, NumberCase{R"("+1")", std::nullopt},
                      NumberCase{R"(" 1")", std::nullopt}, NumberCase{R"("12a")", std::nullopt},
                      NumberCase{R"("99999999999999999999")", std::nullopt},
                      NumberCase{"true", std::nullopt}, NumberCase{"null", std::nullopt}));

struct ShownCase {
    const char* json;
    const char* expected;
};

class ShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, ShowsValueAsItArrives) {
    const auto reply = Parse(std::string("[") + GetParam().json + "]");
    EXPECT_EQ(ShownText(reply.Root().at(0).value()), GetParam().expected);
}

// Strings appear without quotes, numbers keep their form, so 2.0 does not become 2, and arrays or
// objects are shown as JSON without spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, ShownTextTest,
    ::testing::Values(ShownCase{R"("a b")", "a b"}, ShownCase{R"("Zürich")", "Zürich"},
                      ShownCase{"-12", "-12"},
                      ShownCase{"18446744073709551615", "18446744073709551615"},
                      ShownCase{"2.5", "2.5"}, ShownCase{"2.0", "2.0"}, ShownCase{"true", "true"},
                      ShownCase{"null", "null"},
                      ShownCase{R"([1, {"a": "b"}])", R"([1,{"a":"b"}])"}));

TEST(Record, FieldErrorsNameTheRecordAndField) {
    const auto reply = Parse(R"([{"Flow0": {"bytes": "12x", "sf5packets": "3"}}, {}])");
    const auto record = ReadRecordList(reply, datasets::kFlows).At(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Number("packets").error().Message(), "record Flow0 has no field packets");
    EXPECT_EQ(record->Number("bytes").error().Message(),
              "field bytes of record Flow0 is not a whole number");
    EXPECT_EQ(*record->Shown("bytes"), "12x");
    // Only an absent field counts as zero. A field that is there but is not a number, like "12x"
    // in bytes, remains an error.
    EXPECT_EQ(*record->NumberOrZero("nf1packets"), 0);
    EXPECT_EQ(*record->NumberOrZero("sf5packets"), 3);
    EXPECT_FALSE(record->NumberOrZero("bytes"));
}

// The lookup learns the member order of the first records; records in
// another order, or lacking a field, must still read right.
TEST(FieldLookup, FindsFieldsWhateverTheMemberOrder) {
    const auto reply = Parse(R"([{"Host0": {"c": 3, "a": 1, "z": 26}},
                                 {"Host1": {"c": 30, "a": 10, "z": 260}},
                                 {"Host2": {"a": 100, "b": 200, "c": 300}},
                                 {"Host3": {"z": 0, "c": 3000}}])");
    const auto list = ReadRecordList(reply, datasets::kHostList);
    const std::string_view names[] = {"a", "b", "c", "a"};
    // One lookup serves all records on purpose, so what it learned from Host0 is put to the test
    // by the others. Host2 has b in second place, which moves c to the third, and Host3 has no a
    // at all. The name "a" is asked for twice and must fill both places.
    FieldLookup lookup(names);
    const std::vector<std::vector<std::optional<std::int64_t>>> expected = {
        {1, std::nullopt, 3, 1},
        {10, std::nullopt, 30, 10},
        {100, 200, 300, 100},
        {std::nullopt, std::nullopt, 3000, std::nullopt},
    };
    std::vector<std::optional<simdjson::dom::element>> values;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The vector is reused, so Find has to replace the previous record's values: one place per
        // name, in the order of the names, and empty where the field is absent.
        lookup.Find(*list.At(i), values);
        std::vector<std::optional<std::int64_t>> numbers;
        for (const auto& value : values) {
            numbers.push_back(value ? WholeNumber(*value) : std::nullopt);
        }
        EXPECT_EQ(numbers, expected[i]) << "record " << i;
    }
}

}  // namespace
}  // namespace orvanenet
