// Applies a job queue state, through the configured handler program if any.
//
// The broker owns its signal dispositions: SIGCHLD may be default, ignored
// (children are then reaped by the kernel) or caught by a handler that reaps
// every child with waitpid(-1). None of that may decide the answer, so the
// handler is not the broker's child: an intermediate process forks it, waits
// for it and writes its wait status into a close-on-exec pipe. The broker
// thread only reads that pipe, with the timeout; the intermediate's own exit
// status is never needed, whoever reaps it.
//
// The intermediate leads a new process group that the handler and its
// children share; at the timeout that group is killed.
//
// Between fork and exec only async-signal-safe calls are made: the broker is
// multithreaded, and the children copy whatever locks its threads held.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "bounded_output.h"
#include "device_impl.h"
#include "file_io.h"
#include "host_support.h"

extern char **environ;

namespace jobqueue_device {
namespace {

constexpr CMPIUint16 kEnabled = 2;
constexpr CMPIUint16 kDisabled = 3;
constexpr CMPIUint16 kQuiesce = 9;
constexpr int kHandlerNotSupported = 2;  // handler exit status: state not supported
constexpr int kExecFailed = 127;
// How long the intermediate, once it has reported or been sent SIGKILL, may
// take to become reapable before it is left to whoever reaps the broker's
// children.
constexpr auto kReapBound = std::chrono::seconds(5);

int builtin_state(CMPIUint16 state)
{
    switch (state) {
    case kEnabled:
    case kDisabled:
    case kQuiesce: return 0;
    default: return CPL_STATE_CHANGE_NOT_SUPPORTED;
    }
}

using jobqueue_io::lift_above_standard_streams;
using jobqueue_io::UniqueFd;
using jobqueue_io::write_all;

// Where the handler's output and errors go: where the trace goes. The
// device layer does not see the trace's internals, so this reads the same
// two variables: with DEBUG_PROVIDER "YES", the file DEBUG_PROVIDER_FILE
// names if the trace's own rule lets it be opened; else the process's
// standard output, or /dev/null when that is closed or cannot be written.
//
// A file (or /dev/null) takes every write without waiting for a reader, so
// the handler gets it as its own output. Anything else (a pipe, a socket, a
// terminal) may be full with nobody reading it: the handler then writes
// into a pipe of ours, which is drained and passed on without blocking.
struct Output {
    Output() = default;
    ~Output() { jobqueue_output::close_sink(passOn); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    UniqueFd direct;               // the handler's output itself; when not open, it is passed on:
    UniqueFd shared;               // to a copy of the broker's standard output,
    jobqueue_output::Sink passOn;  // written to through this
};

bool is_null_device(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

void open_output(Output &output)
{
    const char *trace = ::getenv("DEBUG_PROVIDER");
    const char *file = ::getenv("DEBUG_PROVIDER_FILE");
    if (trace != nullptr && std::strcmp(trace, "YES") == 0 && file != nullptr && *file != '\0') {
        // Opened non-blocking; the description is ours alone, so the
        // handler then gets ordinary blocking writes.
        UniqueFd fd = jobqueue_io::open_output_file(file);
        if (fd.get() >= 0) {
            int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) {
                output.direct.reset(fd.release());
                return;
            }
        }
    }
    int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0) {
        // A copy, so a thread of the broker moving its own standard output
        // meanwhile does not change what the handler gets.
        UniqueFd fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        struct stat st;
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) {
            if (S_ISREG(st.st_mode) || is_null_device(st)) {
                output.direct.reset(fd.release());
                return;
            }
            jobqueue_output::choose_shared(output.passOn, fd.get());
            if (output.passOn.kind != jobqueue_output::Kind::None) {
                output.shared.reset(fd.release());
                return;
            }
        }
    }
    output.direct.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// Bytes of handlers' output lost since some last got through, in any call:
// the output is shared by every thread of the broker.
std::atomic<unsigned long> droppedOutput{0};

// Drains the pipe the handler writes into and passes its bytes on. A full
// output is waited for out of the trace's own bound for the whole call;
// past it, what cannot be written at once is dropped and counted, and the
// next bytes that get through are preceded by how many.
class OutputPassOn {
public:
    OutputPassOn(UniqueFd from, const jobqueue_output::Sink &to) : from_(std::move(from)), to_(to)
    {
    }
    ~OutputPassOn()
    {
        report_dropped();
        jobqueue_output::close_sink(to_);
    }
    OutputPassOn(const OutputPassOn &) = delete;
    OutputPassOn &operator=(const OutputPassOn &) = delete;

