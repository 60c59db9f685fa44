// make_seeds DIR: writes starting inputs for the fuzzer, well-formed files
// of every record format with zero, one and two records.
#include <filesystem>
#include <string>

#include "flow_file_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    namespace t = ovftools::testing;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const std::uint8_t format : {t::kDemo, t::kCompact, t::kAnalytic, t::kFull}) {
        std::vector<t::Flow> flows;
        for (const t::Flow& flow : {t::RichFlow(), t::EdgeFlow()}) {
            t::WriteBytes(dir / ("seed_" + std::to_string(format) + "_" + std::to_string(flows.size())),
                          t::EncodeFile(format, flows));
            flows.push_back(flow);
        }
        t::WriteBytes(dir / ("seed_" + std::to_string(format) + "_2"), t::EncodeFile(format, flows));
    }
    return 0;
}
