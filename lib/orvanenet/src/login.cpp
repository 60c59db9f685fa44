/*
 * Builds the text line for a login from a user name and the hex form of the password's SHA-512
 * digest. A caller that already holds the digest can enter at LoginLineFromDigest, which expects
 * it in the form PasswordDigest returns.
 */
#include <orvanenet/login.h>

#include <orvanenet/encoding.h>

#include <openssl/evp.h>

#include <array>

namespace orvanenet {

std::string PasswordDigest(std::string_view password) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(password.data(), password.size(), md.data(), &len, EVP_sha512(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 0xF];
    }
    return hex;
}

std::string LoginLineFromDigest(std::string_view user, std::string_view digest) {
    std::string name = Utf8ToLatin1(user);
    // The padding is counted after the conversion to Latin-1, so an accented letter fills one
    // place, not two. Names of 32 or more bytes are kept whole.
    if (name.size() < 32) {
        name.append(32 - name.size(), ' ');
    }
    std::string line = "User:";
    line += name;
    line += "Auth:";
    line += digest;
    return line;
}

std::string LoginLine(std::string_view user, std::string_view password) {
    return LoginLineFromDigest(user, PasswordDigest(password));
}

}  // namespace orvanenet
