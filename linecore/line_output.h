// Writing lines. Text lines gather in a buffer the size of a pipe, which
// is written out when it is full, before any read that may wait, and at
// the end of the run; full blocks go out at once, one write each. A write
// that fails is reported and ends the run with status 1.
#ifndef LINECORE_LINE_OUTPUT_H
#define LINECORE_LINE_OUTPUT_H

#include "linecore/transform.h"

#include <algorithm>
#include <cstddef>

inline constexpr std::size_t output_buffer_size = std::size_t{64} * 1024;

struct text_output {
    // Word-aligned, and a word more, where a line is copied in aligned
    // words (see linecore/words.h): the first may start before the line,
    // and the last runs a word past it.
    alignas(word_size) char bytes[output_buffer_size + word_size];
    std::size_t used;
};
// At namespace scope: the writers are handed the block alone, as each
// program's step hands it on.
extern text_output standard_output;

// Writes out what the buffer holds. Out of line: see the clones in
// linecore/line_paths.h.
[[gnu::noinline, LINECORE_VECTOR_PCS]] void flush_output();
// Closes standard output. Some file systems report a failed write only
// when the file is closed, so a failure here is a write error too.
void close_output();

// Where the block's first zero byte is. Out of line: a rare call of the
// loop, as those in linecore/transform.h.
[[gnu::noinline, LINECORE_VECTOR_PCS]] std::size_t first_zero(const char* block);

// Copies the block to the output and tells whether it holds a zero byte,
// in one pass: on the vector paths a minimum of bytes, which vectorises
// with the copy. (The word-wise zero test, (w - 0x01...) & ~w & 0x80...,
// stays scalar there and took a fifth more time per line; the words path
// uses it, linecore/words.h.)
template <line_unit Unit>
LINECORE_INLINE bool copy_block_finding_zero(unit_t<Unit> /*unit*/, char* __restrict to, const char* __restrict from)
{
    if constexpr (Unit == line_unit::words) {
        return copy_words_finding_zero<block_size>(to, from);
    } else {
#if LINECORE_VECTOR_ASM
        // A move copies the block; the minimum of its vectors, searched for
        // a zero byte, gives that byte's place in it, 16 where there is none.
        unsigned first_zero_place;
        asm(LINECORE_Z13("mvc 0(128,%[to]),0(%[from])\n\t"
                         ".irp part,0,1,2,3,4,5,6,7\n\t"
                         "vl %%v2\\part,16*\\part(%[from])\n\t"
                         ".endr\n\t"
                         "vmnlb %%v20,%%v20,%%v21\n\t"
                         "vmnlb %%v22,%%v22,%%v23\n\t"
                         "vmnlb %%v24,%%v24,%%v25\n\t"
                         "vmnlb %%v26,%%v26,%%v27\n\t"
                         "vmnlb %%v20,%%v20,%%v22\n\t"
                         "vmnlb %%v24,%%v24,%%v26\n\t"
                         "vmnlb %%v20,%%v20,%%v24\n\t"
                         "vfenezb %%v20,%%v20,%%v20\n\t"
                         "vlgvb %[place],%%v20,7")
            : "=m"(*reinterpret_cast<char(*)[block_size]>(to)), [place] "=d"(first_zero_place)
            : [to] "a"(to), [from] "a"(from), "m"(*reinterpret_cast<const char(*)[block_size]>(from))
            : "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27");
        return first_zero_place < 16;
#else
        unsigned char smallest = 0xFF;
        for (std::size_t j = 0; j < block_size; ++j) {
            to[j] = from[j];
            smallest = std::min(smallest, static_cast<unsigned char>(from[j]));
        }
        return smallest == 0;
#endif
    }
}

// Writes the block up to its first zero byte, then a newline, through the
// output buffer.
template <line_unit Unit> LINECORE_INLINE void write_text_line(unit_t<Unit> unit, const block_string& output_block)
{
    if (output_buffer_size - standard_output.used < block_size + 1) [[unlikely]] {
        flush_output();
    }
    // The whole block is copied, a fixed size, and tested for a zero byte
    // in the same pass; zero bytes are rare, so only then is it searched.
    // The newline goes where the line ends.
    char* out = standard_output.bytes + standard_output.used;
    std::size_t length = block_size;
    if (copy_block_finding_zero(unit, out, output_block.data())) [[unlikely]] {
        length = first_zero(out);
    }
    out[length] = '\n';
    standard_output.used += length + 1;
}
LINECORE_INLINE void write_text_line(const block_string& output_block)
{
    write_text_line(baseline_unit{}, output_block);
}

// Writes all block_size bytes and a newline with one write, so that each
// line reaches a reader at once.
void write_full_block(const block_string& output_block);

#endif
