// Reading lines: standard input in reads of up to 128 KiB, each line's end
// found by a scan of the buffer for newlines 64 bytes at a time, and the
// line's first block copied out as pad_line pads it. A line that the
// buffer does not hold whole takes the slow path, across refills.
#ifndef LINECORE_LINE_INPUT_H
#define LINECORE_LINE_INPUT_H

#include "linecore/transform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(__i386__)
#include <emmintrin.h>
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
#include <arm_neon.h>
#elif defined(__POWER8_VECTOR__) && defined(__LITTLE_ENDIAN__)
#include <altivec.h>
// altivec.h makes these words keywords, bool among them; C++ has its own.
#undef vector
#undef pixel
#undef bool
#endif

// Large enough that reading a file takes few system calls. A line's first
// block is read whole from wherever the line starts, so the buffer holds a
// block more than is ever read into it.
inline constexpr std::size_t input_capacity = std::size_t{128} * 1024;
// At namespace scope: more than a stack should be asked for, and in zeroed
// storage, so that what a block read beyond the data reads is defined.
// Block-aligned, so that each chunk the newline scan reads lies in one
// cache line.
// A word more lets the aligned words of a line's first block (see
// linecore/words.h) run a word past it.
alignas(block_size) extern char input_buffer[input_capacity + block_size + word_size];

// Newlines are found a chunk at a time, as a mask with one bit a byte. A
// chunk may run past the data into the slack.
inline constexpr std::size_t chunk_size = 64;
static_assert(input_capacity % chunk_size == 0 && chunk_size <= block_size);

// What a run's reader keeps from one line to the next.
struct line_input {
    std::size_t begin = 0; // where the next line starts in input_buffer
    std::size_t end = 0;   // where the data read ends
    // The newlines not yet taken by a line in the chunk that ends at
    // scanned_to.
    std::size_t scanned_to = 0;
    std::uint64_t newline_bits = 0;
    // A read of a regular file never waits for more input to arrive, so
    // output may gather until the buffer is full; any other input may
    // wait, and what is computed is written out before each read of it.
    bool may_wait = true;
    // Once the input has ended or failed it stays so: a terminal gives
    // more after Ctrl-D, and a socket may give 0 after its error.
    bool over = false;
    int error = 0; // errno of the read that failed, else 0
};

// The reader at the start of a run, before its first read.
line_input start_input();

enum class read_status { line, end, error };

// A word at a time: the newlines are the zero bytes of the word XOR
// newlines, their marks gathered into one bit a byte.
LINECORE_INLINE std::uint64_t newlines_in_words(const char* chunk)
{
    std::uint64_t bits = 0;
    const auto* aligned = static_cast<const char*>(__builtin_assume_aligned(chunk, chunk_size));
    for (std::size_t part = 0; part < chunk_size / word_size; ++part) {
        const word marks = zero_bytes(little_endian(load_word(aligned + part * word_size)) ^ repeat_byte('\n'));
        bits |= std::uint64_t{gather_marks(marks)} << (part * word_size);
    }
    return bits;
}

LINECORE_VECTOR_INLINE std::uint64_t newlines_in_vectors(const char* chunk)
{
    std::uint64_t bits = 0;
#if defined(__SSE2__) || defined(__i386__)
    // SSE2 serves every clone: the scan is a small part of a line's time.
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t part = 0; part < chunk_size / 16; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
        const auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        bits |= std::uint64_t{found} << (16 * part);
    }
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
    // ARM has no byte mask instruction, and a plain loop over the bytes
    // compiled to each byte widened to a 64-bit lane and shifted into
    // place: stepseal took 400 instructions a line of words on aarch64, 245
    // with this. Each match keeps only its own bit of an 8-byte group; the bits
    // are distinct, so pairwise adds, summing 2, 4 and then 8 neighbours,
    // put each group's bits in one byte: the same mask, in 16 instructions.
    const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t newline = vdupq_n_u8('\n');
    uint8x16_t parts[chunk_size / 16];
    for (std::size_t part = 0; part < chunk_size / 16; ++part) {
        const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(chunk + 16 * part));
        parts[part] = vandq_u8(vceqq_u8(bytes, newline), place);
    }
#ifdef __aarch64__
    const uint8x16_t quarters = vpaddq_u8(vpaddq_u8(parts[0], parts[1]), vpaddq_u8(parts[2], parts[3]));
    bits = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quarters, quarters)), 0);
