// Copying the text of a fixed-width record field into output, escaping as
// it goes: one pass finds both the end of the text (its first NUL) and the
// bytes to escape, sixteen bytes at a time where the machine allows.
#pragma once

#include <array>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ovftools {

// The bytes a writer must look at: NUL ends every text; JSON escapes the
// quote, the backslash and every control character, CSV doubles the quote.
enum class Escaping { Json, Csv };

template <Escaping kind>
constexpr bool IsSpecial(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if constexpr (kind == Escaping::Json) {
        return byte < 0x20 || c == '"' || c == '\\';
    } else {
        return byte == 0 || c == '"';
    }
}

// Copies bytes of `text` from `from` on to `out` until a special byte or the
// end of the field, advancing both. May store up to 16 bytes beyond what it
// copies: the caller's room must allow for that.
template <Escaping kind, std::size_t N>
inline void CopyPlain(const char* text, std::size_t& from, char*& out) {
#ifdef __SSE2__
    while (from + 16 <= N) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        __m128i special = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
        if constexpr (kind == Escaping::Json) {
            // Unsigned bytes up to 0x1F, NUL among them, and the backslash.
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
            special = _mm_or_si128(special, control);
            special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
        } else {
            special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
        }
        if (const int mask = _mm_movemask_epi8(special); mask != 0) {
            const auto plain = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            from += plain;
            out += plain;
            return;
        }
        from += 16;
        out += 16;
    }
#endif
    while (from < N && !IsSpecial<kind>(text[from])) {
        *out++ = text[from++];
    }
}

// Writes the text of `field` (up to its first NUL, never past its end) to
// `out`, each special byte but NUL through `escape(out, byte)`, which
// returns the new end. Returns the end of what was written; the room at
// `out` must exceed the longest escaped text by 16 bytes.
template <Escaping kind, std::size_t N, class Escape>
char* PutFieldText(char* out, const std::array<char, N>& field, Escape escape) {
    const char* text = field.data();
    std::size_t from = 0;
    for (;;) {
        CopyPlain<kind, N>(text, from, out);
        if (from == N || text[from] == '\0') {
            return out;
        }
        out = escape(out, text[from++]);
    }
}

}  // namespace ovftools
