#include "linecore/transform.h"
#include "support/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(ReferenceRand, MatchesPublishedGlibcSequence)
{
    // The first outputs of glibc's rand() after srand(1), as published.
    const std::vector<std::int32_t> expected{1804289383, 846930886, 1681692777, 1714636915, 1957747793,
                                             424238335,  719885386, 1649760492, 596516649,  1189641421};
    EXPECT_EQ(glibc_rand(1, 10), expected);
    EXPECT_EQ(glibc_rand(0, 10), expected); // glibc seeds 0 as 1
}

TEST(KeyBlock, KeyOneBeginsWithPublishedCheckValue)
{
    EXPECT_EQ(make_key_block(1).substr(0, 3), "v%b");
}

TEST(KeyBlock, FollowsGlibcSequenceForAnyKey)
{
    for (const std::int32_t key : {1, 0, -1, 42, 2147483647, -2147483647 - 1}) {
        const block_string block = make_key_block(key);
        EXPECT_EQ(as_string(block), reference_key_block(key)) << "key " << key;
        EXPECT_EQ(block, make_key_block(key)) << "key " << key;
        for (const char byte : block) {
            EXPECT_GE(byte, '!');
            EXPECT_LE(byte, '~');
        }
    }
}

TEST(CombineByte, TellingValues)
{
    // XOR value v against a zero block byte, and the results of the table.
    const std::pair<unsigned char, unsigned char> table[] = {
        {0x00, 33},   {0x01, 34},   {0x5D, 126},  {0x5E, 33},   {0x7F, 66},  {0x80, 0xFF},
        {0x81, 0x00}, {0xA0, 0x1F}, {0xDF, 0x00}, {0xFF, 0x20}, {0xA2, '!'}, {0xE9, '\n'},
    };
    for (const auto& [v, result] : table) {
        EXPECT_EQ(combine_byte(v, 0), result) << "v " << int{v};
        // Only the XOR counts, not which side a bit comes from.
        EXPECT_EQ(combine_byte(static_cast<unsigned char>(v ^ 0x5A), 0x5A), result) << "v " << int{v};
    }
}

TEST(CombineByte, EqualsSignedRemainderForEveryPair)
{
    for (int p = 0; p < 256; ++p) {
        for (int k = 0; k < 256; ++k) {
            const auto line_byte = static_cast<unsigned char>(p);
            const auto block_byte = static_cast<unsigned char>(k);
            ASSERT_EQ(combine_byte(line_byte, block_byte), reference_combine(line_byte, block_byte))
                << "p " << p << " k " << k;
        }
    }
}

TEST(CombineByte, AsciiAgainstKeyBlockIsPrintable)
{
    for (int p = 0; p < 128; ++p) {
        for (int k = 33; k < 127; ++k) {
            const unsigned char out = combine_byte(static_cast<unsigned char>(p), static_cast<unsigned char>(k));
            ASSERT_GE(out, '!');
            ASSERT_LE(out, '~');
        }
    }
}

TEST(CombineBlock, UsesFirstBlockBytesOnlyAndSizesOutput)
{
    const block_string block = make_key_block(7);
    block_string line(128, 'a');
    for (std::size_t j = 0; j < line.size(); ++j) {
        line[j] = static_cast<char>(j * 37);
    }
    block_string short_output;
    combine_block(line, block, short_output);
    ASSERT_EQ(short_output.size(), 128U);
    for (std::size_t j = 0; j < 128; ++j) {
        EXPECT_EQ(static_cast<unsigned char>(short_output[j]),
                  reference_combine(static_cast<unsigned char>(line[j]), static_cast<unsigned char>(block[j])));
    }
    block_string long_output(300, 'x'); // a longer previous output is cut back
    combine_block(line + block_string(1000, '\xE9'), block, long_output);
    EXPECT_EQ(long_output, short_output);
}

TEST(PadLine, ExtendsShortLinesOnly)
{
    block_string empty;
    pad_line(empty);
    EXPECT_EQ(empty, block_string(128, '0'));

    block_string almost(127, 'x');
    pad_line(almost);
    EXPECT_EQ(as_string(almost), std::string(127, 'x') + "0");

    for (const std::size_t size : {128U, 129U, 1000U}) {
        block_string line(size, 'y');
        pad_line(line);
        EXPECT_EQ(line, block_string(size, 'y'));
    }
}

TEST(StepCounter, RaisesLastByteWithWrapAndNoCarry)
{
    block_string block(128, '\xFF');
    step_counter(block);
    EXPECT_EQ(as_string(block), std::string(127, '\xFF') + '\0');

    const block_string start = make_key_block(3);
    block_string counter = start;
    for (int step = 1; step < 256; ++step) {
        step_counter(counter);
        ASSERT_EQ(counter.substr(0, 127), start.substr(0, 127));
        ASSERT_EQ(static_cast<unsigned char>(counter[127]), (static_cast<unsigned char>(start[127]) + step) % 256);
    }
    step_counter(counter);
    EXPECT_EQ(counter, start);
}

