/*
 * Checks a login's user name and digest against two sources: the users given at construction,
 * whose passwords are hashed once and kept as hex, and an SQLite file opened afresh for each
 * lookup. Accepts searches the kept list first and turns to the database when nothing there
 * matches. ResolveUserDb chooses the database path, if there is to be one.
 */
#include "auth.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

namespace orvane::sim {

std::string Sha512Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3a gives index 3, then 10, and so "3a".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

Authenticator::Authenticator(const std::vector<std::pair<std::string, std::string>>& users,
                             std::optional<std::string> userdb)
    : userdb_(std::move(userdb)) {
    for (const auto& [name, password] : users) {
        digests_.emplace_back(name, Sha512Hex(password));
    }
}

namespace {

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Looked up at every login so that edits by the user tools take effect at once.
std::optional<std::string> StoredDigest(const std::string& path, std::string_view user) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can hand back a handle even when opening fails, so it is owned before the result is
    // checked; the early return would otherwise leak it.
    std::unique_ptr<sqlite3, DbClose> db(raw);
    if (opened != SQLITE_OK) {
        return std::nullopt;
    }
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT PASSWORD FROM USERS WHERE USERNAME = ?1", -1,
                           &raw_stmt, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    // Declared after db and so destroyed before it: the statement must be finalized before its
    // connection closes.
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(raw_stmt);
    sqlite3_bind_text(stmt.get(), 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    // A NULL column yields a null pointer, from which no std::string may be built.
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

bool Authenticator::Accepts(std::string_view user, std::string_view digest) const {
    // A matching name with another digest does not end the search; the database may still accept
    // the login.
    for (const auto& [name, expected] : digests_) {
        if (name == user && expected == digest) {
            return true;
        }
    }
    if (userdb_) {
        const auto stored = StoredDigest(*userdb_, user);
        return stored && *stored == digest;
    }
    return false;
}

std::optional<std::string> ResolveUserDb(const std::optional<std::string>& option,
                                         bool have_command_line_users) {
    if (option) {
        return option;
    }
    if (const char* env = std::getenv("ORVANE_USERDB"); env != nullptr && *env != '\0') {
        return std::string(env);
    }
    if (!have_command_line_users) {
        return std::string("/opt/orvane/etc/orvaneusers.db");
    }
    return std::nullopt;
}

}  // namespace orvane::sim