    // The read end while it may still give bytes; -1 once it has ended.
    int fd() const { return from_.get(); }

    // Passes on what the pipe holds now, up to `most` bytes: a writer that
    // never stops cannot keep the caller here.
    void drain(std::size_t most = sizeof buffer_)
    {
        std::size_t done = 0;
        while (from_.get() >= 0 && done < most) {
            ssize_t n = ::read(from_.get(), buffer_, std::min(sizeof buffer_, most - done));
            if (n > 0) {
                pass_on(buffer_, static_cast<std::size_t>(n));
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            from_.reset();  // every writer is gone
        }
    }

    // The read end, when a process the handler left behind may still write
    // into the pipe; empty once every writer is gone.
    UniqueFd take_if_still_written()
    {
        if (from_.get() < 0) return UniqueFd();
        pollfd p{from_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0)
            return UniqueFd();
        return UniqueFd(from_.release());
    }
    const jobqueue_output::Sink &sink() const { return to_; }

    // What the pipe can hold: all a handler can have left in it when it ends.
    std::size_t capacity() const
    {
        int size = from_.get() >= 0 ? ::fcntl(from_.get(), F_GETPIPE_SZ) : -1;
        return size > 0 ? static_cast<std::size_t>(size) : 1024 * 1024;
    }

private:
    bool report_dropped()
    {
        if (droppedOutput.load(std::memory_order_relaxed) == 0) return true;
        unsigned long lost = droppedOutput.exchange(0);
        if (lost == 0) return true;
        char notice[96];
        int n = std::snprintf(notice, sizeof notice,
                              "[pid: %d] - Dropped %lu bytes of the state handler's output\n",
                              static_cast<int>(::getpid()), lost);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof notice &&
            jobqueue_output::write_bounded(to_, notice, static_cast<std::size_t>(n), left_))
            return true;
        droppedOutput.fetch_add(lost);
        return false;
    }

    void pass_on(const char *data, std::size_t size)
    {
        std::size_t done =
            report_dropped() ? jobqueue_output::write_some_bounded(to_, data, size, left_) : 0;
        if (done < size) droppedOutput.fetch_add(size - done);
    }

    UniqueFd from_;
    jobqueue_output::Sink to_;
    std::chrono::steady_clock::duration left_ = jobqueue_output::kWaitBound;
    char buffer_[16 * 1024];
};

// Everything the children need, prepared before fork: they must not allocate.
struct Launch {
    char *const *argv;
    int statusFd;  // write end, in the intermediate only
    int inputFd;   // the handler's standard input
    int outputFd;  // the handler's standard output and error
    int maxFd;     // bound for closing descriptors one by one
};

// --- Only async-signal-safe code from here to the end of the children. ---

bool close_range_call(unsigned first, unsigned last)
{
#ifdef SYS_close_range
    return ::syscall(SYS_close_range, first, last, 0u) == 0;
#else
    (void)first;
    (void)last;
    return false;
#endif
}

struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

int parse_fd(const char *text)
{
    if (*text == '\0') return -1;
    int value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > (INT_MAX - 9) / 10) return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

// Closes every descriptor from lowest up, except keep (-1: none).
void close_descriptors_from(int lowest, int keep, int maxFd)
{
    if (keep < lowest) {
        if (close_range_call(static_cast<unsigned>(lowest), ~0u)) return;
    } else if ((keep == lowest ||
                close_range_call(static_cast<unsigned>(lowest), static_cast<unsigned>(keep - 1))) &&
               close_range_call(static_cast<unsigned>(keep + 1), ~0u)) {
        return;
    }
    // Kernels before 5.9: the descriptors that are open, as /proc lists them.
    int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(LinuxDirent64) char buffer[4096];
        bool ok = true;
        for (;;) {
            long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                ok = false;
                break;
            }
            for (long at = 0; at < n;) {
                auto *entry = reinterpret_cast<LinuxDirent64 *>(buffer + at);
                int fd = parse_fd(entry->name);
                if (fd >= lowest && fd != keep && fd != dir) ::close(fd);
                at += entry->reclen;
            }
        }
        ::close(dir);
        if (ok) return;
    }
    // No /proc: every number up to the limit.
    for (int fd = lowest; fd <= maxFd; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

[[noreturn]] void exec_handler(const Launch &launch)
{
    // Default dispositions: ignored signals would survive exec.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
    }
    // The standard streams are the intermediate's; nothing else goes along.
    close_descriptors_from(STDERR_FILENO + 1, -1, launch.maxFd);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.argv[0], launch.argv, environ);
    ::_exit(kExecFailed);
}

