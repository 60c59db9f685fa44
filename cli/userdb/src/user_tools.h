// The six user database tools. Each Run function takes the command line
// (program name first), the console and the database path, and returns the
// exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console.h"

namespace userdb {

inline constexpr std::string_view kUserDatabasePath = "/opt/orvane/etc/orvaneusers.db";

// The fixed path, unless ORVANE_USERDB names another file.
std::string UserDatabasePath();

// The name as stored: surrounding white space removed.
std::string TrimName(std::string_view name);

using Arguments = std::span<const std::string_view>;

int RunCreateUserDb(Arguments args, Console& console, const std::string& path);
int RunAddUser(Arguments args, Console& console, const std::string& path);
int RunSetUserPassword(Arguments args, Console& console, const std::string& path);
int RunSetUserPrivilege(Arguments args, Console& console, const std::string& path);
int RunDeleteUser(Arguments args, Console& console, const std::string& path);
int RunListUserDb(Arguments args, Console& console, const std::string& path);

}  // namespace userdb
