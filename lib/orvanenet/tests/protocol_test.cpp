// Wire forms that need no server: login line, request lines, ACTION payloads,
// JSON writer, text encodings.
#include <orvanenet/config_objects.h>
#include <orvanenet/json_writer.h>
#include <orvanenet/requests.h>
#include <orvanenet/session.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

using namespace orvanenet;
using json::Value;

// 128 hexadecimal digits, which is the digest part of the line lengths checked below.
constexpr const char* kEmptyDigest =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

TEST(LoginLine, FixedWidthUpTo32CharactersLongerNamesWhole) {
    const std::string name32(32, 'u');
    const std::string line32 = LoginLine(name32, "");
    // 5 for "User:", 32 for the name, 5 for "Auth:" and 128 for the digest make 170. A name of 33
    // characters is not cut, so its line has 171.
    EXPECT_EQ(line32.size(), 170u);
    EXPECT_EQ(line32, "User:" + name32 + "Auth:" + kEmptyDigest);

    const std::string line33 = LoginLine(name32 + "x", "");
    EXPECT_EQ(line33.size(), 171u);

    // The name field is filled with spaces up to 32 characters: 3 for "bob" and 29 spaces. With
    // the two 5-character labels that makes the 42 compared here.
    EXPECT_EQ(LoginLine("bob", "").substr(0, 42), "User:bob" + std::string(29, ' ') + "Auth:");
}

TEST(LoginLine, DigestIsLowercaseSha512OfUtf8Password) {
    EXPECT_EQ(PasswordDigest(""), kEmptyDigest);
    EXPECT_EQ(PasswordDigest("abc").substr(0, 16), "dd2600ea440356fe");
    // "é" is two UTF-8 bytes; the digest is of those bytes.
    EXPECT_NE(PasswordDigest("\xc3\xa9"), PasswordDigest("\xe9"));
}

TEST(Encodings, Latin1RoundTripsThroughUtf8) {
    std::string utf8;
    Latin1ToUtf8("caf\xe9 \xff", utf8);
    // Each byte from 0x80 upwards becomes two UTF-8 bytes, so 0xe9 turns into c3 a9 and 0xff into
    // c3 bf.
    EXPECT_EQ(utf8, "caf\xc3\xa9 \xc3\xbf");
    EXPECT_EQ(Utf8ToLatin1(utf8), "caf\xe9 \xff");
    // Three UTF-8 bytes form one character, so they give a single question mark, not three.
    EXPECT_EQ(Utf8ToLatin1("\xe2\x82\xac"), "?");  // beyond Latin-1
}

TEST(Catalogue, EveryOperationHasAWellFormedLine) {
    // insert reports false in its second member for a name that is already there, which is how
    // duplicates are found.
    std::set<std::string_view> names;
    for (const RequestSpec& definition : RequestCatalogue()) {
        SCOPED_TRACE(definition.name);
        EXPECT_TRUE(names.insert(definition.name).second) << "duplicate operation";
        const std::string line = RequestLine(definition, "192.0.2.7");
        // The same argument is given to each operation, and the optional group accepts those whose
        // line does not carry it.
        EXPECT_THAT(line, testing::MatchesRegex("(GET|SILENCE|ALERT) /[^ ]+( 192\\.0\\.2\\.7)?\n"));
        // The path part of the pattern would also match a line feed, so this check makes sure that
        // the first one is the last character.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    // Adding or removing an operation in the catalogue means changing this number as well.
    EXPECT_EQ(names.size(), 140u);
}

TEST(Catalogue, IrregularLinesAreSentAsTheServerSpellsThem) {
    // Looks an operation up by name and builds its line; an unknown name gives "missing", which no
    // expected line equals.
    auto line_of = [](std::string_view name, std::string_view arg = {}) {
        for (const RequestSpec& definition : RequestCatalogue()) {
            if (definition.name == name) {
                return RequestLine(definition, arg);
            }
        }
        return std::string("missing");
    };
    EXPECT_EQ(line_of("GetIPInfo", "192.0.2.7"), "GET /ipinfo 192.0.2.7\n");
    EXPECT_EQ(line_of("SilenceExporter", "192.0.2.1"), "SILENCE /exporter 192.0.2.1\n");
    EXPECT_EQ(line_of("AlertExporter", "192.0.2.1"), "ALERT /exporter 192.0.2.1\n");
    // The spelling is part of what goes over the wire, so tidying it in the catalogue would send a
    // different request.
    EXPECT_EQ(line_of("EnableCustomNetworks"), "GET /enablecustomnetorks\n");
    EXPECT_EQ(line_of("ReloadCustomNetworks"), "GET /reloadCustomNetworks\n");
    // Two operation names may share one request line; only the names have to be unique.
    EXPECT_EQ(line_of("GetFlowsAll"), line_of("GetAllFlows"));
    EXPECT_EQ(line_of("GetRelationInfo", "::1"), line_of("GetIPRelation", "::1"));
}

TEST(JsonWriter, SystemFormSeparatorsAndEscapes) {
    json::Object o{{"a", 1},
                   {"b", "x\"y\\z\n"},
                   {"c", json::Array{true, nullptr, 2.5}},
                   {"d", "caf\xc3\xa9"},
                   {"e", "\xf0\x9f\x98\x80"},
                   {"f", 2.0}};
    EXPECT_EQ(json::Serialize(Value(o)),
              R"({"a": 1, "b": "x\"y\\z\n", "c": [true, null, 2.5], "d": "caf\u00e9", )"
              R"("e": "\ud83d\ude00", "f": 2.0})");
}