// Runs with every signal blocked, as fork left it: no handler of the
// broker's runs here, and the wait below is never interrupted.
[[noreturn]] void intermediate(const Launch &launch)
{
    // An ignored SIGCHLD would have the kernel reap the handler unseen.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGCHLD, &defaults, nullptr);
    ::setpgid(0, 0);
    // dup2 leaves the copies without close-on-exec, as the handler needs
    // them; the originals are above 2, so none is its own target.
    if (::dup2(launch.inputFd, STDIN_FILENO) != STDIN_FILENO ||
        ::dup2(launch.outputFd, STDOUT_FILENO) != STDOUT_FILENO ||
        ::dup2(launch.outputFd, STDERR_FILENO) != STDERR_FILENO) {
        ::_exit(1);
    }
    // No descriptor of the broker is held open for the handler's lifetime.
    close_descriptors_from(STDERR_FILENO + 1, launch.statusFd, launch.maxFd);

    pid_t handler = ::fork();
    if (handler < 0) ::_exit(1);
    if (handler == 0) exec_handler(launch);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(handler, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != handler) ::_exit(1);
    write_all(launch.statusFd, &status, sizeof status);
    ::_exit(0);
}

// Appends the decimal digits of v at out; returns the end.
char *append_number(char *out, unsigned long v)
{
    char digits[24];
    int at = sizeof digits;
    do digits[--at] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    for (; at < static_cast<int>(sizeof digits); ++at) *out++ = digits[at];
    return out;
}

char *append_text(char *out, const char *text)
{
    while (*text != '\0') *out++ = *text++;
    return out;
}

// Passes on the pipe at standard input to the output at standard output
// until the last writer is gone: what the output cannot take at once is
// dropped, and how much is said at the end.
[[noreturn]] void pass_on_until_closed(jobqueue_output::Kind kind, pid_t broker)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGTTOU}) ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fcntl(STDIN_FILENO, F_SETFL, 0);  // blocking: there is nothing else to do
    char buffer[PIPE_BUF];
    unsigned long lost = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t done = 0;
        while (done < n) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) break;
            const std::size_t size = static_cast<std::size_t>(n - done);
            ssize_t w =
                kind == jobqueue_output::Kind::Send
                    ? ::send(STDOUT_FILENO, buffer + done, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : ::write(STDOUT_FILENO, buffer + done, size);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += w;
        }
        lost += static_cast<unsigned long>(n - done);
    }
    if (lost != 0) {
        // No stdio here: the process is a fork of a multithreaded broker.
        char notice[128];
        char *end = append_text(notice, "[pid: ");
        end = append_number(end, static_cast<unsigned long>(broker));
        end = append_text(end, "] - Dropped ");
        end = append_number(end, lost);
        end = append_text(end, " bytes of the state handler's output\n");
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0)
            write_all(STDOUT_FILENO, notice, static_cast<std::size_t>(end - notice));
    }
    ::_exit(0);
}

// --- End of the code that runs between fork and exec. ---

// Reaps the intermediate, which is exiting. It may already be gone (SIGCHLD
// ignored, or the broker reaped it), and then the pid may even be another
// child's, so this never blocks on it.
void reap(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + kReapBound;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (r == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(20)) pause *= 2;
        }
    }
}

// A process the handler left behind (a tool it started in the background)
// may write after the handler has ended; closing the pipe would kill it
// with SIGPIPE. The pipe is handed to a process of its own, not the
// broker's child, that passes on what comes until the last writer is gone.
void hand_off(UniqueFd from, const jobqueue_output::Sink &to, int maxFd)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    const pid_t broker = ::getpid();
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::fork() == 0) {
            if (::dup2(from.get(), STDIN_FILENO) != STDIN_FILENO ||
                ::dup2(to.fd, STDOUT_FILENO) != STDOUT_FILENO)
                ::_exit(1);
            close_descriptors_from(STDERR_FILENO + 1, -1, maxFd);
            pass_on_until_closed(to.kind, broker);
        }
        ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid > 0) reap(pid);
}

enum class Read { Status, Closed, TimedOut, Error };

