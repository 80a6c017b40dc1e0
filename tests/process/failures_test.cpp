// The programs as processes meeting failing input and output: exact
// messages and statuses, a reader that goes away, memory on a gigabyte
// line, and input that is the output file.
#include "support/process.h"

namespace {

// For each filter, one options object is reused across five output conditions in turn. Each step
// resets the fields the step before it set, so the order of these assignments matters.
TEST(Failures, WriteErrorsAreReportedWithStatusOne)
{
    const std::string input = mixed_input();
    for (const filter& t : filters) {
        const std::string prefix = std::string(t.name) + ": write error: ";
        run_options options;
        options.args = {"8"};
        options.input = input;

        // Opening /dev/full succeeds, but every write to it fails with ENOSPC, which gives the
        // expected "No space left on device" text.
        options.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        run_result result = run(t.path, options);
        close(options.stdout_fd);
        // Setting -1 sends output back to the captured pipe, as in the "<f | cat" case further
        // down, so later runs in this iteration never get the descriptor just closed.
        options.stdout_fd = -1;
        EXPECT_EQ(result.exit_status, 1) << t.name << " on /dev/full";
        EXPECT_EQ(result.err, prefix + "No space left on device\n");

        // Descriptor 1 is left closed, so the filter's first write fails with EBADF.
        options.close_stdout = true;
        result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 1) << t.name << " with closed output";
        EXPECT_EQ(result.err, prefix + "Bad file descriptor\n");

        // With empty input there is nothing to write, so a closed output is never touched. A
        // closed descriptor alone must therefore cause neither a message nor status 1.
        options.input = "";
        result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 0) << t.name << ": nothing to write, nothing fails";
        EXPECT_EQ(result.err, "");
        // Both fields are restored before the pipe cases, which rely on stdout_fd being used.
        options.close_stdout = false;
        options.input = input;

        // The read end is closed at once, so every write to gone[1] gets EPIPE.
        int gone[2];
        ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
        close(gone[0]);
        options.stdout_fd = gone[1];
        options.ignore_sigpipe = true;
        result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 1) << t.name << " into a closed pipe, SIGPIPE ignored";
        EXPECT_EQ(result.err, prefix + "Broken pipe\n");

        // With the default disposition, SIGPIPE kills the program inside the failing write. It
        // prints nothing, and the result carries the signal instead of an exit status.
        options.ignore_sigpipe = false;
        result = run(t.path, options);
        EXPECT_EQ(result.signal, SIGPIPE) << t.name << " into a closed pipe";
        EXPECT_EQ(result.err, "");
        // Both runs share the write end, so it is closed only after the second run.
        close(gone[1]);
    }
}

TEST(Failures, FailedCloseIsAWriteError)
{
    // Some file systems report a failed write only at the close; the shim
    // makes close(1) fail so. The lines are written before it.
    const std::string input = "one\ntwo\n";
    run_options options;
    options.args = {"8"};
    options.input = input;
    // LD_PRELOAD loads the shim named by CLOSE_FAILS_PATH into each filter, so only its close(1)
    // fails.
    options.environment = {std::string("LD_PRELOAD=") + CLOSE_FAILS_PATH,
                           // The shim comes before AddressSanitizer's runtime.
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const filter& t : filters) {
        const run_result result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 1) << t.name;
        EXPECT_EQ(result.err, std::string(t.name) + ": write error: Input/output error\n");
        // The output still equals the model's for key 8. The failed close shows up only as status
        // 1 and the EIO message, after every line has gone out.
        EXPECT_TRUE(result.out == reference_output(t.program, 8, input)) << t.name;
    }
}

TEST(Failures, ReadErrorsAreReportedWithStatusOne)
{
    // The root directory is opened once and reused for every filter. read() on a directory
    // descriptor fails with EISDIR.
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    for (const filter& t : filters) {
        run_options options;
        options.args = {"8"};
        // Descriptor 0 is left closed, so the first read fails with EBADF and nothing is written.
        options.close_stdin = true;
        run_result result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 1) << t.name << " with closed input";
        EXPECT_EQ(result.err, std::string(t.name) + ": read error: Bad file descriptor\n");
        EXPECT_EQ(result.out, "");

        options.close_stdin = false;
        options.stdin_fd = directory;
        result = run(t.path, options);
        EXPECT_EQ(result.exit_status, 1) << t.name << " reading a directory";
        EXPECT_EQ(result.err, std::string(t.name) + ": read error: Is a directory\n");
        EXPECT_EQ(result.out, "");
    }
    close(directory);
}

