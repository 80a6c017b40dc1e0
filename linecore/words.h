// The per-line operations a word at a time, for the paths of machines
// without a vector unit: the bytes of a word handled side by side in an
// ordinary register, in the manner of Linux's word-at-a-time.h. Each trick
// keeps every byte's arithmetic inside its byte (no carry or borrow
// crosses into the next), so a word does what a vector of bytes would.
#ifndef LINECORE_WORDS_H
#define LINECORE_WORDS_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __ARM_FEATURE_SIMD32
#include <arm_acle.h>
#endif

// The machine's own word: 8 bytes on 64-bit machines, 4 on 32-bit ones.
using word = std::uintptr_t;
inline constexpr std::size_t word_size = sizeof(word);

// Each byte of the word holds b.
constexpr word repeat_byte(unsigned char b)
{
    return ~word{0} / 0xFF * b;
}
inline constexpr word high_bits = repeat_byte(0x80);
inline constexpr word low_bits = repeat_byte(0x7F);

// riscv64's compiler splits an access it cannot prove aligned into
// bytes, eight loads and a dozen shifts for a word, and boards often trap
// on one that is not: there the words are read and written aligned, and
// shifted into place.
#if defined(__riscv)
#define LINECORE_ALIGNED_WORDS 1
// Its shifts put the first byte in memory lowest.
static_assert(std::endian::native == std::endian::little);
#else
#define LINECORE_ALIGNED_WORDS 0
#endif

// A word at an address that is a multiple of word_size, and at any other.
inline word load_word(const void* from)
{
    word w;
    std::memcpy(&w, __builtin_assume_aligned(from, word_size), word_size);
    return w;
}
inline void store_word(void* to, word w)
{
    std::memcpy(__builtin_assume_aligned(to, word_size), &w, word_size);
}
inline word load_unaligned_word(const void* from)
{
    word w;
    std::memcpy(&w, from, word_size);
    return w;
}
inline void store_unaligned_word(void* to, word w)
{
    std::memcpy(to, &w, word_size);
}

// A word with its first byte in memory lowest, whatever the machine's
// byte order: the order the masks of a chunk count in.
inline word little_endian(word w)
{
    if constexpr (std::endian::native == std::endian::big) {
        return sizeof(word) == 8 ? static_cast<word>(__builtin_bswap64(w)) : static_cast<word>(__builtin_bswap32(w));
    }
    return w;
}

// 0x80 in each byte that is zero, 0 in every other: bit 7 of (b & 0x7F) +
// 0x7F is set for b & 0x7F nonzero, and b's own bit 7 covers the rest. No
// sum passes 0xFE, so no carry leaves its byte.
inline word zero_bytes(word w)
{
#ifdef __ARM_FEATURE_SIMD32
    // ARMv6's byte subtract flags each byte that does not borrow, which
    // 0 - b does only for b = 0; select takes 0x80 for those: two
    // instructions where the sums take four.
    __usub8(0, w);
    return __sel(high_bits, 0);
#else
    return ~(((w & low_bits) + low_bits) | w) & high_bits;
#endif
}

// Bit i set for byte i (counted from the first in memory) of a mark of
// zero_bytes: a multiply moves each byte's bit 7 to its place in the top
// byte, by shifts that are all distinct, so no two bits meet and nothing
// carries.
constexpr unsigned gather_marks(word marks)
{
    if constexpr (sizeof(word) == 8) {
        return static_cast<unsigned>((marks * 0x0002040810204081) >> 56);
    } else {
        return static_cast<unsigned>((marks * 0x00204081) >> 28);
    }
}

// The index of the lowest set bit of a mask that is not 0. On 32-bit
// machines std::countr_zero of 64 bits calls the compiler's library, where
// two counts of 32 bits take a few instructions. rv64gc has no count at
// all, and its library counts a byte at a time, 34 instructions a line:
// here the lowest bit, times a de Bruijn sequence, leaves a distinct 6-bit
// pattern in the top bits for each place, which a table turns into it.
inline constexpr std::uint64_t de_bruijn_64 = 0x03F79D71B4CA8B09;
inline constexpr auto de_bruijn_places = [] {
    std::array<unsigned char, 64> places{};
    for (unsigned place = 0; place < 64; ++place) {
        places[(de_bruijn_64 << place) >> 58] = static_cast<unsigned char>(place);
    }
    return places;
}();
constexpr unsigned lowest_set_bit(std::uint64_t bits)
{
#if defined(__riscv) && !defined(__riscv_zbb)
    return de_bruijn_places[((bits & (~bits + 1)) * de_bruijn_64) >> 58];
#else
    if constexpr (sizeof(word) < 8) {
        const auto low = static_cast<std::uint32_t>(bits);
        return low != 0 ? static_cast<unsigned>(std::countr_zero(low))
                        : 32 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint32_t>(bits >> 32)));
    }
    return static_cast<unsigned>(std::countr_zero(bits));
#endif
}

// Whether any byte in the words ORed into any is zero, from (w - 0x01...)
// & ~w: bit 7 of a byte is set where the byte is zero, and otherwise only
// above a zero byte, whose borrow it takes. So it is exact for "any".
constexpr word zero_byte_hint(word w)
{
    return (w - repeat_byte(1)) & ~w;
}

