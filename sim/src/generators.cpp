#include "generators.h"

#include <ostream>

namespace orvane::sim {

bool IsGeneratorCommand(std::string_view command) {
    return command == "gen-flowfile" || command == "gen-brick";
}

int RunGenerator(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    (void)args;
    (void)out;
    err << "orvane-sim: generators are not built yet\n";
    return 1;
}

}  // namespace orvane::sim
