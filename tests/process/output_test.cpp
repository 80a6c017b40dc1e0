// The programs as processes: their statuses and exact messages on a wrong
// argument count, and the bytes they write against the model.
#include "support/process.h"

namespace {

const std::string usage_message = "Usage error: Please put in key\n";

TEST(Usage, WrongArgumentCountLeavesInputUnread)
{
    char path[] = "/tmp/tools_test_input_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    ASSERT_EQ(write(file, "some input\n", 11), 11);
    for (const filter& t : filters) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"1", "2"}, {"1", "2", "3"}}) {
            ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
            run_options options;
            options.args = args;
            options.stdin_fd = file;
            const run_result result = run(t.path, options);
            EXPECT_EQ(result.exit_status, 1) << t.name << " with " << args.size() << " arguments";
            EXPECT_EQ(result.err, usage_message) << t.name;
            EXPECT_EQ(result.out, "") << t.name;
            EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0) << t.name << " read its input";
        }
    }
    close(file);
}

TEST(Output, EmptyInputWritesNothing)
{
    for (const filter& t : filters) {
        const run_result result = run(t, {"5"}, "");
        EXPECT_EQ(result.exit_status, 0) << t.name;
        EXPECT_EQ(result.out, "") << t.name;
        EXPECT_EQ(result.err, "") << t.name;
    }
}

TEST(Output, EveryByteMatchesTheModelOnMixedInput)
{
    // From a pipe, where output is written before each read, and from a
    // regular file, where it gathers in full buffers.
    char path[] = "/tmp/tools_test_input_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    run_options options;
    options.input = mixed_input();
    ASSERT_EQ(write(file, options.input.data(), options.input.size()), static_cast<ssize_t>(options.input.size()));
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a regular file" : "from a pipe");
        options.stdin_fd = from_file ? file : -1;
        for (const filter& t : filters) {
            for (const std::int32_t key : {1, -1, 2147483647, 42}) {
                ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
                options.args = {std::to_string(key)};
                expect_model_output(t, options, key);
            }
        }
    }
    close(file);
}

// The key that atoi gives for a number: clamped to the range of long, as
// strtol clamps it, then cut to 32 bits as the conversion to int does.
// So beyond 32 bits a key wraps modulo 2^32 where long has 64 bits, and
// saturates where it has 32 (armhf, i386). A number beyond 64 bits is
// given as the 64-bit limit on its side, which every long reaches.
std::int32_t key_of_number(std::int64_t number)
{
    const std::int64_t clamped =
        std::clamp<std::int64_t>(number, std::numeric_limits<long>::min(), std::numeric_limits<long>::max());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(clamped) & 0xFFFFFFFF));
}

TEST(Output, KeyIsReadAsAtoiReadsIt)
{
    // Text without a leading number is key 0, which glibc seeds as 1; the
    // base is always ten.
    constexpr std::int64_t beyond_64_bits = std::numeric_limits<std::int64_t>::max();
    const std::pair<const char*, std::int64_t> keys[] = {
        {"abc", 0},
        {"--help", 0},
        {"0", 0},
        {" 12x", 12},
        {"\t\n 12", 12},
        {"+7", 7},
        {"010", 10},
        {"0x10", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648},
        {"4294967338", 4294967338},
        {"-2147483649", -2147483649},
        {"9223372036854775808", beyond_64_bits},  // 2^63
        {"18446744073709551658", beyond_64_bits}, // 2^64 + 42: key -1, not 42
        {"99999999999000000000", beyond_64_bits},
        {"-99999999999000000000", -beyond_64_bits - 1},
    };
    run_options options;
    options.input = "one\ntwo\n";
    for (const filter& t : filters) {
        for (const auto& [text, number] : keys) {
            SCOPED_TRACE(std::string("key text '") + text + "'");
            options.args = {text};
            expect_model_output(t, options, key_of_number(number));
        }
    }
}

TEST(Output, FirstLineWorkedByHand)
{
    // Key 1 begins "v%b"; '0' ^ 'v' = 0x46 -> 'g', '0' ^ '%' = 0x15 -> '6',
    // '0' ^ 'b' = 0x52 -> 's'. The first line meets the key block in all three.
    for (const filter& t : filters) {
        const run_result result = run(t, {"1"}, "\n");
        ASSERT_EQ(result.out.size(), 129U) << t.name;
        EXPECT_EQ(result.out.substr(0, 3), "g6s") << t.name;
    }
    const run_result sealed = run(filters[0], {"42"}, "same first line\nother\n");
    const run_result fixed = run(filters[2], {"42"}, "same first line\nsomething else\n");
    EXPECT_EQ(split_lines(sealed.out).at(0), split_lines(fixed.out).at(0));
}

TEST(Output, LineCountsFollowTheNewlines)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"a\nb\n", 2}, {"a\nb", 2}, {"\n\n\n", 3}, {"x", 1}, {"\r\n", 1},
    };
    for (const filter& t : filters) {
        for (const auto& [input, lines] : cases) {
            EXPECT_EQ(split_lines(run(t, {"9"}, input).out).size(), lines) << t.name;
        }
    }
    // stepopen's records are whole blocks, so the size tells the count.
    EXPECT_EQ(run(filters[1], {"9"}, "a\n\nb").out.size(), 3U * 129U);
}

TEST(Output, ZeroBytesEndTextLinesButNotBlocks)
{
    // XOR 0x81 with every key byte folds to a zero byte at every position.
    const std::string key_block = reference_key_block(3);
    std::string line;
    for (const char k : key_block) {
        line.push_back(static_cast<char>(0x81 ^ static_cast<unsigned char>(k)));
    }
    EXPECT_EQ(run(filters[0], {"3"}, line + "\n").out, "\n");
    EXPECT_EQ(run(filters[2], {"3"}, line + "\n").out, "\n");
    EXPECT_EQ(run(filters[1], {"3"}, line + "\n").out, std::string(128, '\0') + "\n");
}

TEST(Output, CounterRepeatsEvery256Lines)
{
    std::string input;
    for (int n = 0; n < 257; ++n) {
        input += "0000\n";
    }
    // stepopen's records are whole: all agree but for the last byte, and
    // line 256 meets the block of line 0 again.
    const std::string opened = run(filters[1], {"77"}, input).out;
    ASSERT_EQ(opened.size(), 257U * 129U);
    const std::string first = opened.substr(0, 129);
    EXPECT_EQ(opened.substr(256 * 129), first);
    EXPECT_NE(opened.substr(129, 129), first);
    for (std::size_t n = 0; n < 257; ++n) {
        EXPECT_EQ(opened.substr(n * 129, 127), first.substr(0, 127)) << "line " << n;
    }
    // stepseal's text lines in between may be cut short or split by the
    // stepped byte; the first and the last are whole and equal.
    const std::string sealed = run(filters[0], {"77"}, input).out;
    ASSERT_GT(sealed.size(), 2U * 129U);
    EXPECT_EQ(sealed.substr(sealed.size() - 129), sealed.substr(0, 129));
}

} // namespace
