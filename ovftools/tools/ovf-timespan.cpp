/*
 * Hands the arguments and standard streams to RunTimespan, whose result becomes the exit status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "ovftools/ovf_timespan.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    return ovftools::RunTimespan(args, std::cout, std::cerr);
}