// Reads the intermediate's report, or its end without one, until deadline.
// A whole report is enough: a process the broker forked meanwhile may hold
// a copy of the write end, so the end of the pipe is not waited for.
// Meanwhile the handler's output, when it is passed on, is drained.
Read read_report(int fd, int &status, std::chrono::steady_clock::time_point deadline,
                 OutputPassOn *output)
{
    char *into = reinterpret_cast<char *>(&status);
    std::size_t got = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Read::TimedOut;
        pollfd p[2] = {{fd, POLLIN, 0}, {output != nullptr ? output->fd() : -1, POLLIN, 0}};
        int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Read::Error;
        }
        if (p[1].revents != 0) output->drain();
        if (p[0].revents == 0) continue;  // the deadline check above decides
        ssize_t n = ::read(fd, into + got, sizeof status - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Read::Error;
        }
        if (n == 0) return Read::Closed;
        got += static_cast<std::size_t>(n);
        if (got == sizeof status) return Read::Status;
    }
}

int answer_for(int status)
{
    if (!WIFEXITED(status)) return CPL_STATE_CHANGE_FAILED;
    switch (WEXITSTATUS(status)) {
    case 0: return 0;
    case kHandlerNotSupported: return CPL_STATE_CHANGE_NOT_SUPPORTED;
    default: return CPL_STATE_CHANGE_FAILED;
    }
}

int run_handler(const char *handler, unsigned timeoutSeconds, const char *name, CMPIUint16 state)
{
    std::string stateText = std::to_string(state);
    char *argv[] = {const_cast<char *>(handler), const_cast<char *>(name), stateText.data(),
                    nullptr};
    rlimit limit{};
    int maxFd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxFd = limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                              : static_cast<int>(limit.rlim_cur);
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return CPL_STATE_CHANGE_FAILED;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    if (!lift_above_standard_streams(readEnd) || !lift_above_standard_streams(writeEnd)) {
        return CPL_STATE_CHANGE_FAILED;
    }
    UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Output output;
    open_output(output);
    std::optional<OutputPassOn> passOn;
    if (output.direct.get() < 0 && output.shared.get() >= 0) {
        // The handler writes blocking into the pipe; we read without blocking.
        int outputFds[2];
        if (::pipe2(outputFds, O_CLOEXEC) != 0) return CPL_STATE_CHANGE_FAILED;
        UniqueFd outputRead(outputFds[0]);
        output.direct.reset(outputFds[1]);
        if (!lift_above_standard_streams(outputRead) ||
            ::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK) != 0) {
            return CPL_STATE_CHANGE_FAILED;
        }
        passOn.emplace(std::move(outputRead), output.passOn);
        output.passOn = jobqueue_output::Sink{};  // passOn closes it
    }
    if (input.get() < 0 || output.direct.get() < 0 || !lift_above_standard_streams(input) ||
        !lift_above_standard_streams(output.direct)) {
        return CPL_STATE_CHANGE_FAILED;
    }
    const Launch launch{argv, writeEnd.get(), input.get(), output.direct.get(), maxFd};

    // Blocked across fork, so the children start with no broker handler
    // able to run; this thread's own mask comes back right after.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return CPL_STATE_CHANGE_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pid_t pid = ::fork();
    if (pid == 0) intermediate(launch);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return CPL_STATE_CHANGE_FAILED;
    writeEnd.reset();
    output.direct.reset();  // the handler's copy is the only writer left
    // Also from here, so the group exists before any kill below.
    ::setpgid(pid, pid);

    int status = 0;
    Read outcome = read_report(readEnd.get(), status, deadline, passOn ? &*passOn : nullptr);
    // What the handler wrote before it ended is in the pipe; what a process
    // it left behind writes later is not waited for, but handed on.
    if (passOn) {
        passOn->drain(passOn->capacity());
        UniqueFd stillWritten = passOn->take_if_still_written();
        if (stillWritten.get() >= 0) hand_off(std::move(stillWritten), passOn->sink(), maxFd);
    }
    if (outcome == Read::TimedOut || outcome == Read::Error) {
        // No report yet, so the intermediate is waiting for the handler
        // and, unreaped, its pid still names this group: the handler and
        // its children go with it.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(pid);
        return CPL_STATE_CHANGE_FAILED;
    }
    reap(pid);
    return outcome == Read::Status ? answer_for(status) : CPL_STATE_CHANGE_FAILED;
}

}  // namespace

int change_state(const char *handler, unsigned timeoutSeconds, const char *name, CMPIUint16 state)
{
    if (name == nullptr) return CPL_STATE_CHANGE_FAILED;
    if (handler == nullptr || *handler == '\0') return builtin_state(state);
    try {
        return run_handler(handler, timeoutSeconds, name, state);
    } catch (const std::bad_alloc &) {
        return CPL_STATE_CHANGE_FAILED;
    }
}

}  // namespace jobqueue_device
