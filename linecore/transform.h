// The blocks and the arithmetic every filter shares: the key block,
// bringing a line to block length, the byte combination and the counter
// step.
#ifndef LINECORE_TRANSFORM_H
#define LINECORE_TRANSFORM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "linecore/words.h"

// What a path's per-line operations work in: vectors of 16 bytes or more,
// which the compiler makes of the plain loops, or the machine's words
// (linecore/words.h). A clone of the line loop (linecore/line_paths.h)
// hands its unit to each operation that has a form for each.
enum class line_unit { vectors, words };
template <line_unit Unit> using unit_t = std::integral_constant<line_unit, Unit>;

// Whether the baseline every build of the target has a vector unit: SSE2
// on x86-64, NEON on aarch64, VSX on ppc64le (and the vector facility on
// s390x, where the build asks for the z13 or later). Where it has none,
// the baseline goes a word at a time.
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__VSX__) || defined(__VX__)
#define LINECORE_BASELINE_WORDS 0
#else
#define LINECORE_BASELINE_WORDS 1
#endif
using baseline_unit = unit_t<LINECORE_BASELINE_WORDS ? line_unit::words : line_unit::vectors>;

// Where the baseline goes a word at a time, the vector unit that many of
// the machine's processors have, which a path of its own uses where the
// processor has it (linecore/line_paths.h): SSE2 on i686, NEON on armhf,
// the vector facility (the z13 on) on s390x. On i686 and armhf its vector
// code is compiled for that unit alone, as the target of its functions.
#if LINECORE_BASELINE_WORDS && defined(__GNUC__) && defined(__i386__)
#define LINECORE_VECTOR_SETS "sse2"
#elif LINECORE_BASELINE_WORDS && defined(__GNUC__) && defined(__arm__) && defined(__ARM_FP)
#define LINECORE_VECTOR_SETS "fpu=neon"
#endif
// GCC for s390x inlines no function compiled without the vector facility
// into one compiled with it (the facility changes how vectors are passed),
// so a clone with it as its target could not take the step and the
// operations. There the vector code is assembly for the z13, in functions
// compiled for the baseline. It uses only v16 to v31, which code compiled
// for the baseline never holds and every call may change, and keeps
// nothing in them from one statement to the next. GCC only: clang's s390x
// assembler is untried.
#if LINECORE_BASELINE_WORDS && defined(__GNUC__) && !defined(__clang__) && defined(__s390x__)
#define LINECORE_VECTOR_ASM 1
#define LINECORE_Z13(text) ".machine push\n\t.machine \"z13\"\n\t" text "\n\t.machine pop"
#else
#define LINECORE_VECTOR_ASM 0
#endif
#ifdef LINECORE_VECTOR_SETS
#define LINECORE_VECTOR_TARGET gnu::target(LINECORE_VECTOR_SETS)
#else
#define LINECORE_VECTOR_TARGET
#endif
// A function of vector code for the vector path alone. It cannot be
// always_inline where it has the unit as its target: the functions
// between it and the path's clone have none, and GCC refuses to inline it
// into them. The clone, which flattens, inlines it all the same.
#ifdef LINECORE_VECTOR_SETS
#define LINECORE_VECTOR_INLINE [[LINECORE_VECTOR_TARGET]] inline
#else
#define LINECORE_VECTOR_INLINE LINECORE_INLINE
#endif

inline constexpr std::size_t block_size = 128;
inline constexpr char pad_char = '0';

// The memory of every block starts on a multiple of block_size, so that no
// block straddles a page. Each line stores and loads the blocks whole, and
// an access split across two pages costs several times one within a page,
// the more so where a load must wait for the store before it: where the
// heap once placed fixseal's output block across a page boundary, fixseal
// took a fifth more time per line than stepseal.
// Ends the run with a message where the memory is not there.
void* allocate_block_memory(std::size_t size);
void free_block_memory(void* memory) noexcept;

