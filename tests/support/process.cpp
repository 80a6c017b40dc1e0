// The process tests' harness: see process.h.
#include "support/process.h"

// Built once at start-up. The variable overrides PROGRAM_DIR only when it is set and not empty,
// and each entry keeps the model's name and program beside its path.
const std::vector<filter> filters = [] {
    const char* folder = std::getenv("SEAL_FILTERS_PROGRAM_DIR");
    const std::string dir = folder != nullptr && *folder != '\0' ? folder : PROGRAM_DIR;
    std::vector<filter> built;
    for (const program_model& p : all_programs) {
        built.push_back({p.name, dir + "/" + p.name, p.program});
    }
    return built;
}();

double seconds_since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative, and the sum still comes out right: from 2.1 s to
    // 3.0 s gives 1 + (-0.1) = 0.9.
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

pid_t start_program(const std::string& path, const run_options& options, int in, int out, int err)
{
    // Taken before fork, so the child can check that its parent is still this test.
    const pid_t test = getpid();
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // A test that ended before the request took hold has left this child
    // to another parent already.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) {
        _exit(127);
    }
    // The copies made by dup2 onto 0, 1 and 2 lack O_CLOEXEC, so they survive exec while the
    // pipes' own ends close there.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (err >= 0) {
        dup2(err, STDERR_FILENO);
    }
    // These closes come after the dup2 calls, so the program starts with that descriptor missing.
    if (options.close_stdin) {
        close(STDIN_FILENO);
    }
    if (options.close_stdout) {
        close(STDOUT_FILENO);
    }
    // Soft and hard limits are set alike, and the default RLIM_INFINITY leaves file writes
    // unlimited.
    const rlimit file_size{options.file_size_limit, options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &file_size);
    // This comes after the other redirects, so standard error goes wherever standard output ended
    // up.
    if (options.stderr_to_stdout) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (options.nonblocking_stdin) {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    }
    if (options.nonblocking_stdout) {
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    // The disposition is always set, because run makes the test ignore SIGPIPE and an ignored
    // signal stays ignored across exec.
    std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (const std::string& variable : options.environment) {
        putenv(const_cast<char*>(variable.c_str())); // the child's own copy, kept until exec
    }
    if (options.before_exec) {
        options.before_exec();
    }
    std::vector<std::string> words;
    // The wrapper's words come first, so execvp runs the wrapper with the program's path as an
    // argument. Splitting is on whitespace only, with no quoting.
    if (const char* wrapper = std::getenv("SEAL_FILTERS_TEST_WRAPPER")) {
        std::istringstream split(wrapper);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    }
    words.push_back(path);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The strings in words outlive execvp, and data() of a non-const string gives the writable
        // char* that argv needs.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

bool wrapped()
{
    return std::getenv("SEAL_FILTERS_TEST_WRAPPER") != nullptr;
}

namespace {

// Makes one read per call, so the poll loop keeps serving the other streams. End of file, or any
// error but EINTR, closes fd and sets it to -1, and poll skips a negative descriptor.
void drain(int& fd, std::string& into, std::size_t most = 65536)
{
    char buffer[65536];
    const ssize_t got = read(fd, buffer, std::min(most, sizeof buffer));
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

} // namespace

run_result run(const std::string& path, const run_options& options)
{
    // A child that stops reading must not kill the test; children get the
    // disposition each case asks for.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // A pipe is made only when the case gives no descriptor and does not close the stream.
    // Standard error always gets a pipe.
    const bool pipe_in = options.stdin_fd < 0 && !options.close_stdin;
    const bool pipe_out = options.stdout_fd < 0 && !options.close_stdout;
    // O_CLOEXEC keeps other children from inheriting these ends, since an inherited write end
    // would keep a reader from ever seeing end of file.
    if ((pipe_in && pipe2(in_pipe, O_CLOEXEC) != 0) || (pipe_out && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    timespec start_time{};
    clock_gettime(CLOCK_MONOTONIC, &start_time);
    const pid_t child = start_program(path, options, pipe_in ? in_pipe[0] : options.stdin_fd,
                                      pipe_out ? out_pipe[1] : options.stdout_fd, err_pipe[1]);
    // The child's ends are closed at once, so a read here sees end of file when the child exits.
    // Where no pipe was made, the end is -1.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    int in_fd = pipe_in ? in_pipe[1] : -1;
    if (in_fd >= 0) {
        fcntl(in_fd, F_SETFL, O_NONBLOCK); // a write must never wait for the child
    }
    int out_fd = pipe_out ? out_pipe[0] : -1;
    int err_fd = err_pipe[0];
    std::size_t written = 0;
    std::size_t repeats_left = options.input_repeats;
    // With nothing to send, input is closed at once so the child sees end of input.
    if (in_fd >= 0 && (options.input.empty() || repeats_left == 0)) {
        close(in_fd);
        in_fd = -1;
    }
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        // An interrupted poll simply polls again.
        if (poll(fds, 3, -1) < 0) {
            continue;
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            // With 10 bytes of input and input_piece 4, the writes are 4, 4 and 2 bytes, each
            // after a pause.
            std::size_t count = options.input.size() - written;
            if (options.input_piece != 0) {
                count = std::min(count, options.input_piece);
                usleep(options.pause);
            }
            const ssize_t put = write(in_fd, options.input.data() + written, count);
            if (put < 0 && errno != EINTR && errno != EAGAIN) {
                close(in_fd); // the child stopped reading
                in_fd = -1;
            } else if (put > 0 && (written += static_cast<std::size_t>(put)) == options.input.size()) {
                written = 0;
                if (--repeats_left == 0) {
                    close(in_fd);
                    in_fd = -1;
                }
            }
        }
        if (out_fd >= 0 && fds[1].revents != 0) {
            if (options.slow_reader) {
                usleep(options.pause);
            }
            drain(out_fd, result.out, options.slow_reader ? 4096 : 65536);
            // From here the child's next write meets a pipe with no reader: SIGPIPE, or EPIPE if
            // it ignores the signal.
            if (out_fd >= 0 && result.out.size() >= options.read_limit) {
                close(out_fd); // the reader goes away early
                out_fd = -1;
            }
            // With all three descriptors closed, the loop ends and wait4 reaps the killed child.
            if (result.out.size() > options.output_limit) {
                ADD_FAILURE() << path << " wrote more than " << options.output_limit << " bytes; killed";
                kill(child, SIGKILL);
                for (int* fd : {&in_fd, &out_fd, &err_fd}) {
                    close(*fd);
                    *fd = -1;
                }
            }
        }
        if (err_fd >= 0 && fds[2].revents != 0) {
            drain(err_fd, result.err);
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the resource usage of this child alone.
    wait4(child, &status, 0, &usage);
    result.wall_seconds = seconds_since(start_time);
    result.max_rss_kib = usage.ru_maxrss;
    // Microseconds are summed before dividing: 0.5 s user and 0.6 s system give 1100000 / 1e6 =
    // 1.1, plus the whole seconds.
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Otherwise exit_status stays -1 and signal stays 0.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

run_result run(const filter& t, std::vector<std::string> args, std::string input)
{
    run_options options;
    options.args = std::move(args);
    options.input = std::move(input);
    return run(t.path, options);
}

run_result expect_model_output(const filter& t, run_options options, std::int32_t key)
{
    const std::string expected = reference_output(t.program, key, options.input);
    // Twice the expected size plus 4096 stops a runaway program, yet still captures output that
    // differs only a little in length.
    options.output_limit = 2 * expected.size() + 4096;
    const run_result result = run(t.path, options);
    EXPECT_EQ(result.exit_status, 0) << t.name << " key " << key;
    EXPECT_EQ(result.err, "") << t.name;
    // EXPECT_TRUE: a failure must not print megabytes of output.
    EXPECT_TRUE(result.out == expected) << t.name << " key " << key;
    return result;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only lines ended by a newline are kept, so "a\nb" gives just "a".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string mixed_input()
{
    std::string input = "hello, world\n\ncrlf line\r\n";
    // Every byte but newline goes on one line, zero bytes and carriage returns among them.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '\n') {
            input.push_back(static_cast<char>(byte));
        }
    }
    input += "\ngr\xC3\xBC\xC3\x9F"
             "e\n";
    // Lines of 127, 128 and 129 letters sit just under, at and just over the 128 bytes the model
    // pads or cuts a line to.
    input += std::string(127, 'a') + "\n" + std::string(128, 'b') + "\n" + std::string(129, 'c') + "\n";
    input += std::string(1000000, 'd') + "\n";
    // 300 more lines take the line count past 256.
    for (int n = 0; n < 300; ++n) {
        input += "line " + std::to_string(n % 7) + "\n";
    }
    return input + "last line without newline";
}

std::string numbered_lines(int count)
{
    std::string input;
    for (int n = 0; n < count; ++n) {
        input += "line " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 150), ' ') + "end\n";
    }
    return input;
}
