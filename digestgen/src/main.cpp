/*
 * Passes the command-line arguments after the program name to RunDigestgen and returns its result
 * as the exit status.
 */
#include <orvane/password_prompt.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "digestgen.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const digestgen::RunContext context{".", std::cout, &orvane::ReadPasswordWithoutEcho, {}, {}};
    return digestgen::RunDigestgen(args, context);
}
