// pumper: loads the Orvane server's data bricks into the configured analytics stores.
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "pump.h"

namespace {
// Written by the handler and read through stopRequested. A flag of this type can be set from a
// signal handler at any moment without being seen half written.
volatile std::sig_atomic_t stopSignal = 0;
extern "C" void RequestStop(int) {
    stopSignal = 1;
}
}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    // System calls such as read go on after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    pumper::RunContext context{.out = std::cout, .err = std::cerr};
    context.stopRequested = [] { return stopSignal != 0; };
    return pumper::RunPumper(args, context);
}