// What the man pages' caveats say of the bytes that come
// out, borne out by the model.
TEST(Caveats, OnlyTheStated187ByteValuesComeOut)
{
    std::set<int> results;
    for (int p = 0; p < 256; ++p) {
        for (int k = 0; k < 256; ++k) {
            results.insert(reference_combine(static_cast<unsigned char>(p), static_cast<unsigned char>(k)));
        }
    }
    EXPECT_EQ(results.size(), 187U);
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(results.count(byte), byte <= 0x7E || byte >= 0xC4 ? 1U : 0U) << "byte " << byte;
    }
}

TEST(Caveats, SteppedByteOnTheLastCharacterOfAsciiLines)
{
    // The stepped byte reaches 0x80 by the 96th line at the latest: of the
    // model's key blocks, those that end in '!' take all 96.
    int latest = 0;
    for (std::int32_t key = 0; key < 20000; ++key) {
        const auto last = static_cast<unsigned char>(reference_key_block(key)[127]);
        int line = 1;
        while ((last + line - 1) % 256 < 0x80) {
            ++line;
        }
        latest = std::max(latest, line);
    }
    EXPECT_EQ(latest, 96);
    // Against the stepped byte's 128 values from 0x80 up, each ASCII last
    // character gives a newline twice, a zero byte twice, a space twice, a
    // '!' once, and else a control character or a byte above 0xC3.
    for (int p = 0; p < 0x80; ++p) {
        std::map<int, int> times;
        for (int c = 0x80; c < 0x100; ++c) {
            const int out = reference_combine(static_cast<unsigned char>(p), static_cast<unsigned char>(c));
            ++times[out];
            EXPECT_TRUE(out <= 0x21 || out >= 0xC4) << "p " << p << " c " << c;
        }
        EXPECT_EQ(times['\n'], 2) << "p " << p;
        EXPECT_EQ(times['\0'], 2) << "p " << p;
        EXPECT_EQ(times[' '], 2) << "p " << p;
        EXPECT_EQ(times['!'], 1) << "p " << p;
    }
    // So of short lines, 2 in any 256 in a row come out as two lines each,
    // and for key 42, 300 of them give 302 lines; and of 31 equal lines,
    // the first and the last seal alike.
    for (const std::int32_t key : {1, 42, -5, 2147483647}) {
        const std::string key_block = reference_key_block(key);
        std::vector<int> extra;
        for (std::uint64_t n = 0; n < 512; ++n) {
            const std::string line = reference_line(reference_program::stepseal, key_block, n, "hello");
            extra.push_back(static_cast<int>(std::count(line.begin(), line.end(), '\n')) - 1);
        }
        for (std::size_t start = 0; start + 256 <= extra.size(); ++start) {
            ASSERT_EQ(std::accumulate(extra.begin() + static_cast<std::ptrdiff_t>(start),
                                      extra.begin() + static_cast<std::ptrdiff_t>(start + 256), 0),
                      2)
                << "key " << key << " from line " << start;
        }
    }
    std::string hellos;
    for (int n = 0; n < 300; ++n) {
        hellos += "hello\n";
    }
    const std::string sealed = reference_output(reference_program::stepseal, 42, hellos);
    EXPECT_EQ(std::count(sealed.begin(), sealed.end(), '\n'), 302);
    const std::string key_block = reference_key_block(42);
    EXPECT_EQ(reference_line(reference_program::stepseal, key_block, 30, "hello"),
              reference_line(reference_program::stepseal, key_block, 0, "hello"));
}

} // namespace

// Built with AddressSanitizer: GCC tells so by a macro, Clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TESTS_UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTS_UNDER_ADDRESS_SANITIZER
#endif
#endif

// Every block starts on a multiple of block_size and holds what was asked
// for (the sanitizers and valgrind see a write past its end); many at once,
// so that a lesser alignment cannot pass by chance. Memory that cannot be
// had ends the run with a message, also where rounding the size up to a
// whole block would wrap.
TEST(BlockMemoryDeathTest, AlignedToABlockOrTheRunEnds)
{
    std::vector<void*> blocks;
    for (int round = 0; round < 8; ++round) {
        for (const std::size_t size : {0, 1, 127, 128, 129, 4097}) {
            void* memory = allocate_block_memory(size);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % block_size, 0U) << size;
            std::memset(memory, 0x5A, size);
            blocks.push_back(memory);
        }
    }
    for (void* memory : blocks) {
        free_block_memory(memory);
    }
    // Sizes that would wrap when rounded up, and the largest that would not,
    // which the heap cannot give: aligned_alloc returns null. For that one
    // AddressSanitizer aborts instead, so its build leaves it out.
    std::vector<std::size_t> too_large = {SIZE_MAX, SIZE_MAX - block_size + 1};
#ifndef TESTS_UNDER_ADDRESS_SANITIZER
    too_large.push_back(SIZE_MAX - block_size);
#endif
    for (const std::size_t size : too_large) {
        EXPECT_EXIT(allocate_block_memory(size), testing::ExitedWithCode(1), ": memory exhausted\n") << size;
    }
}
