#include <orcli/orcli.h>
#include <orvane/terminal_text.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // What reaches the terminal, from the server or from the library's
    // messages, has its control characters shown, never acted upon.
    const orvane::TerminalSafeOutput safe_output(std::cout);
    return orcli::Run(args, std::cout);
}