// The allocator interface that a standard string asks of its memory.
template <typename Byte> struct block_allocator {
    static_assert(sizeof(Byte) == 1);
    using value_type = Byte;
    Byte* allocate(std::size_t size)
    {
        return static_cast<Byte*>(allocate_block_memory(size));
    }
    void deallocate(Byte* memory, std::size_t /*size*/) noexcept
    {
        free_block_memory(memory);
    }
};
template <typename A, typename B> constexpr bool operator==(block_allocator<A> /*a*/, block_allocator<B> /*b*/)
{
    return true;
}

// A block, or a line: a standard library string on block-aligned memory.
using block_string = std::basic_string<char, std::char_traits<char>, block_allocator<char>>;

// The per-line operations are inline and always inlined: the line loop
// runs as one clone per instruction set (linecore/line_paths.h), and each
// clone gets its own vector code for them only when they are in it.
#define LINECORE_INLINE [[gnu::always_inline]] inline

// The line loop's rare calls (linecore/line_paths.h) keep, on aarch64,
// the caller's vector registers q8 to q23 whole, as the vector calling
// convention has it. The standard one keeps no whole 128-bit register
// across a call, so the loop's vector constants, live across the rare
// calls, were loaded anew from memory on every line.
#if defined(__aarch64__) && defined(__clang__)
#define LINECORE_VECTOR_PCS clang::aarch64_vector_pcs
#elif defined(__aarch64__)
#define LINECORE_VECTOR_PCS gnu::aarch64_vector_pcs
#else
#define LINECORE_VECTOR_PCS
#endif

// Seeds the C library generator with the key (as unsigned 32 bits) and
// draws block_size printable characters from it, '!' to '~'.
block_string make_key_block(std::int32_t key);
// Sets block to make_key_block(key), out of line: a program calls it on
// its first line, and the assignment's calls of the heap stay out of the
// loop.
[[gnu::noinline, LINECORE_VECTOR_PCS]] void set_key_block(block_string& block, std::int32_t key);

// Brings a string to block_size bytes, a shorter one padded with pad_char:
// the loop's resizes, which run on its first line, or after a step changed
// its line.
[[gnu::noinline, LINECORE_VECTOR_PCS]] void resize_to_block(block_string& bytes);

// Extends a line shorter than block_size with pad_char; longer lines stay.
LINECORE_INLINE void pad_line(block_string& line)
{
    if (line.size() < block_size) [[unlikely]] {
        resize_to_block(line);
    }
}

// XOR, read as a signed byte, remainder of 94 (truncated toward zero),
// plus 33, as a byte. A signed byte lies in -128..127, so the remainder
// is at most one subtraction or addition of 94. Done in byte arithmetic,
// which wraps modulo 256 as the result does, the block loop vectorises to
// a few instructions per 16 bytes instead of a division per byte.
constexpr unsigned char combine_byte(unsigned char p, unsigned char k)
{
    const auto v = static_cast<unsigned char>(p ^ k);
    const auto s = static_cast<signed char>(v);
    // The conversion wraps bytes from 0x80 up to negative values.
#if defined(__aarch64__) || defined(__arm__)
    // ARM multiplies and adds bytes in one instruction: six operations a
    // vector, where the two masked 94s below take eight.
    const int folds = int{s < -93} - int{s > 93};
    return static_cast<unsigned char>(v + 33 + 94 * folds);
#else
    const unsigned char fold_down = s > 93 ? 94 : 0;
    // cppcheck-suppress knownConditionTrueFalse
    const unsigned char fold_up = s < -93 ? 94 : 0;
    return static_cast<unsigned char>(v + 33 - fold_down + fold_up);
#endif
}