#else
    // 32-bit ARM's pairwise add takes halves of 8 bytes.
    uint8x8_t pairs[chunk_size / 16];
    for (std::size_t part = 0; part < chunk_size / 16; ++part) {
        pairs[part] = vpadd_u8(vget_low_u8(parts[part]), vget_high_u8(parts[part]));
    }
    bits = vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(vpadd_u8(pairs[0], pairs[1]), vpadd_u8(pairs[2], pairs[3]))), 0);
#endif
#elif defined(__POWER8_VECTOR__) && defined(__LITTLE_ENDIAN__)
    // POWER8's bit permute gathers a chosen bit of each of 16 bytes into a
    // 16-bit mask in one instruction. The compiler left a plain loop over
    // the bytes a byte loop, and the word scan took 356 instructions a line
    // of words with stepseal where this takes 302.
    // Bits in big-endian numbering: byte j of memory's is 120 - 8j.
    const __vector unsigned char order = {120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0};
    const __vector unsigned char newline = vec_splats(static_cast<unsigned char>('\n'));
    for (std::size_t part = 0; part < chunk_size / 16; ++part) {
        const __vector unsigned char bytes = vec_xl(0, reinterpret_cast<const unsigned char*>(chunk + 16 * part));
        const auto found = reinterpret_cast<__vector unsigned long long>(
            vec_bperm(reinterpret_cast<__vector unsigned char>(vec_cmpeq(bytes, newline)), order));
        bits |= found[1] << (16 * part);
    }
#elif LINECORE_VECTOR_ASM
    // The z13 has no byte mask instruction either. Each match keeps its
    // bit of an 8-byte group, as on ARM; sums across words, then across
    // doublewords, put each group's bits in a doubleword's low byte; packs
    // gather the eight bytes, the first chunk byte's group first. The
    // machine is big-endian: a byte-reversing move puts that group low.
    static constexpr unsigned char place[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    asm(LINECORE_Z13("vrepib %%v16,10\n\t"
                     "vl %%v17,%[place]\n\t"
                     "vzero %%v18\n\t"
                     ".irp part,0,1,2,3\n\t"
                     "vl %%v2\\part,16*\\part(%[chunk])\n\t"
                     "vceqb %%v2\\part,%%v2\\part,%%v16\n\t"
                     "vn %%v2\\part,%%v2\\part,%%v17\n\t"
                     "vsumb %%v2\\part,%%v2\\part,%%v18\n\t"
                     "vsumgf %%v2\\part,%%v2\\part,%%v18\n\t"
                     ".endr\n\t"
                     "vpkg %%v20,%%v20,%%v21\n\t"
                     "vpkg %%v22,%%v22,%%v23\n\t"
                     "vpkf %%v20,%%v20,%%v22\n\t"
                     "vpkh %%v20,%%v20,%%v20\n\t"
                     "vlgvg %[bits],%%v20,0\n\t"
                     "lrvgr %[bits],%[bits]")
        : [bits] "=d"(bits)
        : [chunk] "a"(chunk), "m"(*reinterpret_cast<const char(*)[chunk_size]>(chunk)), [place] "R"(place)
        : "v16", "v17", "v18", "v20", "v21", "v22", "v23");
#else
    // No vector scan for this machine: the word scan serves.
    bits = newlines_in_words(chunk);
#endif
    return bits;
}

template <line_unit Unit> LINECORE_INLINE std::uint64_t newlines_in_chunk(unit_t<Unit> /*unit*/, const char* chunk)
{
    if constexpr (Unit == line_unit::words) {
        return newlines_in_words(chunk);
    } else {
        return newlines_in_vectors(chunk);
    }
}

// The position of the first newline not yet taken, or input.end when the
// data holds no more. Lines take their newlines in order, so this is the
// end of the line that starts at input.begin.
template <line_unit Unit> LINECORE_INLINE std::size_t take_newline(unit_t<Unit> unit, line_input& input)
{
    while (input.newline_bits == 0) {
        if (input.scanned_to >= input.end) {
            return input.end;
        }
        input.newline_bits = newlines_in_chunk(unit, input_buffer + input.scanned_to);
        const std::size_t in_data = input.end - input.scanned_to;
        if (in_data < chunk_size) {
            input.newline_bits &= (std::uint64_t{1} << in_data) - 1;
        }
        input.scanned_to += chunk_size;
    }
    const std::size_t newline =
        input.scanned_to - chunk_size + static_cast<std::size_t>(lowest_set_bit(input.newline_bits));
    input.newline_bits &= input.newline_bits - 1;
    return newline;
}