// The combination of a word of line bytes with a word of block bytes, as
// combine_byte has it for each byte: v + 33, less 94 where v, read as
// signed, is above 93, and plus 94 where it is below -93.
//
// Where no byte of v has bit 7 (ASCII against the key block: nearly every
// word) a byte is above 93 when its sum with 0x22 reaches bit 7, and
// neither sum passes 0xA1. Otherwise bit 7 is set apart: low = v & 0x7F
// folds down at 0x5E and above where bit 7 is clear, up at 0x22 and below
// where it is set, and bit 7, added back last, is an XOR.
[[gnu::always_inline]] inline word combine_word(word p, word k)
{
    const word v = p ^ k;
#ifdef __ARM_FEATURE_SIMD32
    // ARMv6's signed byte compares flag the bytes above 93 and those not
    // below -93, and select picks each byte's addend by the flags: 33 - 94,
    // 33 or 33 + 94, added with a byte add. Eight instructions a word,
    // whatever its bytes.
    __ssub8(v, repeat_byte(94));
    const word folded_down = __sel(repeat_byte(static_cast<unsigned char>(33 - 94)), repeat_byte(33));
    __ssub8(v, repeat_byte(static_cast<unsigned char>(-93)));
    return __uadd8(v, __sel(folded_down, repeat_byte(33 + 94)));
#else
    // 94 in each byte marked with 0x80.
    const auto times_94 = [](word marks) {
        return (marks >> 7) * 94;
    };
    const word high = v & high_bits;
    if (high == 0) [[likely]] {
        return v + repeat_byte(33) - times_94((v + repeat_byte(0x22)) & high_bits);
    }
    const word low = v ^ high;
    const word down = (low + repeat_byte(0x22)) & ~v & high_bits;
    const word up = high & ~(low + repeat_byte(0x5D));
    return (low + repeat_byte(33) - times_94(down) + times_94(up)) ^ high;
#endif
}

// The word with its last byte in memory raised by one, wrapping from 255
// to 0 with no carry into the byte before it. Little-endian, that byte is
// the word's top one, whose carry leaves the word.
constexpr word step_last_byte(word w)
{
    if constexpr (std::endian::native == std::endian::little) {
        return w + (word{1} << (8 * (word_size - 1)));
    }
    return (w & ~word{0xFF}) | ((w + 1) & 0xFF);
}

// The BlockSize bytes from `from`, any address, to `to`, word-aligned,
// with each byte from length on (if below BlockSize) pad instead, chosen
// by keep: BlockSize bytes, 0xFF for each byte that stays and 0 for each
// padded, where a word may be read from any address.
template <std::size_t BlockSize>
[[gnu::always_inline]] inline void copy_padded_words(char* to, const char* from, [[maybe_unused]] std::size_t length,
                                                     [[maybe_unused]] const unsigned char* keep, unsigned char pad)
{
    static_assert(BlockSize <= 128, "a byte holds 0x7F + BlockSize");
    const word pads = repeat_byte(pad);
#if LINECORE_ALIGNED_WORDS
    // Two aligned words make each word of the line: the bytes from `from`
    // on of the first and those before it of the next (little-endian).
    // Shifting by 1 and then the rest keeps each shift below the word's
    // width where `from` is aligned.
    const auto* aligned = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(from) & ~(word_size - 1));
    const unsigned down = 8 * static_cast<unsigned>(from - aligned);
    const unsigned up = 8 * word_size - 1 - down;
    word next = load_word(aligned);
    // keep, unaligned too, is counted instead: bit 7 of 0x7F + length - i
    // is set where position i < length, a word of positions at a time; no
    // byte of it passes 0xFF or goes below 0.
    word keep_marks = repeat_byte(static_cast<unsigned char>(0x7F + std::min(length, BlockSize)));
    for (std::size_t b = 0; b < word_size; ++b) {
        keep_marks -= word{b} << (8 * b); // byte b less b (little-endian)
    }
#endif
#pragma GCC unroll 32
    for (std::size_t j = 0; j < BlockSize; j += word_size) {
#if LINECORE_ALIGNED_WORDS
        const word first = next;
        next = load_word(aligned + j + word_size);
        const word bytes = (first >> down) | ((next << 1) << up);
        const word kept = ((keep_marks & high_bits) >> 7) * 0xFF;
        keep_marks -= repeat_byte(static_cast<unsigned char>(word_size));
#else
        const word bytes = load_unaligned_word(from + j);
        const word kept = load_unaligned_word(keep + j);
#endif
        store_word(to + j, ((bytes ^ pads) & kept) ^ pads);
    }
}

// Copies BlockSize bytes from `from`, word-aligned, to `to`, any address,
// and tells whether any of them is zero.
template <std::size_t BlockSize> [[gnu::always_inline]] inline bool copy_words_finding_zero(char* to, const char* from)
{
    word hint = 0;
#if LINECORE_ALIGNED_WORDS
    // Each aligned word of `to` takes the end of one word of the block and
    // the start of the next; the first keeps the bytes before `to`.
    auto* aligned = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(to) & ~(word_size - 1));
    const unsigned up = 8 * static_cast<unsigned>(to - aligned);
    const unsigned down = 8 * word_size - 1 - up;
    const word last = load_word(aligned) & ((word{1} << up) - 1);
    word previous = 0;
#pragma GCC unroll 32
    for (std::size_t j = 0; j < BlockSize; j += word_size) {
        const word w = load_word(from + j);
        hint |= zero_byte_hint(w);
        store_word(aligned + j, (j == 0 ? last : (previous >> 1) >> down) | (w << up));
        previous = w;
    }
    store_word(aligned + BlockSize, (previous >> 1) >> down);
#else
#pragma GCC unroll 32
    for (std::size_t j = 0; j < BlockSize; j += word_size) {
        const word w = load_word(from + j);
        hint |= zero_byte_hint(w);
        store_unaligned_word(to + j, w);
    }
#endif
    return (hint & high_bits) != 0;
}

#endif
