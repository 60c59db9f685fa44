/*
 * Passes the arguments and standard output to RunMakeReport, whose result becomes the exit status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "mkreport.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    return userdb::RunMakeReport(args, std::cout);
}
