/*
 * Hands the arguments, the standard streams, a no-echo password reader and the database path to
 * RunCreateUserDb, whose result becomes the exit status.
 */
#include <orvane/password_prompt.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "user_tools.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    userdb::Console console{std::cin, std::cout, orvane::ReadPasswordWithoutEcho};
    return userdb::RunCreateUserDb(args, console, userdb::UserDatabasePath());
}
