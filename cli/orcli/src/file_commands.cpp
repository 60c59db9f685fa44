// Commands that write files instead of printing tables.
#include "commands.h"

namespace orcli {
namespace {

// Placeholder until the flow-matrix export and the network snapshot exist.
Outcome NotAvailable(const Context& context) {
    context.out << context.args[4] << " is not available in this build\n";
    return Outcome::Failed;
}

constexpr CommandEntry kFileCommands[] = {
    {"/flowmatrix", nullptr, NotAvailable},
    {"/snapshot", nullptr, NotAvailable},
};

}  // namespace

std::span<const CommandEntry> FileCommands() {
    return kFileCommands;
}

}  // namespace orcli
