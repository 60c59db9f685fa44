// Login checks: users given on the command line and the user database file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::sim {

// SHA-512 of the bytes as 128 lowercase hexadecimal digits.
std::string Sha512Hex(std::string_view bytes);

class Authenticator {
  public:
    // `userdb`: the database file to consult, or none.
    Authenticator(const std::vector<std::pair<std::string, std::string>>& users,
                  std::optional<std::string> userdb);
    bool Accepts(std::string_view user, std::string_view digest) const;

  private:
    std::vector<std::pair<std::string, std::string>> digests_;  // name, digest
    std::optional<std::string> userdb_;
};

// The database the server reads: --userdb, else ORVANE_USERDB, else the fixed path when
// no user was given on the command line.
std::optional<std::string> ResolveUserDb(const std::optional<std::string>& option,
                                         bool have_command_line_users);

}  // namespace orvane::sim