TEST(Failures, GigabyteLineRunsInTheMemoryOfAShortOne)
{
    for (const filter& t : filters) {
        run_options options;
        options.args = {"6"};
        options.input = "x";
        // This one-byte line gives the baseline memory for the same filter and key.
        const run_result short_run = run(t.path, options);

        options.input = std::string(1 << 16, 'x');
        // 2^16 bytes repeated 2^14 times is 2^30 bytes. The expected output is the model's for
        // only 128 'x', so bytes past a line's first 128 must change nothing.
        options.input_repeats = 1 << 14; // 1 GiB, no newline: one line
        const run_result long_run = run(t.path, options);
        EXPECT_EQ(long_run.exit_status, 0) << t.name;
        EXPECT_EQ(long_run.out, reference_output(t.program, 6, std::string(128, 'x'))) << t.name;
        if (!wrapped()) { // a wrapper's own memory says nothing of ours
            // The peak must stay within 1024 KiB of the short run, which a filter holding the line
            // whole could not manage.
            EXPECT_LT(long_run.max_rss_kib, short_run.max_rss_kib + 1024)
                << t.name << ", short line: " << short_run.max_rss_kib << " KiB";
        }
    }
}

TEST(Failures, ReaderThatGoesAwayEndsTheRun)
{
    // Far more output than a pipe holds, and a reader that takes 1000 bytes.
    const std::string input = numbered_lines(20000);
    for (const filter& t : filters) {
        run_options options;
        options.args = {"3"};
        options.input = input;
        // The reader stops after 1000 bytes, long before 20000 lines of output are done, so the
        // filter's later writes meet a pipe with no reader.
        options.read_limit = 1000;
        run_result result = run(t.path, options);
        EXPECT_EQ(result.signal, SIGPIPE) << t.name << " should end quietly, as cat does";
        EXPECT_EQ(result.err, "") << t.name;

        options.ignore_sigpipe = true;
        result = run(t.path, options);
        // With SIGPIPE ignored, the write returns EPIPE instead, and the filter reports it with
        // status 1.
        EXPECT_EQ(result.exit_status, 1) << t.name << " with SIGPIPE ignored";
        EXPECT_EQ(result.err, std::string(t.name) + ": write error: Broken pipe\n");
    }
}

TEST(Failures, PartialLineBeforeReadErrorIsWrittenFirst)
{
    // Input from a socket whose peer resets it after a line has begun: the
    // line is sealed and written, then the error is reported. Both streams
    // go to one pipe, so that their order shows.
    const std::string input = "first\nsecond\npartial";
    for (const filter& t : filters) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Data left unread at the peer's end turns its close into a reset.
        ASSERT_EQ(write(ends[0], "x", 1), 1);
        // The small input is written before the filter starts. Closing ends[1] with the "x" still
        // unread then makes the filter's read after "partial" fail with ECONNRESET.
        ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(ends[1]);
        run_options options;
        options.args = {"2"};
        options.stdin_fd = ends[0];
        // Because stderr is merged into stdout, the expected string requires the model's output
        // for the unterminated "partial" line to come before the message.
        options.stderr_to_stdout = true;
        const run_result result = run(t.path, options);
        close(ends[0]);
        EXPECT_EQ(result.exit_status, 1) << t.name;
        EXPECT_EQ(result.out,
                  reference_output(t.program, 2, input) + t.name + ": read error: Connection reset by peer\n");
    }
}

TEST(Failures, InputFileThatIsOutputFileIsRefused)
{
    // Reading one's own output would grow the file until the disk is full.
    struct case_t {
        const char* name;
        // With 0, no output file is opened: stdout_fd is -1 and the output is captured, so
        // result.out is compared with the model.
        int output_flags; // 0: a pipe
        // When this is set, the input descriptor is moved to the end of the file before the run,
        // leaving nothing to read.
        bool input_read_to_end;
        // Refused means status 1, the message, and the file left unchanged. The other cases must
        // exit 0 silently.
        bool refused;
        bool other_file = false; // output to another file in the same folder
    };
    // Only the same file opened for appending or read-write, with unread input, is refused.
    // Truncation, input already at its end, a pipe, and a different file all run normally.
    const case_t cases[] = {
        {"<f >>f", O_WRONLY | O_APPEND, false, true},
        {"<f 1<>f", O_RDWR, false, true},
        {"<f >f, emptied by the shell", O_WRONLY | O_TRUNC, false, false},
        {"<f >>f, input already read to its end", O_WRONLY | O_APPEND, true, false},
        {"<f | cat", 0, false, false},
        {"<f >>g", O_WRONLY | O_APPEND, false, false, true},
    };
    const std::string content = "one\ntwo\n";
    for (const filter& t : filters) {
        for (const case_t& c : cases) {
            char path[] = "/tmp/tools_test_same_XXXXXX";
            const int file = mkstemp(path);
            ASSERT_GE(file, 0);
            ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(file);
            char other_path[] = "/tmp/tools_test_other_XXXXXX";
            if (c.other_file) {
                const int other = mkstemp(other_path);
                ASSERT_GE(other, 0);
                close(other);
            }
            const char* output_path = c.other_file ? other_path : path;
            run_options options;
            options.args = {"3"};
            options.stdin_fd = open(path, O_RDONLY | O_CLOEXEC);
            options.stdout_fd = c.output_flags != 0 ? open(output_path, c.output_flags | O_CLOEXEC) : -1;
            // A run that kept reading its own output is bounded at 1 MiB instead of growing the
            // file until the disk is full.
            options.file_size_limit = 1 << 20;
            if (c.input_read_to_end) {
                lseek(options.stdin_fd, 0, SEEK_END);
            }
            const std::string before = (c.output_flags & O_TRUNC) != 0 ? "" : content;
            const run_result result = run(t.path, options);
            close(options.stdin_fd);
            if (options.stdout_fd >= 0) {
                close(options.stdout_fd);
            }
            std::ifstream after_stream(path, std::ios::binary);
            const std::string after{std::istreambuf_iterator<char>(after_stream), {}};
            unlink(path);
            if (c.other_file) {
                std::ifstream other_stream(other_path, std::ios::binary);
                const std::string written{std::istreambuf_iterator<char>(other_stream), {}};
                unlink(other_path);
                // Output sent to the second file must match the model for the two lines read from
                // the first.
                EXPECT_TRUE(written == reference_output(t.program, 3, content)) << t.name << " " << c.name;
            }
            EXPECT_EQ(result.exit_status, c.refused ? 1 : 0) << t.name << " " << c.name;
            EXPECT_EQ(result.err, c.refused ? std::string(t.name) + ": input file is output file\n" : "")
                << t.name << " " << c.name;
            EXPECT_EQ(after, before) << t.name << " " << c.name;
            EXPECT_EQ(result.out, c.output_flags == 0 ? reference_output(t.program, 3, content) : "")
                << t.name << " " << c.name;
        }
    }
}

