// libFuzzer entry: the tools on arbitrary flow data files.
#include <cstdio>
#include <cstdlib>

#include "fuzz_flow_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto problem = ovftools::fuzz::CheckFlowFile({data, size})) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