// block_size bytes, each the combination of the bytes at its position.
// Restrict: the compiler need not check at run time that to overlaps
// neither source before it vectorises.
template <line_unit Unit> LINECORE_INLINE void combine_bytes(unit_t<Unit> /*unit*/, unsigned char* __restrict to,
                                                             const unsigned char* __restrict line_bytes,
                                                             const unsigned char* __restrict block_bytes)
{
    if constexpr (Unit == line_unit::words) {
#pragma GCC unroll 32
        for (std::size_t j = 0; j < block_size; j += word_size) {
            store_word(to + j, combine_word(load_word(line_bytes + j), load_word(block_bytes + j)));
        }
    } else {
#if LINECORE_VECTOR_ASM
        // combine_byte a vector at a time: the two compares give -1 in the
        // bytes to fold down or up, their difference the folds, and a byte
        // multiply-add v + 33 + 94 * folds.
        asm(LINECORE_Z13("vrepib %%v28,93\n\t"
                         "vrepib %%v29,-93\n\t"
                         "vrepib %%v30,33\n\t"
                         "vrepib %%v31,94\n\t"
                         ".irp at,0,16,32,48,64,80,96,112\n\t"
                         "vl %%v16,\\at(%[line])\n\t"
                         "vl %%v17,\\at(%[block])\n\t"
                         "vx %%v16,%%v16,%%v17\n\t"
                         "vchb %%v17,%%v16,%%v28\n\t"
                         "vchb %%v18,%%v29,%%v16\n\t"
                         "vsb %%v17,%%v17,%%v18\n\t"
                         "vab %%v16,%%v16,%%v30\n\t"
                         "vmalb %%v16,%%v17,%%v31,%%v16\n\t"
                         "vst %%v16,\\at(%[to])\n\t"
                         ".endr")
            : "=m"(*reinterpret_cast<unsigned char(*)[block_size]>(to))
            : [to] "a"(to), [line] "a"(line_bytes), [block] "a"(block_bytes),
              "m"(*reinterpret_cast<const unsigned char(*)[block_size]>(line_bytes)),
              "m"(*reinterpret_cast<const unsigned char(*)[block_size]>(block_bytes))
            : "v16", "v17", "v18", "v28", "v29", "v30", "v31");
#else
        for (std::size_t j = 0; j < block_size; ++j) {
            to[j] = combine_byte(line_bytes[j], block_bytes[j]);
        }
#endif
    }
}

// Sets output_block to block_size bytes, each the combination of the
// line byte and block byte at its position. line and block must hold at
// least block_size bytes; output_block must be neither.
template <line_unit Unit> LINECORE_INLINE void combine_block(unit_t<Unit> unit, const block_string& line,
                                                             const block_string& block, block_string& output_block)
{
    if (output_block.size() != block_size) [[unlikely]] {
        resize_to_block(output_block);
    }
    combine_bytes(unit, reinterpret_cast<unsigned char*>(output_block.data()),
                  reinterpret_cast<const unsigned char*>(line.data()),
                  reinterpret_cast<const unsigned char*>(block.data()));
}
LINECORE_INLINE void combine_block(const block_string& line, const block_string& block, block_string& output_block)
{
    combine_block(baseline_unit{}, line, block, output_block);
}

// 0, ..., 0, 1: what step_counter adds to a block.
inline constexpr auto counter_step = [] {
    std::array<unsigned char, block_size> step{};
    step[block_size - 1] = 1;
    return step;
}();

// Adds one to the last byte, wrapping from 255 to 0, with no carry. As a
// whole-block add of counter_step: the combine then loads the block in
// vectors of the width this one stored, which the processor forwards from
// its store queue. After a store of the one byte, those loads would wait
// for it to reach the cache, a tenth of a line's time.
template <line_unit Unit> LINECORE_INLINE void step_counter(unit_t<Unit> /*unit*/, block_string& counter_block)
{
    if constexpr (Unit == line_unit::words || LINECORE_VECTOR_ASM) {
        // A word at a time the whole-block add is a word add for each
        // word, where one byte changes: the last word alone is stepped,
        // as the combine loads it. s390x's vector path steps it so too:
        // its vectors live in one statement of assembly at a time.
        char* last = counter_block.data() + block_size - word_size;
        store_word(last, step_last_byte(load_word(last)));
    } else {
        auto* bytes = reinterpret_cast<unsigned char*>(counter_block.data());
        for (std::size_t j = 0; j < block_size; ++j) {
            bytes[j] = static_cast<unsigned char>(bytes[j] + counter_step[j]);
        }
    }
}
LINECORE_INLINE void step_counter(block_string& counter_block)
{
    step_counter(baseline_unit{}, counter_block);
}

#endif
