/*
 * Checks the functions that find message boundaries in a byte stream and the escaping used for the
 * event log, without sockets or a server. The tables cover login lines, request lengths and
 * uploads, each pairing raw bytes with the expected result. Inputs that are cut short matter as
 * much as whole ones, since a reader has to know when to wait for more.
 */
#include <gtest/gtest.h>

#include <string>

#include "event_log.h"
#include "wire.h"

namespace orvane::sim {
namespace {

// As long as a SHA-512 digest in hex: 64 bytes, two digits each.
const std::string kDigest(128, 'a');

// Ends after "Auth:", so the caller appends the digest and can make it short or malformed.
std::string Padded(const std::string& name) {
    return "User:" + name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' ') + "Auth:";
}

// `complete` and `user` are independent: NoUserMarker has all its bytes but parses to nothing.
struct LoginCase {
    std::string label;
    std::string bytes;
    bool complete;                    // every byte of the line is there
    std::optional<std::string> user;  // what it parses to
};

class LoginLineTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginLineTest, CompletesAndParses) {
    const LoginCase& c = GetParam();
    EXPECT_EQ(LoginLineComplete(c.bytes), c.complete);
    const auto parsed = ParseLoginLine(c.bytes);
    // Stops on a mismatch, so the block below never reads `c.user` while it is empty.
    ASSERT_EQ(parsed.has_value(), c.user.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->user, *c.user);
        EXPECT_EQ(parsed->digest, c.bytes.substr(c.bytes.size() - 128));
    }
}

// "Usr:" with 33 spaces is as long as "User:" with a padded 32-character name, 170 bytes with the
// digest, so only the marker is wrong. DigestCutShort has 127 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLineTest,
    testing::Values(
        LoginCase{"ShortName", Padded("bob") + kDigest, true, "bob"},
        LoginCase{"Exactly32", Padded(std::string(32, 'n')) + kDigest, true, std::string(32, 'n')},
        LoginCase{"LongNameSentWhole", Padded(std::string(33, 'n')) + kDigest, true,
                  std::string(33, 'n')},
        LoginCase{"UpperCaseDigest", Padded("bob") + std::string(128, 'F'), true, "bob"},
        LoginCase{"DigestCutShort", Padded("bob") + kDigest.substr(1), false, std::nullopt},
        LoginCase{"NotHex", Padded("bob") + std::string(127, 'a') + "g", false, std::nullopt},
        LoginCase{"NoUserMarker", "Usr:" + std::string(33, ' ') + "Auth:" + kDigest, true,
                  std::nullopt},
        LoginCase{"Empty", "", false, std::nullopt}),
    [](const auto& info) { return info.param.label; });

// An empty `length` means that the end of the request is not there yet.
struct RequestCase {
    std::string label;
    std::string bytes;
    std::optional<std::size_t> length;
};

class RequestLengthTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestLengthTest, FindsTheEndOfTheFirstRequest) {
    EXPECT_EQ(CompleteRequestLength(GetParam().bytes), GetParam().length);
}

const std::string kAction =
    R"(ACTION /addipgroup |[{"action": "addipgroup", "description": "a ] } \" [", "addresslist": ["192.0.2.0/24"]}])";

// Trailing bytes are not counted: in ActionBarInPath the text up to the bar takes 11 bytes and the
// object 8, which gives 19. An upload has no length here even when its payload looks whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLengthTest,
    testing::Values(RequestCase{"GetLine", "GET /info\n", 10},
                    RequestCase{"GetLineWithTrailingBytes", "GET /info\nACK\n", 10},
                    RequestCase{"GetWithoutLineFeed", "GET /info", std::nullopt},
                    RequestCase{"SilenceLine", "SILENCE /exporter 10.0.0.1\n", 27},
                    RequestCase{"ActionComplete", kAction, kAction.size()},
                    RequestCase{"ActionCutInsideString", kAction.substr(0, 60), std::nullopt},
                    RequestCase{"ActionWithoutPayload", "ACTION /deleteipgroup |", std::nullopt},
                    RequestCase{"ActionBarInPath", "ACTION /x |{\"a\": 1} trailing", 19},
                    RequestCase{"UploadWaitsForEndOfStream", "UPLOAD /file a.txt 3abc",
                                std::nullopt}),
    [](const auto& info) { return info.param.label; });

struct UploadCase {
    std::string label;
    std::string bytes;
    std::string name;
    std::uint64_t size;
    std::string payload;
    bool complete;
};

class SplitUploadTest : public testing::TestWithParam<UploadCase> {};

TEST_P(SplitUploadTest, SplitsHeaderFromPayload) {
    const UploadCase& c = GetParam();
    const Upload upload = SplitUpload(c.bytes);
    EXPECT_EQ(upload.name, c.name);
    EXPECT_EQ(upload.size, c.size);
    EXPECT_EQ(upload.payload, c.payload);
    EXPECT_EQ(upload.complete, c.complete);
    // Header and payload must join back into the input, so no byte is dropped or counted twice,
    // even in an incomplete upload.
    EXPECT_EQ(upload.header + upload.payload, c.bytes);
}

// The size runs straight into the payload, so digits can belong to either. In "1112345678901" size
// 11 leaves exactly 11 digits, while 1 would leave 12 and 111 would leave 10. ClientStoppedEarly
// announces 10 bytes and brings 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUploadTest,
    testing::Values(
        UploadCase{"Plain", "UPLOAD /file notes.txt 5hello", "notes.txt", 5, "hello", true},
        UploadCase{"PayloadOfDigits", "UPLOAD /buffer b 1112345678901", "b", 11, "12345678901",
                   true},
        UploadCase{"PathWithDirectories", "UPLOAD /file /tmp/x/y.csv 3a,b", "/tmp/x/y.csv", 3,
                   "a,b", true},
        UploadCase{"EmptyPayload", "UPLOAD /file empty 0", "empty", 0, "", true},
        UploadCase{"NameWithSpace", "UPLOAD /file my file 2ab", "my file", 2, "ab", true},
        UploadCase{"ClientStoppedEarly", "UPLOAD /file f 10abc", "f", 10, "abc", false}),
    [](const auto& info) { return info.param.label; });

TEST(SplitUploadTest, PayloadOfDigitsWhoseLengthMatches) {
    // "10" then ten digits: the only split that fits is size 10.
    const Upload upload = SplitUpload("UPLOAD /buffer n 101234567890");
    EXPECT_TRUE(upload.complete);
    EXPECT_EQ(upload.size, 10u);
    EXPECT_EQ(upload.payload, "1234567890");
}

TEST(EventLog, EscapesEveryByteThatWouldBreakTheLine) {
    EXPECT_EQ(EscapeLogBytes("GET /info\n"), "GET /info\\n");
    // The explicit length of 9 keeps the embedded NUL, at which a plain C string would end.
    EXPECT_EQ(EscapeLogBytes(std::string("a\\b\tc\rd\0e", 9)), "a\\\\b\\tc\\rd\\x00e");
    // 0x7f and above become hex escapes, while space and "~", the two ends of printable ASCII,
    // stay as they are.
    EXPECT_EQ(EscapeLogBytes("\x7f\x80\xff ~"), "\\x7f\\x80\\xff ~");
}

}  // namespace
}  // namespace orvane::sim
