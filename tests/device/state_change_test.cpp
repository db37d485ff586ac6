// change_state: the built-in states and the handler program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_impl.h"
#include "host_support.h"
#include "output_file_cases.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using jobqueue_device::change_state;

using test_support::TempDir;

// A file that a handler did not write comes back as nullopt, which compares unequal to any string,
// the empty one included.
std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// False when pid names no process or only a zombie.
bool is_running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The line reads "pid (name) state ...", and the name may itself contain spaces or
    // parentheses. Searching from the end finds the real closing one: in "42 (a) b) S 1" the state
    // S stands two characters after the last parenthesis.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class ChangeStateHandler : public ::testing::Test {
protected:
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755)
    {
        std::string path = dir_.file(name);
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
        // The script must be closed before it is run, because Linux refuses to execute a file that
        // is open for writing. Closing also flushes, so the check that follows covers write errors
        // too.
        out.close();
        EXPECT_TRUE(out) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    TempDir dir_{DEVICE_TEST_DIR};
};

TEST_F(ChangeStateHandler, ExitStatusGivesTheAnswer)
{
    struct Case {
        const char *label;
        std::string handler;
        int expected;
    };
    // All the scripts are written before the first call, so each needs a name of its own. Status 2
    // is the one non-zero status with its own answer; other statuses, death by a signal and a
    // handler that cannot be started all count as a failed change.
    const Case cases[] = {
        {"exit 0", script("ok", "exit 0"), 0},
        {"exit 2", script("unsupported", "exit 2"), CPL_STATE_CHANGE_NOT_SUPPORTED},
        {"exit 1", script("one", "exit 1"), CPL_STATE_CHANGE_FAILED},
        {"exit 5", script("five", "exit 5"), CPL_STATE_CHANGE_FAILED},
        {"exit 7", script("seven", "exit 7"), CPL_STATE_CHANGE_FAILED},
        {"killed", script("killed", "kill -KILL $$"), CPL_STATE_CHANGE_FAILED},
        {"terminated", script("terminated", "kill -TERM $$\nexit 0"), CPL_STATE_CHANGE_FAILED},
        {"missing", dir_.file("no-such-handler"), CPL_STATE_CHANGE_FAILED},
        {"not executable", script("plain", "exit 0", 0644), CPL_STATE_CHANGE_FAILED},
        {"a directory", dir_.file("."), CPL_STATE_CHANGE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(change_state(c.handler.c_str(), 30, "queue", 2), c.expected);
    }
}

TEST_F(ChangeStateHandler, NameArrivesAsOneArgumentWithoutAShell)
{
    std::string out = dir_.file("args.out");
    std::string marker = dir_.file("executed");
    // The script records the argument count first, so a name split at its spaces would show as a
    // number other than 2.
    std::string handler =
        script("args", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + out + "'\nexit 0");
    // The name carries a separator, both forms of command substitution, a pipe, a redirection,
    // quotes and a wildcard. If a shell interpreted it anywhere on the way, a touch would create
    // the marker file.
    std::string name =
        "q 1; touch " + marker + " $(touch " + marker + ") `touch " + marker + "` | > \"x\" 'y' *";
    ASSERT_EQ(change_state(handler.c_str(), 30, name.c_str(), 9), 0);
    EXPECT_EQ(read_file(out), "2\n" + name + "\n9\n");
    EXPECT_FALSE(fs::exists(marker));

    // An empty name must still occupy its place: the count stays 2 and the second line is blank.
    // 65535 is the largest 16-bit state, passed on in decimal.
    ASSERT_EQ(change_state(handler.c_str(), 30, "", 65535), 0);
    EXPECT_EQ(read_file(out), "2\n\n65535\n");
}

TEST_F(ChangeStateHandler, StandardInputIsDevNull)
{
    std::string handler =
        script("stdin", "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] && exit 0\nexit 5");
    // Give this process a stdin that is not /dev/null for the call.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // The copy gets a number of 10 or more, clear of the standard streams, and is closed on exec.
    // The result is negative if this process had no stdin, in which case the restoring code closes
    // descriptor 0 again.
    int savedStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
    // The result is checked after the restore, so a failed expectation cannot leave later tests
    // with the pipe as their stdin.
    int result = change_state(handler.c_str(), 30, "queue", 2);
    if (savedStdin >= 0) {
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
    } else {
        close(STDIN_FILENO);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(result, 0);
}

// True once pid names no process or only a zombie. A killed process is one
// at once; the bound is only for one that was never killed.
bool ends_soon(pid_t pid)
{
    for (int i = 0; i < 120 * 20; ++i) {
        if (!is_running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// What a handler wrote with one echo: whole, or not yet at all.
std::optional<std::string> whole_line(const std::string &path)
{
    std::optional<std::string> text = read_file(path);
    if (!text || text->empty() || text->back() != '\n') return std::nullopt;
    return text;
}

TEST_F(ChangeStateHandler, HandlerPastTheTimeoutIsKilledWithItsChildren)
{
    std::string pidFile = dir_.file("pid");
    std::string childFile = dir_.file("child");
    std::string handler = script("hang", "sleep 3600 &\necho $! > '" + childFile +
                                             "'\necho $$ $PPID > '" + pidFile + "'\nwait\nexit 0");
    // The handler must have started its child and said so before the timeout
    // kills it: a machine too slow for that within one second is given twice
    // as long, and again; the handler is killed every time.
    std::optional<std::string> pidText, childText;
    for (unsigned timeout = 1; timeout <= 64 && !(pidText && childText); timeout *= 2) {
        fs::remove(pidFile);
        fs::remove(childFile);
        EXPECT_EQ(change_state(handler.c_str(), timeout, "queue", 2), CPL_STATE_CHANGE_FAILED)
            << "timeout " << timeout;
        pidText = whole_line(pidFile);
        childText = whole_line(childFile);
    }
    ASSERT_TRUE(pidText && childText) << "the handler did not start";
    pid_t pid = 0;
    pid_t parent = 0;
    std::istringstream(*pidText) >> pid >> parent;
    pid_t child = std::stoi(*childText);
    // The broker's own child, the handler's parent, is reaped: not even a
    // zombie is left.
    ASSERT_NE(parent, getpid());
    EXPECT_EQ(kill(parent, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The handler and its own child were killed; their new parent reaps them
    // when it will.
    bool handlerGone = ends_soon(pid);
    bool childGone = ends_soon(child);
    EXPECT_TRUE(handlerGone);
    EXPECT_TRUE(childGone);
    if (!handlerGone) kill(pid, SIGKILL);
    if (!childGone) kill(child, SIGKILL);
}

// A broker's SIGCHLD handler that reaps every child it can.
extern "C" void reap_every_child(int)
{
    // The handler can interrupt code that is about to read errno, and the last waitpid here sets
    // it to ECHILD when no child remains. With children still running, WNOHANG returns 0 and ends
    // the loop instead of blocking.
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// Sets SIGCHLD's disposition for the life of the object.
class SigchldDisposition {
public:
    explicit SigchldDisposition(void (*handler)(int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // The outcome is kept because previous_ holds a real disposition only after a successful
        // call; the destructor restores nothing otherwise.
        ok_ = sigaction(SIGCHLD, &action, &previous_) == 0;
    }
    ~SigchldDisposition()
    {
        if (ok_) sigaction(SIGCHLD, &previous_, nullptr);
    }
    // A copy would restore the old disposition a second time, possibly over a newer one.
    SigchldDisposition(const SigchldDisposition &) = delete;
    SigchldDisposition &operator=(const SigchldDisposition &) = delete;
    bool ok() const { return ok_; }

private:
    struct sigaction previous_ {};
    bool ok_ = false;
};

TEST_F(ChangeStateHandler, AnswerDoesNotDependOnTheSigchldDisposition)
{
    struct Disposition {
        const char *label;
        void (*handler)(int);
    };
    const Disposition dispositions[] = {
        {"default", SIG_DFL},
        {"ignored", SIG_IGN},
        {"caught, reaping with waitpid(-1)", reap_every_child},
    };
    struct Case {
        const char *label;
        std::string handler;
        unsigned timeout;
        int expected;
    };
    const Case cases[] = {
        {"exit 0", script("ok", "exit 0"), 30, 0},
        {"exit 2", script("unsupported", "exit 2"), 30, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {"exit 5", script("five", "exit 5"), 30, CPL_STATE_CHANGE_FAILED},
        // Children of the handler's that exit first are no answer.
        {"a child exits before", script("child", "/bin/true\n/bin/false\nexit 0"), 30, 0},
        {"past the timeout", script("hang", "exec sleep 30"), 1, CPL_STATE_CHANGE_FAILED},
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    // The disposition is the process's: each one is set in a child of its
    // own, the three at once, and each child writes its answers to a pipe.
    struct Child {
        const Disposition *d;
        pid_t pid;
        int answers;
    };
    std::vector<Child> children;
    for (const Disposition &d : dispositions) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            SigchldDisposition disposition(d.handler);
            if (!disposition.ok()) _exit(1);
            int got[kCases];
            for (size_t i = 0; i < kCases; ++i)
                got[i] = change_state(cases[i].handler.c_str(), cases[i].timeout, "queue", 2);
            _exit(write(p[1], got, sizeof got) == static_cast<ssize_t>(sizeof got) ? 0 : 2);
        }
        close(p[1]);
        ASSERT_GT(pid, 0);
        children.push_back({&d, pid, p[0]});
    }
    for (const Child &child : children) {
        int got[kCases];
        ssize_t n = read(child.answers, got, sizeof got);
        close(child.answers);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << child.d->label << ": status " << status << " (1: disposition not set)";
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof got)) << child.d->label;
        for (size_t i = 0; i < kCases; ++i)
            EXPECT_EQ(got[i], cases[i].expected) << child.d->label << ", " << cases[i].label;
    }
}

// The descriptors the handler's shell holds, as "number target" lines.
std::vector<std::pair<int, std::string>> parse_fd_listing(const std::string &listing)
{
    std::vector<std::pair<int, std::string>> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Lines of ls -l without an arrow, such as the total, are skipped. In a line ending "10:15
        // 12 -> /dev/null" the number lies between the arrow and the last space before it, giving
        // 12, and the target starts four characters after the arrow begins.
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        auto number = line.rfind(' ', arrow - 1);
        fds.emplace_back(std::stoi(line.substr(number + 1, arrow - number - 1)),
                         line.substr(arrow + 4));
    }
    return fds;
}

TEST_F(ChangeStateHandler, HandlerGetsNoDescriptorOfTheBroker)
{
    // Descriptors a broker may hold without close-on-exec: a file, a pipe,
    // one far up.
    std::string leaked = dir_.file("broker-file");
    // O_CLOEXEC is left out on purpose, as it is for the pipe below: these descriptors would
    // survive an exec unless change_state deals with them.
    int file = open(leaked.c_str(), O_WRONLY | O_CREAT, 0600);
    int pipeFds[2];
    ASSERT_GE(file, 0);
    ASSERT_EQ(pipe(pipeFds), 0);
    // F_DUPFD picks the lowest free number from 900 up and leaves close-on-exec off. A cleanup
    // that stopped at some small number would miss it.
    int high = fcntl(file, F_DUPFD, 900);
    ASSERT_GE(high, 0);

    std::string listing = dir_.file("fds");
    std::string handler = script("fds", "(ls -l /proc/$$/fd) > '" + listing + "'\nexit 0");
    int result = change_state(handler.c_str(), 30, "queue", 2);
    close(file);
    close(high);
    close(pipeFds[0]);
    close(pipeFds[1]);
    ASSERT_EQ(result, 0);

    auto fds = parse_fd_listing(read_file(listing).value_or(""));
    // Without this check an empty or unreadable listing would pass, since the loop would have
    // nothing to examine.
    ASSERT_FALSE(fds.empty());
    for (const auto &[fd, target] : fds) {
        SCOPED_TRACE(std::to_string(fd) + " -> " + target);
        if (fd == STDIN_FILENO) {
            EXPECT_EQ(target, "/dev/null");
        } else if (fd > STDERR_FILENO) {
            // The shell's own hold on the script it runs is all there is.
            EXPECT_EQ(fs::path(target).filename(), "fds");
        }
    }
}

// Runs the handler with the given standard output and trace settings.
class HandlerOutput : public ChangeStateHandler {
protected:
    // The environment belongs to the whole process, so the variables are cleared here, where it
    // happens even after a failed ASSERT has cut the test short.
    void TearDown() override
    {
        unsetenv("DEBUG_PROVIDER");
        unsetenv("DEBUG_PROVIDER_FILE");
    }

    void set_env(const char *name, const std::optional<std::string> &value)
    {
        // An unset variable and one set to the empty string are different cases in the table
        // below, hence the optional.
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // fd 1 is target for the call (-1: closed); the handler writes to both
    // streams and notes what they are.
    int call_with_stdout(int target)
    {
        // Text still buffered for the real standard output would otherwise be flushed into target
        // and spoil the comparison of its contents.
        fflush(stdout);
        int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
        if (target >= 0) {
            dup2(target, STDOUT_FILENO);
        } else {
            // With descriptor 1 closed, a file opened during the call may be given the number 1.
            // That makes this case more than a variant of an unwritable stream.
            close(STDOUT_FILENO);
        }
        int result = change_state(handler_.c_str(), 30, "queue", 2);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        return result;
    }

    std::string streams_ = dir_.file("streams");
    // streams_ is declared first because members are initialised in order and this script contains
    // its path. The readlink runs in a subshell with its own redirection, while $$ still names the
    // main shell, so the links read are those of the handler's real streams.
    std::string handler_ = script("output",
                                  "echo out\necho err >&2\n(readlink /proc/$$/fd/1 "
                                  "/proc/$$/fd/2) > '" +
                                      streams_ + "'\nexit 0");
};

TEST_F(HandlerOutput, GoesWhereTheTraceGoes)
{
    std::string traceFile = dir_.file("trace.log");
    std::string captured = dir_.file("stdout");
    std::string unreadFifo = dir_.file("fifo");
    // Opening a FIFO for writing blocks until a reader appears unless O_NONBLOCK is given. This
    // case thus also shows that the call does not hang.
    ASSERT_EQ(mkfifo(unreadFifo.c_str(), 0600), 0);
    enum class Stdout { File, Closed, ReadOnly };
    struct Case {
        const char *label;
        std::optional<std::string> trace;
        std::optional<std::string> file;
        Stdout out;
        const char *expected;  // "trace", "stdout" or "/dev/null"
    };
    // The order of preference is the trace file, then standard output, then /dev/null. The trace
    // file counts if DEBUG_PROVIDER is exactly YES and the file can be used; standard output
    // counts if it is open for writing.
    const Case cases[] = {
        {"traced into a file", "YES", traceFile, Stdout::File, "trace"},
        {"traced into a file, stdout closed", "YES", traceFile, Stdout::Closed, "trace"},
        {"file without the trace", std::nullopt, traceFile, Stdout::File, "stdout"},
        {"trace not exactly YES", "yes", traceFile, Stdout::File, "stdout"},
        {"traced, no file", "YES", std::nullopt, Stdout::File, "stdout"},
        {"traced, empty file name", "YES", "", Stdout::File, "stdout"},
        {"traced, file cannot be opened", "YES", dir_.file("none/trace.log"), Stdout::File,
         "stdout"},
        {"traced into a FIFO nobody reads", "YES", unreadFifo, Stdout::File, "stdout"},
        {"stdout closed", std::nullopt, std::nullopt, Stdout::Closed, "/dev/null"},
        {"stdout read-only", std::nullopt, std::nullopt, Stdout::ReadOnly, "/dev/null"},
        {"traced, file cannot be opened, stdout closed", "YES", dir_.file("none/trace.log"),
         Stdout::Closed, "/dev/null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Files from the round before are removed so that their presence afterwards says something
        // about this call alone.
        fs::remove(traceFile);
        fs::remove(streams_);
        test_support::write_file(captured, "");
        set_env("DEBUG_PROVIDER", c.trace);
        set_env("DEBUG_PROVIDER_FILE", c.file);

        // -1 stays in place for the closed case, and call_with_stdout takes it as the order to
        // close descriptor 1.
        int target = -1;
        if (c.out == Stdout::File) target = open(captured.c_str(), O_WRONLY | O_APPEND);
        if (c.out == Stdout::ReadOnly) target = open(captured.c_str(), O_RDONLY);
        if (c.out != Stdout::Closed) {
            ASSERT_GE(target, 0);
        }
        int result = call_with_stdout(target);
        if (target >= 0) close(target);
        ASSERT_EQ(result, 0);

        std::string expected = c.expected;
        std::string where = expected == "trace"    ? traceFile
                            : expected == "stdout" ? captured
                                                   : "/dev/null";
        // The handler prints one link per stream, so the same path twice means that output and
        // errors go to one place.
        EXPECT_EQ(read_file(streams_), where + "\n" + where + "\n");
        if (expected == "trace") {
            EXPECT_EQ(read_file(traceFile), "out\nerr\n");
            // A trace file created by the call must be readable and writable by its owner and
            // closed to everyone else.
            EXPECT_EQ(fs::status(traceFile).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        } else {
            EXPECT_FALSE(fs::exists(traceFile));
        }
        EXPECT_EQ(read_file(captured), expected == "stdout" ? "out\nerr\n" : "");
    }
}

// Fills a descriptor's buffer until it takes no more, leaving its flags.
void fill(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    static const std::string chunk(4096, 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // A pipe may still take less than a chunk: down to single bytes.
    while (write(fd, "f", 1) > 0) {
    }
    ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

// Everything that can be read from fd now, without waiting.
std::string read_available(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    fcntl(fd, F_SETFL, flags);
    return text;
}

// The broker's standard output full, nobody reading it: the handler's
// output never holds the handler up. What cannot be passed on is dropped
// and counted, and the count comes before the output of a later call that
// gets through.
TEST_F(HandlerOutput, AFullOutputNobodyReadsDoesNotHoldTheHandler)
{
    std::string second = script("second", "echo again\nexit 0");
    const char *kinds[] = {"pipe", "socket"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        int fds[2];
        if (std::string(kind) == "pipe") {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        }
        fill(fds[1]);
        EXPECT_EQ(call_with_stdout(fds[1]), 0) << "held until killed at the timeout";
        EXPECT_EQ(read_file(streams_).value_or("").find("pipe:"), 0u)
            << "the handler writes into a pipe the provider drains";

        std::string filler = read_available(fds[0]);
        EXPECT_EQ(filler.find_first_not_of('f'), std::string::npos) << "nothing got in";
        std::swap(handler_, second);
        EXPECT_EQ(call_with_stdout(fds[1]), 0);
        std::swap(handler_, second);
        EXPECT_EQ(read_available(fds[0]), "[pid: " + std::to_string(getpid()) +
                                              "] - Dropped 8 bytes of the state handler's "
                                              "output\nagain\n");
        close(fds[0]);
        close(fds[1]);
    }
}

// Passed on, more than a pipe holds arrives whole and in order.
TEST_F(HandlerOutput, AReaderGetsAllOfItInOrder)
{
    handler_ = script("much",
                      "i=0\nwhile [ $i -lt 4000 ]; do echo \"line $i of the handler\"; "
                      "i=$((i+1)); done\nexit 0");
    std::string expected;
    for (int i = 0; i < 4000; ++i) expected += "line " + std::to_string(i) + " of the handler\n";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
        char buffer[512];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
    });
    int result = call_with_stdout(fds[1]);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, expected);
}

// A tool the handler started in the background may write after the handler
// has ended: its output still gets through, and the write does not kill it.
TEST_F(HandlerOutput, WhatAProcessLeftBehindWritesLaterGetsThrough)
{
    std::string go = dir_.file("go");
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    handler_ = script("background", "(read line < '" + go + "'; echo late) &\nexit 0");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(call_with_stdout(fds[1]), 0);
    close(fds[1]);
    // Opening waits for the background reader; only then may it write.
    int fifo = open(go.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, "go\n", 3), 3);
    close(fifo);
    std::string got;
    char buffer[256];
    struct pollfd p = {fds[0], POLLIN, 0};
    // Far above any machine's time: only output that never comes misses it.
    while (got.find('\n') == std::string::npos && poll(&p, 1, 60 * 1000) == 1) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    EXPECT_EQ(got, "late\n");
}

TEST_F(HandlerOutput, TraceFileIsAppendedTo)
{
    std::string traceFile = dir_.file("trace.log");
    // The existing line must survive in front of the new output; a file opened with truncation
    // would lose it.
    test_support::write_file(traceFile, "earlier\n");
    setenv("DEBUG_PROVIDER", "YES", 1);
    setenv("DEBUG_PROVIDER_FILE", traceFile.c_str(), 1);
    int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    ASSERT_EQ(call_with_stdout(devNull), 0);
    close(devNull);
    EXPECT_EQ(read_file(traceFile), "earlier\nout\nerr\n");
}

// The handler's output follows the trace's rule for DEBUG_PROVIDER_FILE: the
// same files are used, the same are refused for standard output.
TEST_F(HandlerOutput, TraceFileIsUsedOnlyWhenTheTraceWouldUseIt)
{
    TempDir files{DEVICE_TEST_DIR};
    std::vector<std::string> skipped;
    std::vector<test_support::OutputFileCase> cases =
        test_support::output_file_cases(files.path(), &skipped);
    // Cases that could not be set up on this machine are named in the output, so a pass is not
    // mistaken for full coverage.
    for (const std::string &why : skipped) std::cerr << "[  NOTE    ] not tried: " << why << "\n";
    std::string captured = dir_.file("stdout");
    setenv("DEBUG_PROVIDER", "YES", 1);
    for (const test_support::OutputFileCase &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(captured, "");
        setenv("DEBUG_PROVIDER_FILE", c.path.c_str(), 1);
        int target = open(captured.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(target, 0);
        int result = call_with_stdout(target);
        close(target);
        ASSERT_EQ(result, 0);
        test_support::expect_output_file_case(c, c.used ? "out\nerr\n" : "");
        // This is the mirror image of the check before it: the text must appear in the file or in
        // standard output, not in both and not in neither.
        EXPECT_EQ(read_file(captured), c.used ? "" : "out\nerr\n");
    }
    test_support::release_output_file_cases(cases);
}

TEST_F(ChangeStateHandler, ConcurrentCallsEachGetTheirOwnChild)
{
    // The sleeps keep all the handlers alive together, and the ones answering 2 tend to finish
    // before the ones answering 0. A call that took the status of another call's child would then
    // report the wrong answer.
    std::string ok = script("ok", "sleep 0.2\nexit 0");
    std::string unsupported = script("unsupported", "sleep 0.1\nexit 2");
    std::vector<int> results(8, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // its own element, so no lock is needed, and the joins come before any result is read.
        threads.emplace_back([&, i] {
            results[i] = change_state((i % 2 ? unsupported : ok).c_str(), 30, "queue", 3);
        });
    }
    for (auto &t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], i % 2 ? CPL_STATE_CHANGE_NOT_SUPPORTED : 0) << "call " << i;
    }
}

TEST(ChangeState, NullNameFails)
{
    EXPECT_EQ(change_state(nullptr, 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
    EXPECT_EQ(change_state("", 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
    // Even a handler that would succeed does not help: the missing name decides, whether or not a
    // handler is given.
    EXPECT_EQ(change_state("/bin/true", 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
}

TEST(ChangeState, WithoutHandlerOnlyBuiltInStates)
{
    struct Case {
        CMPIUint16 state;
        int expected;
    };
    // Besides 2, 3 and 9, the table holds their neighbours and both ends of the 16-bit range, so
    // an accepted range that is too wide would be noticed.
    const Case cases[] = {
        {2, 0},
        {3, 0},
        {9, 0},
        {0, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {1, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {4, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {8, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {10, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {65535, CPL_STATE_CHANGE_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_EQ(change_state("", 30, "queue", c.state), c.expected);
        // A null handler must behave like an empty one: both mean that none is configured.
        EXPECT_EQ(change_state(nullptr, 30, "queue", c.state), c.expected);
    }
}

}  // namespace