// block_size bytes of 0xFF, then block_size of 0: the block_size bytes
// from block_size - length on are a line's mask, 0xFF for each byte it
// takes from the line and 0 for each it pads. One unaligned load a vector,
// where comparing positions with the length held a vector of positions
// in a register for each vector of the block.
inline constexpr auto keep_masks = [] {
    std::array<unsigned char, 2 * block_size> masks{};
    std::fill_n(masks.begin(), block_size, 0xFF);
    return masks;
}();

// The line's first block, padded as pad_line pads it, in one pass of block
// moves: the buffer's slack lets the whole block be read wherever the line
// starts.
template <line_unit Unit> LINECORE_INLINE void copy_padded_block(unit_t<Unit> /*unit*/, char* __restrict to,
                                                                 const char* __restrict from, std::size_t length)
{
    const unsigned char* keep = keep_masks.data() + block_size - std::min(length, block_size);
    if constexpr (Unit == line_unit::words) {
        copy_padded_words<block_size>(to, from, length, keep, pad_char);
    } else {
#if LINECORE_VECTOR_ASM
        // A move copies the block, and the same move, run by EXRL at the
        // length the line lacks, pads it: six instructions where vectors
        // take thirty. EXRL's register holds the length less one.
        static constexpr auto pads = [] {
            std::array<char, block_size> block{};
            block.fill(pad_char);
            return block;
        }();
        const std::size_t kept = std::min(length, block_size);
        std::size_t lacking_less_one; // -1 where the line fills the block
        asm("mvc 0(128,%[to]),0(%[from])\n\t"
            "lghi %[lacking],127\n\t"
            "sgr %[lacking],%[kept]\n\t"
            "jl 1f\n\t"
            "exrl %[lacking],2f\n\t"
            "j 1f\n"
            "2:\tmvc 0(1,%[tail]),0(%[pads])\n"
            "1:"
            : "=m"(*reinterpret_cast<char(*)[block_size]>(to)), [lacking] "=&a"(lacking_less_one)
            : [to] "a"(to), [from] "a"(from), [kept] "d"(kept), [tail] "a"(to + kept), [pads] "a"(pads.data()),
              "m"(*reinterpret_cast<const char(*)[block_size]>(from)), "m"(pads)
            : "cc");
#else
        for (std::size_t j = 0; j < block_size; ++j) {
            // Read whatever the mask, so that it vectorises: a bitwise select.
            const auto byte = static_cast<unsigned char>(from[j]);
            constexpr auto pad = static_cast<unsigned char>(pad_char);
            to[j] = static_cast<char>(((byte ^ pad) & keep[j]) ^ pad);
        }
#endif
    }
}

// The slow path of read_line, for a line whose newline the buffer does
// not hold: it keeps the line's first block, skips the rest, and refills
// until the newline or the end of input. Out of line: see the clones in
// linecore/line_paths.h.
[[gnu::noinline, LINECORE_VECTOR_PCS]] read_status read_line_across_refills(line_input& input, block_string& line);

// Reads the next line of standard input into line, without its newline,
// brought to block length as pad_line brings it: its first block_size
// bytes, a shorter line padded with pad_char. The rest of a longer line is
// skipped, so memory stays bounded whatever the input. A carriage return
// stays in the line, a last line without a newline counts (also when a
// read error follows it), and nothing follows a final newline. Everything
// written so far is flushed before any read that may wait.
template <line_unit Unit>
LINECORE_INLINE read_status read_line(unit_t<Unit> unit, line_input& input, block_string& line)
{
    const std::size_t newline = take_newline(unit, input);
    if (newline == input.end) [[unlikely]] {
#ifdef __aarch64__
        // Through a copy, so that no call takes the address of the loop's
        // reader, which then stays in registers: 6 instructions a line
        // fewer. Not on x86-64, where the AVX-512 clone then spilled more
        // and took a twentieth more time a line.
        line_input across = input;
        const read_status status = read_line_across_refills(across, line);
        input = across;
        return status;
#else
        return read_line_across_refills(input, line);
#endif
    }
    if (line.size() != block_size) [[unlikely]] { // a step may change its line
        resize_to_block(line);
    }
    assert(input.begin + block_size <= sizeof input_buffer);
    copy_padded_block(unit, line.data(), input_buffer + input.begin, newline - input.begin);
    input.begin = newline + 1;
    return read_status::line;
}
LINECORE_INLINE read_status read_line(line_input& input, block_string& line)
{
    return read_line(baseline_unit{}, input, line);
}

#endif