// Mounting needs root: ctest shows no output of a skipped test, so the
// suite's name says so.
TEST(AsRoot, SameInodeNumberOnAnotherFileSystemIsAnotherFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount two tmpfs";
    }
    char top[] = "/tmp/tools_test_devices_XXXXXX";
    ASSERT_NE(mkdtemp(top), nullptr);
    const std::string first = std::string(top) + "/a";
    const std::string second = std::string(top) + "/b";
    const std::string input_path = first + "/in";
    const std::string output_path = second + "/out";
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    // In the child's own mount namespace: two fresh tmpfs, which number
    // their inodes alike, so the input file on one and the output file on
    // the other have the same inode number on different devices.
    run_options options;
    options.args = {"3"};
    // This runs in the child before exec. Exit 125 means setup failed and later turns into a skip;
    // exit 124 means the two files did not share an inode number across devices, which fails the
    // status check.
    options.before_exec = [&] {
        const auto give_up = [](const char* what) {
            dprintf(STDERR_FILENO, "%s: %s\n", what, std::strerror(errno));
            _exit(125);
        };
        // Making "/" recursively private keeps the new tmpfs mounts from propagating back to the
        // parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            give_up("a mount namespace of its own");
        }
        if (mount("none", first.c_str(), "tmpfs", 0, nullptr) != 0 ||
            mount("none", second.c_str(), "tmpfs", 0, nullptr) != 0) {
            give_up("mount tmpfs");
        }
        // The input is opened read-write so "one\n" can be written and then rewound for the filter
        // to read.
        const int input = open(input_path.c_str(), O_RDWR | O_CREAT, 0600);
        // The output is opened with O_APPEND, as in the refused ">>f" case, so only the differing
        // devices set these two files apart.
        const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        struct stat input_stat {};
        struct stat output_stat {};
        if (input < 0 || output < 0 || write(input, "one\n", 4) != 4 || lseek(input, 0, SEEK_SET) != 0 ||
            fstat(input, &input_stat) != 0 || fstat(output, &output_stat) != 0) {
            give_up("the files");
        }
        if (input_stat.st_ino != output_stat.st_ino || input_stat.st_dev == output_stat.st_dev) {
            dprintf(STDERR_FILENO, "not one inode number on two devices\n");
            _exit(124);
        }
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
    };
    std::vector<run_result> results;
    for (const filter& t : filters) {
        // All results are collected first, so the directories are removed before any GTEST_SKIP
        // returns from the test.
        results.push_back(run(t.path, options));
    }
    // The tmpfs mounts existed only in each child's namespace, so here the directories are empty
    // and rmdir succeeds.
    rmdir(second.c_str());
    rmdir(first.c_str());
    rmdir(top);
    for (std::size_t k = 0; k < filters.size(); ++k) {
        // The child's message from give_up becomes the skip reason.
        if (results[k].exit_status == 125) {
            GTEST_SKIP() << results[k].err;
        }
        EXPECT_EQ(results[k].exit_status, 0) << filters[k].name;
        EXPECT_EQ(results[k].err, "") << filters[k].name;
    }
}

} // namespace