TEST(JsonWriter, PlainRunsEndAtControlCharactersDelAndBytesThatAreNotUtf8) {
    std::string out;
    // The literal is split because a hex escape takes in all hex digits that follow, so "\x01cd"
    // would be one escape. The view ends on 0xc3, which opens a two-byte sequence, so the writer
    // must notice the end and escape that byte alone.
    json::WriteString(out, std::string_view("ab\x01"
                                            "cd\x7f"
                                            "e\xff"
                                            "f\xc3",
                                            10));
    EXPECT_EQ(out, R"("ab\u0001cd\u007fe\u00fff\u00c3")");
}

TEST(JsonWriter, ReserialisesParsedDocumentInOrder) {
    // The last number is the largest unsigned 64-bit value and would not survive a signed
    // conversion. The input has no spaces, so the ones expected below come from the writer.
    Reply r = Reply::FromJson(R"([{"z":1,"a":"\u00e9","n":-3,"d":0.5,"u":18446744073709551615}])");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::Serialize(r.Root()),
              R"([{"z": 1, "a": "\u00e9", "n": -3, "d": 0.5, "u": 18446744073709551615}])");
}

TEST(ActionPayload, IpGroupMembersInOrderWithoutLineFeed) {
    json::Object o{{"action", "addipgroup"},
                   {"ipgroupname", "g1"},
                   {"description", "d"},
                   {"addresslist", json::Array{"192.0.2.0/24"}}};
    // The object is wrapped in a one-element array after the bar, its members stay in insertion
    // order, and the line ends at the bracket.
    EXPECT_EQ(ActionRequestLine("addipgroup", o),
              R"(ACTION /addipgroup |[{"action": "addipgroup", "ipgroupname": "g1", )"
              R"("description": "d", "addresslist": ["192.0.2.0/24"]}])");
}

TEST(ActionPayload, GroupWithoutListIsRefusedWithoutConnecting) {
    // Port 1 on a documentation address: a connection attempt would print
    // "Connection failure"; nothing but the refusal may appear.
    Credentials c{"u", "p", "192.0.2.1", 1};
    testing::internal::CaptureStdout();
    Reply r = AddJSONIPGroup(c, "g1", "d", "192.0.2.0/24");
    // A plain number stands where the list belongs, just as the call above passes a bare string;
    // both are refused by type, with a message of their own.
    Reply s = EditJSONServiceGroup(c, "g1", "d", 80);
    const std::string out = testing::internal::GetCapturedStdout();
    // A refusal tests false like a failed request, and IsNullText marks it in addition.
    EXPECT_TRUE(r.IsNullText());
    EXPECT_TRUE(s.IsNullText());
    EXPECT_FALSE(r);
    EXPECT_EQ(out,
              "Addresslist must be a list of ip/netmask strings !\n"
              "Serviceslist must be a list of port/protocol strings !\n");
}

}  // namespace
