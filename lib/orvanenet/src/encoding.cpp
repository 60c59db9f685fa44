#include <orvanenet/encoding.h>

#include "encoding_internal.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace orvanenet {
namespace detail {

std::size_t CountHighBytes(std::string_view s) {
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // One bit per high byte, summed across the bytes by one multiply.
        const std::uint64_t ones = (word & 0x8080808080808080ULL) >> 7;
        count += static_cast<std::size_t>((ones * 0x0101010101010101ULL) >> 56);
    }
    for (; i < s.size(); ++i) {
        count += static_cast<unsigned char>(s[i]) >> 7;
    }
    return count;
}

// Large replies fill hundreds of MB of fresh memory, and a refresh decodes
// dozens of replies of a few MB; faulting such memory in 2 MiB pages instead of
// 4 KiB ones is most of the decoding time on some hosts.
void AdviseHugePages(const void* start, std::size_t length) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (start == nullptr || length < kHuge) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace detail

using detail::AdviseHugePages;
using detail::CountHighBytes;

void Latin1ToUtf8(std::string_view latin1, std::string& out) {
    const std::size_t high = CountHighBytes(latin1);
    if (high == 0) {
        out.append(latin1);
        return;
    }
    std::size_t pos = out.size();
    if (out.capacity() < pos + latin1.size() + high) {
        out.reserve(pos + latin1.size() + high);
    }
    AdviseHugePages(out.data() + pos, out.capacity() - pos);
    out.resize(pos + latin1.size() + high);
    char* dst = out.data();
    const char* src = latin1.data();
    const std::size_t n = latin1.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII move in bulk.
        std::size_t run = i;
        while (run + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, src + run, 8);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            run += 8;
        }
        while (run < n && static_cast<unsigned char>(src[run]) < 0x80) {
            ++run;
        }
        std::memcpy(dst + pos, src + i, run - i);
        pos += run - i;
        i = run;
        if (i < n) {
            const auto c = static_cast<unsigned char>(src[i++]);
            dst[pos++] = static_cast<char>(0xC0 | (c >> 6));
            dst[pos++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
        bool valid = len > 1 && i + len <= utf8.size();
        std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = static_cast<unsigned char>(utf8[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: take the byte as the character of the same code.
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += len;
    }
    return out;
}

}  // namespace orvanenet
