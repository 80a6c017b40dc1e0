// The harness of the process tests: the three programs as built, each run
// as a process with the input, descriptors, limits and environment a case
// asks for. It includes what the cases use, so that they include it alone.
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct filter {
    const char* name;
    std::string path;
    reference_program program;
};

// The programs as built in PROGRAM_DIR, or in the folder that
// SEAL_FILTERS_PROGRAM_DIR names where that is set: ctest names the builds
// forced to the baseline path so.
extern const std::vector<filter> filters;

struct run_options {
    std::vector<std::string> args;
    std::string input;
    std::size_t input_repeats = 1; // the input is written this many times
    int stdin_fd = -1;             // given to the child as it is, instead of a pipe
    int stdout_fd = -1;
    bool close_stdin = false;
    bool close_stdout = false;
    bool ignore_sigpipe = false;
    std::size_t input_piece = 0;       // when set, bytes per write, with a pause after each
    useconds_t pause = 200;            // after each piece written, or before each read of a slow reader
    std::size_t read_limit = SIZE_MAX; // stop reading standard output after this many bytes
    bool slow_reader = false;          // read standard output in small pieces, with pauses
    bool nonblocking_stdin = false;    // O_NONBLOCK on the child's end of its pipe
    bool nonblocking_stdout = false;
    bool stderr_to_stdout = false; // one stream, so that the order of the two shows
    // More output than this fails the test and kills the child: a program
    // gone wrong must not fill the machine's memory.
    std::size_t output_limit = std::size_t{64} << 20;
    rlim_t file_size_limit = RLIM_INFINITY; // the same for output to a file
    std::vector<std::string> environment;   // NAME=value, added to the child's
    // Run in the child just before the program starts, after its standard
    // descriptors are in place.
    std::function<void()> before_exec;
};

struct run_result {
    int exit_status = -1; // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long max_rss_kib = 0;
    double cpu_seconds = 0;  // user and system
    double wall_seconds = 0; // from the start to the child's end
};

double seconds_since(const timespec& start);

// Starts the program with in, out and err as its standard input, output
// and error (err -1: the test's own), as the options ask, under the
// command in SEAL_FILTERS_TEST_WRAPPER (such as "valgrind -q
// --error-exitcode=99") where that is set. The program is killed when the
// test's process ends, however it ends: a test that crashes, or is killed
// for its time, leaves no program running.
pid_t start_program(const std::string& path, const run_options& options, int in, int out, int err);

bool wrapped();

// Runs the program as the options ask and gives its status, what it
// wrote, and its time and memory.
run_result run(const std::string& path, const run_options& options);
run_result run(const filter& t, std::vector<std::string> args, std::string input);

// Runs the filter and expects a clean run whose output is the model's for key.
run_result expect_model_output(const filter& t, run_options options, std::int32_t key);

std::vector<std::string> split_lines(const std::string& text);

// Lines that touch every rule: empty lines, carriage returns, bytes of
// 0x80 and above, zero bytes, lengths around the block, a long line, more
// than 256 lines so that the counter wraps, and no final newline.
std::string mixed_input();

std::string numbered_lines(int count);

#endif
