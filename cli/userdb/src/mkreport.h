// Per-address activity report over an SQLite flow table.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace userdb {

// args: program name, database, table name, address. Returns the exit status.
int RunMakeReport(std::span<const std::string_view> args, std::ostream& out);

// A table name that may be put into statement text: letters, digits and
// underscores, not starting with a digit.
bool IsPlainIdentifier(std::string_view name);

}  // namespace userdb
