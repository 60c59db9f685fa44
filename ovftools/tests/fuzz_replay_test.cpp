// The fuzz check over well-formed files and deterministic damage to them,
// so every build runs it, not only the clang fuzzing build.
#include <gtest/gtest.h>

#include <random>

#include "flow_file_writer.h"
#include "fuzz_flow_file.h"

namespace ovftools::testing {
namespace {

std::optional<std::string> Check(const std::string& bytes) {
    return fuzz::CheckFlowFile({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(FuzzReplay, WellFormedAndDamagedFilesKeepTheirPromises) {
    std::mt19937 random(12345);
    for (const std::uint8_t format : {kDemo, kCompact, kAnalytic, kFull}) {
        const std::string seed = EncodeFile(format, {RichFlow(), EdgeFlow()});
        ASSERT_EQ(Check(seed), std::nullopt);
        for (int round = 0; round < 150; ++round) {
            std::string bytes = seed;
            switch (round % 3) {
                case 0:  // flipped bytes, header included
                    for (int i = 0; i < 8; ++i) {
                        bytes[random() % (round < 30 ? 4 : bytes.size())] ^=
                            static_cast<char>(1 + random() % 255);
                    }
                    break;
                case 1:  // cut short
                    bytes.resize(random() % bytes.size());
                    break;
                case 2:  // texts without terminators, every byte set
                    for (std::size_t i = 4; i < bytes.size(); ++i) {
                        bytes[i] = static_cast<char>(1 + random() % 127);
                    }
                    break;
            }
            ASSERT_EQ(Check(bytes), std::nullopt) << "format " << int{format} << " round " << round;
        }
    }
}

}  // namespace
}  // namespace ovftools::testing
