#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <random>

#include "flow_file_writer.h"
#include "ovftools/field_text.h"
#include "ovftools/flow_file.h"
#include "ovftools/output_buffer.h"
#include "ovftools/utils.h"

namespace ovftools {
namespace {

using testing::ScopedTimeZone;

TEST(Ntoh64, ReadsBigEndianWhateverTheHost) {
    const std::array<unsigned char, 8> bytes{0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
    EXPECT_EQ(ntoh64(bytes), 0x80010203040506FFull);
    EXPECT_EQ(hton64(bytes), 0x80010203040506FFull);
}

struct DateCase {
    const char* tz;
    std::int64_t seconds;
    const char* text;
};

class ConvertDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ConvertDateTest, BreaksDownInLocalTime) {
    const ScopedTimeZone tz(GetParam().tz);
    EXPECT_EQ(ConvertDate(GetParam().seconds), GetParam().text);
    char text[kDateLength];
    DateFormatter().Format(GetParam().seconds, text);
    EXPECT_EQ(std::string(text, kDateLength), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Dates, ConvertDateTest,
                         ::testing::Values(DateCase{"UTC0", 0, "01/01/1970 00:00:00"},
                                           DateCase{"UTC0", 1615107903, "07/03/2021 09:05:03"},
                                           DateCase{"UTC0", -1, "31/12/1969 23:59:59"},
                                           DateCase{"UTC0", -2147483648LL, "13/12/1901 20:45:52"},
                                           DateCase{"UTC0", 4294967295LL, "07/02/2106 06:28:15"},
                                           DateCase{"IST-5:30", 0, "01/01/1970 05:30:00"},
                                           DateCase{"XST+8", 0, "31/12/1969 16:00:00"}));

// The cached formatter must agree with the plain one across changes of
// offset, including zones whose offset has seconds.
class DateFormatterTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DateFormatterTest, AgreesWithConvertDateAcrossOffsetChanges) {
    const ScopedTimeZone tz(GetParam());
    DateFormatter dates;
    std::mt19937_64 random(7);
    // Every second around each change of offset in 2021, then scattered
    // times over the whole signed and unsigned 32-bit range.
    std::vector<std::int64_t> times;
    auto offset = [](std::int64_t t) {
        const std::time_t at = t;
        std::tm tm{};
        localtime_r(&at, &tm);
        return tm.tm_gmtoff;
    };
    int changes = 0;
    for (std::int64_t t = 1609459200; t < 1640995200; t += 1800) {
        if (offset(t) != offset(t + 1800)) {
            ++changes;
            for (std::int64_t s = t - 120; s < t + 1920; ++s) {
                times.push_back(s);
            }
        }
    }
    EXPECT_EQ(changes, 2);
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t base =
            static_cast<std::int64_t>(random() % 6442450944ULL) - 2147483648LL;
        times.push_back(base);
        times.push_back(base + 1);
        times.push_back(base + 59);
    }
    char text[kDateLength];
    for (const std::int64_t t : times) {
        dates.Format(t, text);
        ASSERT_EQ(std::string(text, kDateLength), ConvertDate(t)) << "at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DateFormatterTest,
                         ::testing::Values("CET-1CEST,M3.5.0,M10.5.0/3",
                                           "AAA-0:17:30BBB-1:17:30,M3.5.0,M10.5.0/3",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3"));

TEST(GetDirectionString, NamesSingleBitCodesOnly) {
    const std::vector<std::pair<std::uint8_t, std::string_view>> cases = {
        {1, "INTERNET_TO_INTERNAL"}, {2, "INTERNAL_TO_INTERNET"}, {4, "INTERNET_TO_INTERNET"},
        {8, "INTERNAL_TO_INTERNAL"}, {16, "INTERNAL_TO_UNKNOWN"}, {32, "INTERNET_TO_UNKNOWN"},
        {64, "HOST_INTERNAL"},       {0, "UNKNOWN_DIRECTION"},    {3, "UNKNOWN_DIRECTION"},
        {128, "UNKNOWN_DIRECTION"},
    };
    for (const auto& [code, name] : cases) {
        FlowRecord record{};
        record.IP_FLOW_DIRECTION = code;
        EXPECT_EQ(GetDirectionString(&record), name) << int{code};
    }
    EXPECT_EQ(GetDirectionString(nullptr), std::nullopt);
}

// Records numbered by their FlowID, so order and completeness show.
std::string NumberedFile(std::uint8_t format, int count) {
    std::vector<testing::Flow> flows(count);
    for (int i = 0; i < count; ++i) {
        flows[i].flow_id = i + 1;
    }
    return testing::EncodeFile(format, flows);
}

// Enough records for the reading threads (several blocks), and a few for the
// caller's own reads.
TEST(RecordReader, ReadsEveryRecordInOrderAcrossBlocks) {
    const testing::TempDir dir;
    for (const auto& [format, count] : {std::pair{testing::kCompact, 30000},
                                        {testing::kDemo, 400},
                                        {testing::kCompact, 10000},
                                        {testing::kDemo, 130}}) {
        testing::WriteBytes(dir / "f", NumberedFile(format, count));
        std::ostringstream err;
        OrExit<OpenedFile> file = OpenFlowFile((dir / "f").string(), Tool::Json, err);
        ASSERT_TRUE(file) << err.str();
        RecordReader reader(file->input.fd.get(), RecordSize(file->format), file->count);
        std::uint64_t expected = 1;
        while (auto record = reader.Next()) {
            FlowRecord decoded{};
            DecodeRecord(file->format, record->bytes, decoded);
            ASSERT_TRUE(record->whole);
            ASSERT_EQ(decoded.FlowID, expected++);
        }
        EXPECT_EQ(expected, static_cast<std::uint64_t>(count) + 1);
    }
}

TEST(RecordReader, FileThatShrankGivesZeroFilledRecords) {
    const testing::TempDir dir;
    // More records measured than the file holds when read: its last record
    // cut after 100 bytes. Read by the caller's thread, then by the reading
    // threads (blocks after the cut one come back empty).
    for (const auto& [measured, held] : {std::pair{4, 2}, {30000, 20000}}) {
        const std::string bytes = NumberedFile(testing::kCompact, held + 1);
        testing::WriteBytes(dir / "f", bytes.substr(0, 4 + 216 * held + 100));
        const UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY));
        ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
        RecordReader reader(fd.get(), 216, measured);

        int read = 0;
        while (auto record = reader.Next()) {
            ++read;
            FlowRecord decoded{};
            DecodeRecord(RecordFormat::Compact, record->bytes, decoded);
            const auto nonzero = std::count_if(record->bytes.begin(), record->bytes.end(),
                                               [](unsigned char b) { return b != 0; });
            if (read <= held) {
                ASSERT_TRUE(record->whole);
                ASSERT_EQ(decoded.FlowID, static_cast<std::uint64_t>(read));
            } else {
                ASSERT_FALSE(record->whole) << read;
                if (read == held + 1) {
                    EXPECT_EQ(decoded.FlowID, static_cast<std::uint64_t>(read));
                    EXPECT_LE(nonzero, 100);  // nothing beyond what was read
                } else {
                    ASSERT_EQ(nonzero, 0) << read;
                }
            }
        }
        EXPECT_EQ(read, measured);
    }
}

// The text of a field copied byte by byte, each special byte but NUL
// replaced by "<c>": what the faster copy must give.
template <Escaping kind, std::size_t N>
std::string ReferenceText(const std::array<char, N>& field) {
    std::string text;
    for (const char c : field) {
        if (c == '\0') {
            break;
        }
        text += IsSpecial<kind>(c) ? std::string{'<', c, '>'} : std::string(1, c);
    }
    return text;
}

template <Escaping kind, std::size_t N>
std::string CopiedText(const std::array<char, N>& field) {
    std::array<char, 3 * N + 16> room{};
    char* end = PutFieldText<kind>(room.data(), field, [](char* out, char c) {
        *out++ = '<';
        *out++ = c;
        *out++ = '>';
        return out;
    });
    return std::string(room.data(), end);
}

// Texts that end before, at and after the 16-byte steps of the copy, with
// special bytes on either side of a step, bytes from 0x80 up, and a text
// that fills its field without a NUL.
TEST(PutFieldText, CopiesUpToTheFirstNulEscapingWhatTheFormatNeeds) {
    struct Case {
        std::string text;
        std::size_t nul_at;  // no NUL when it is the width
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<Case> cases = {{"", 0}, {"x", 1}, {"\xe9t\xe9", 3}};
    for (const std::size_t length : {15, 16, 17, 31, 32, 33, 40}) {
        cases.push_back({letters.substr(0, length), length});
    }
    for (const std::size_t at : {0, 14, 15, 16, 17, 32, 39}) {
        for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
            std::string text = letters.substr(0, 40);
            text[at] = special;
            cases.push_back({text, 40});
        }
    }
    cases.push_back({letters.substr(0, 41), 41});  // the whole field, no NUL
    for (const Case& c : cases) {
        std::array<char, 41> field{};
        std::fill(field.begin(), field.end(), 'z');  // bytes after the NUL are never read
        std::copy(c.text.begin(), c.text.begin() + std::min<std::size_t>(c.text.size(), 41),
                  field.begin());
        if (c.nul_at < field.size()) {
            field[c.nul_at] = '\0';
        }
        EXPECT_EQ(CopiedText<Escaping::Json>(field), ReferenceText<Escaping::Json>(field))
            << c.text;
        EXPECT_EQ(CopiedText<Escaping::Csv>(field), ReferenceText<Escaping::Csv>(field)) << c.text;
    }
}

// Output of many buffers' worth reaches the sink whole and in order when a
// thread writes it, and a failed write shows in Flush.
TEST(OutputBuffer, WritingThreadKeepsOrderAndReportsFailure) {
    const testing::TempDir dir;
    const std::string path = (dir / "out").string();
    std::string expected;
    {
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        OutputBuffer output = OutputBuffer::ToFd(fd.get());
        std::mt19937 random(7);
        while (expected.size() < 5 * OutputBuffer::kCapacity) {
            const std::string piece(random() % 5000, static_cast<char>('a' + random() % 26));
            output.Append(piece);
            output.AppendUnsigned(expected.size());
            expected += piece + std::to_string(expected.size());
        }
        EXPECT_TRUE(output.Flush());
        output.Append("tail");
        expected += "tail";
    }
    EXPECT_EQ(testing::ReadBytes(path), expected);

    const UniqueFd full(::open("/dev/full", O_WRONLY));
    OutputBuffer output = OutputBuffer::ToFd(full.get());
    output.Append(std::string(3 * OutputBuffer::kCapacity, 'x'));
    EXPECT_FALSE(output.Flush());
    EXPECT_TRUE(output.failed());
}

}  // namespace
}  // namespace ovftools
