// orvane-sim: a simulated Orvane server for development, tests, the demo and benchmarks.
#include <iostream>
#include <string>
#include <vector>

#include "generators.h"
#include "server.h"
#include "sim_options.h"

// The first argument alone selects a generator, before any option parsing, so generator arguments
// never reach ParseSimOptions. Options that fail to parse print the error and the usage text, and
// the status is 1.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && orvane::sim::IsGeneratorCommand(args[0])) {
        return orvane::sim::RunGenerator(args, std::cout, std::cerr);
    }
    const auto parsed = orvane::sim::ParseSimOptions(args);
    if (!parsed.options) {
        std::cerr << "orvane-sim: " << parsed.error << '\n' << orvane::sim::kSimUsage;
        return 1;
    }
    return orvane::sim::RunSim(*parsed.options);
}
