// The programs as processes: each line passed on while the input stays
// open, slow and non-blocking peers, and no program left running after its
// test.
#include "support/process.h"

namespace {

// How a live test meets the command: pipes both ways, the same terminal
// both ways, a socket for input, or a regular file for output.
enum class connection { pipes, terminal, socket_input, file_output };

struct live_case {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::function<std::string(const std::string&)> model;
    connection how;
    std::string piped_to = {}; // where set, a second program, with the same arguments, reads the first's output
};

// Types lines one at a time to a command whose input stays open and
// expects the output of each within a second, before any more input. At
// a terminal Ctrl-D ends the input, elsewhere closing it.
void expect_each_line_at_once(const live_case& c)
{
    int feed = -1;   // where the test types
    int listen = -1; // where it reads the output
    int child_in = -1;
    int child_out = -1;
    if (c.how == connection::terminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << std::strerror(errno);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0) << std::strerror(errno);
        termios modes{};
        tcgetattr(terminal, &modes);
        modes.c_lflag &= ~tcflag_t{ECHO};  // what is typed is not shown back
        modes.c_oflag &= ~tcflag_t{OPOST}; // newlines go out as they are
        tcsetattr(terminal, TCSANOW, &modes);
        feed = listen = master;
        child_in = child_out = terminal;
    } else {
        int in_ends[2];
        ASSERT_EQ(c.how == connection::socket_input ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_ends)
                                                    : pipe2(in_ends, O_CLOEXEC),
                  0);
        child_in = in_ends[0];
        feed = in_ends[1];
        if (c.how == connection::file_output) {
            char file_path[] = "/tmp/tools_test_live_XXXXXX";
            child_out = mkstemp(file_path);
            ASSERT_GE(child_out, 0);
            listen = open(file_path, O_RDONLY | O_CLOEXEC);
            unlink(file_path);
        } else {
            int out_pipe[2];
            ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
            listen = out_pipe[0];
            child_out = out_pipe[1];
        }
    }
    run_options options;
    options.args = c.args;
    std::vector<pid_t> children;
    if (c.piped_to.empty()) {
        children.push_back(start_program(c.path, options, child_in, child_out, -1));
    } else {
        int between[2];
        ASSERT_EQ(pipe2(between, O_CLOEXEC), 0);
        children.push_back(start_program(c.path, options, child_in, between[1], -1));
        children.push_back(start_program(c.piped_to, options, between[0], child_out, -1));
        close(between[0]);
        close(between[1]);
    }
    close(child_in);
    if (child_out != child_in) {
        close(child_out);
    }
    // A line held back never comes, however long the wait, and a loaded
    // machine may take seconds to pass one on: wait long, go on at once.
    const double wait_seconds = 60;
    std::string typed;
    std::string received;
    bool on_time = true;
    for (const std::string line : {"one\n", "two\n", "three\n"}) {
        typed += line;
        EXPECT_EQ(write(feed, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        const std::string expected = c.model(typed);
        timespec typed_at{};
        clock_gettime(CLOCK_MONOTONIC, &typed_at);
        while (on_time && received.size() < expected.size()) {
            const double left = wait_seconds - seconds_since(typed_at);
            pollfd ready{listen, POLLIN, 0};
            char buffer[4096];
            const ssize_t got = left <= 0 || poll(&ready, 1, static_cast<int>(left * 1000) + 1) != 1
                                    ? 0
                                    : read(listen, buffer, sizeof buffer);
            on_time = left > 0;
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else {
                usleep(5000); // a file has nothing more yet
            }
        }
        EXPECT_TRUE(on_time) << c.name << ": no output for " << line << "within " << wait_seconds << " s";
        EXPECT_EQ(received, expected) << c.name;
    }
    if (!on_time) {
        for (const pid_t child : children) {
            kill(child, SIGKILL);
        }
    }
    // The end of input: Ctrl-D at a terminal, closing it otherwise.
    if (c.how == connection::terminal) {
        EXPECT_EQ(write(feed, "\x04", 1), 1);
    } else {
        close(feed);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    }
    close(listen);
}

TEST(Live, EachLineArrivesWhileInputStaysOpen)
{
    const std::pair<const char*, connection> connections[] = {
        {"through pipes", connection::pipes},
        {"at a terminal", connection::terminal},
        {"from a socket", connection::socket_input},
        {"into a file", connection::file_output},
    };
    std::vector<live_case> cases;
    for (const filter& t : filters) {
        const auto model = [&t](const std::string& input) {
            return reference_output(t.program, 4, input);
        };
        for (const auto& [name, how] : connections) {
            cases.push_back({std::string(t.name) + " " + name, t.path, {"4"}, model, how});
        }
    }
    // The README's example of the two stepping programs in one pipe.
    cases.push_back({"stepseal | stepopen",
                     filters[0].path,
                     {"99"},
                     [](const std::string& input) {
                         return reference_output(reference_program::stepopen, 99,
                                                 reference_output(reference_program::stepseal, 99, input));
                     },
                     connection::pipes,
                     filters[1].path});
    for (const live_case& c : cases) {
        expect_each_line_at_once(c);
    }
}

TEST(Pipes, SlowPeersLoseNothingBlockingOrNot)
{
    // A slow reader makes writes wait and a slow writer makes reads wait;
    // where a parent left O_NONBLOCK on a pipe, those calls fail with EAGAIN
    // instead, and the filter must wait all the same: losing nothing, and
    // not spinning, so idle most of the time. The pauses make each run last
    // a third of a second or more, where a filter that waits takes a few
    // milliseconds of CPU time: a wide margin, also on a loaded machine.
    struct case_t {
        const char* name;
        std::string input;
        std::size_t input_piece;
        useconds_t pause;
        bool slow_reader;
        bool nonblocking_stdin;
        bool nonblocking_stdout;
    };
    const std::string lines = numbered_lines(5000);
    // Every line, and the long one most of all, split across many reads.
    const std::string awkward = "first\n" + std::string(300, 's') + "\r\n\n\xE9\x81 high\nlast";
    const case_t cases[] = {
        {"slow reader", lines, 0, 2000, true, false, false},
        {"slow reader, non-blocking output", lines, 0, 2000, true, false, true},
        {"one byte at a time", awkward, 1, 1000, false, false, false},
        {"one byte at a time, non-blocking input", awkward, 1, 1000, false, true, false},
        {"slow writer, non-blocking input", lines, 4093, 4000, false, true, false},
    };
    // The CPU time of starting and ending a run, which a sanitizer's
    // runtime makes a good part of a short one, is not busy waiting.
    std::vector<double> start_up_seconds(filters.size());
    for (std::size_t k = 0; k < filters.size(); ++k) {
        start_up_seconds[k] = run(filters[k], {"-5"}, "").cpu_seconds;
    }
    for (const case_t& c : cases) {
        run_options options;
        options.args = {"-5"};
        options.input = c.input;
        options.input_piece = c.input_piece;
        options.pause = c.pause;
        options.slow_reader = c.slow_reader;
        options.nonblocking_stdin = c.nonblocking_stdin;
        options.nonblocking_stdout = c.nonblocking_stdout;
        for (std::size_t k = 0; k < filters.size(); ++k) {
            const filter& t = filters[k];
            SCOPED_TRACE(c.name);
            const run_result result = expect_model_output(t, options, -5);
            if (!wrapped()) { // a wrapper's own start-up takes CPU time
                EXPECT_LT(result.cpu_seconds - start_up_seconds[k], result.wall_seconds / 2)
                    << t.name << " was busy for most of its run of " << result.wall_seconds << " s";
            }
        }
    }
}

TEST(Cleanup, ProgramDiesWithTheTestThatStartedIt)
{
    // A test process, forked from this one, starts a program whose input
    // this one holds open, so that it would wait for ever, and is killed as
    // a crash or a time limit kills it. The program, left to this process
    // as the nearest subreaper, must end within seconds.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int input[2];
    int told[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const pid_t test = fork();
    if (test == 0) {
        run_options options;
        options.args = {"8"};
        const pid_t program = start_program(filters[0].path, options, input[0], STDERR_FILENO, -1);
        if (write(told[1], &program, sizeof program) == static_cast<ssize_t>(sizeof program)) {
            pause(); // until killed
        }
        _exit(1);
    }
    pid_t program = 0;
    ASSERT_EQ(read(told[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    bool ended = false;
    for (int wait = 0; wait < 1000 && !ended; ++wait) {
        ended = waitpid(program, nullptr, WNOHANG) == program;
        usleep(ended ? 0 : 10000);
    }
    if (!ended) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the program outlived its test by 10 s";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const int fd : {input[0], input[1], told[0], told[1]}) {
        close(fd);
    }
}

} // namespace
