// The diagnostic trace. Each unit that includes this header gets its own
// file-local copy of _DEBUG_MSG; the per-thread switch below is shared by the
// units of one library and hidden from every other library a broker loads.
//
// DEBUG_PROVIDER is read once, when the outermost provider call of a thread
// (operation, factory or cleanup) is entered, and that answer holds until the
// call returns: the switch costs one getenv per request, not per line, and a
// request is traced whole or not at all. The lines go, one write(2) each, to
// DEBUG_PROVIDER_FILE when open_output_file lets it be opened (appended;
// opened when a traced call is entered and closed when it returns, so nothing
// stays open between requests or across an unload), else to standard output.
// An output that is full is waited for, up to kWaitBound for the whole
// request; past that, lines that cannot be written at once are dropped and
// counted, and the next line that gets through is preceded by how many. The
// broker is never held longer than that by its output, nor killed by a
// signal a trace write raised.
#ifndef JOBQUEUE_TRACE_H
#define JOBQUEUE_TRACE_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "file_io.h"

namespace jobqueue_trace {

// How long, in all, one request's trace may wait for a full output: a reader
// that is merely slow loses nothing, one that reads nothing costs a request
// this much at most. A test copy of the provider that waits it out is built
// with a shorter one.
#ifndef JOBQUEUE_TRACE_WAIT_MS
#define JOBQUEUE_TRACE_WAIT_MS 3000
#endif
constexpr std::chrono::milliseconds kWaitBound{JOBQUEUE_TRACE_WAIT_MS};

enum class Sink : unsigned char {
    None,    // nothing to write to: lines are dropped
    Write,   // a descriptor whose writes never block (non-blocking or a regular file)
    Send,    // a socket: send(MSG_DONTWAIT | MSG_NOSIGNAL)
    Polled,  // the broker's own descriptor: written only when poll says it can take a line
};

// The answer for the outermost traced call running on this thread.
struct Session {
    bool active;
    bool on;
    bool owned;  // fd was opened for this call and is closed when it ends
    Sink sink;
    int fd;
    std::chrono::steady_clock::duration waitLeft;  // of kWaitBound, for this request
};

__attribute__((visibility("hidden"))) inline thread_local Session current = {
    false, false, false, Sink::None, -1, {}};

// Lines lost since a line last got through, whichever thread lost them: the
// output may be shared by every thread of the broker.
__attribute__((visibility("hidden"))) inline std::atomic<unsigned long> dropped{0};

inline bool env_on()
{
    const char *value = getenv("DEBUG_PROVIDER");
    return value != nullptr && strcmp(value, "YES") == 0;
}

inline void own(Session &s, int fd)
{
    s.sink = Sink::Write;
    s.fd = fd;
    s.owned = true;
}

// Standard output is the broker's: its open file description (and so its
// O_NONBLOCK flag) is shared with the broker and must stay as it is. A pipe,
// FIFO or terminal is opened afresh through /proc as a private non-blocking
// description of the same object; a regular file never blocks and keeps the
// broker's offset; a socket is sent to without blocking.
inline void choose_standard_output(Session &s)
{
    struct stat st;
    s.sink = Sink::None;
    if (fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        s.sink = Sink::Write;
        s.fd = STDOUT_FILENO;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        s.sink = Sink::Send;
        s.fd = STDOUT_FILENO;
        return;
    }
    if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(STDOUT_FILENO))) {
        jobqueue_io::UniqueFd fd(
            open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() >= 0 && jobqueue_io::lift_above_standard_streams(fd)) {
            own(s, fd.release());
            return;
        }
    }
    // No /proc, no access to reopen, no reader left, or another kind of file.
    s.sink = Sink::Polled;
    s.fd = STDOUT_FILENO;
}

inline void choose(Session &s)
{
    const char *path = getenv("DEBUG_PROVIDER_FILE");
    if (path != nullptr && path[0] != '\0') {
        jobqueue_io::UniqueFd fd = jobqueue_io::open_output_file(path);
        if (fd.get() >= 0) {
            own(s, fd.release());
            return;
        }
    }
    choose_standard_output(s);
}

// errno is the caller's: a trace line or the end of a session must not
// change what a failed call left there.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno &) = delete;
    KeepErrno &operator=(const KeepErrno &) = delete;

private:
    int saved_;
};

inline void begin(Session &s)
{
    s = Session{true, env_on(), false, Sink::None, -1, kWaitBound};
    if (s.on) choose(s);
}

inline void end(Session &s)
{
    if (s.owned) {
        KeepErrno keep;
        close(s.fd);
    }
    s = Session{false, false, false, Sink::None, -1, {}};
}

// Holds the session of the outermost traced call; nested scopes leave it be.
// A destructor, not a count kept by the leaving lines, so a missed leave or
// an exception cannot leave a stale answer behind on the thread.
class Scope {
public:
    Scope() : outermost_(!current.active)
    {
        if (outermost_) begin(current);
    }
    ~Scope()
    {
        if (outermost_) end(current);
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    bool outermost_;
};

inline bool enabled()
{
    return current.active ? current.on : env_on();
}

// SIGPIPE (reader gone), SIGXFSZ (past the file size limit) and SIGTTOU (a
// background process writing to its terminal) would stop or kill the broker
// at their default dispositions. Blocked, the terminal takes the write and
// the other two stay pending; a pending one that this write raised is
// consumed, one that was pending before is the broker's and stays.
inline ssize_t write_without_signals(int fd, const char *data, size_t size)
{
    sigset_t held, saved, before, after;
    sigemptyset(&held);
    sigaddset(&held, SIGPIPE);
    sigaddset(&held, SIGXFSZ);
    sigaddset(&held, SIGTTOU);
    if (pthread_sigmask(SIG_BLOCK, &held, &saved) != 0) return -1;
    sigemptyset(&before);
    sigpending(&before);
    ssize_t written = write(fd, data, size);
    int error = written < 0 ? errno : 0;
    sigemptyset(&after);
    sigpending(&after);
    const struct {
        int signal;
        int error;
    } raised[] = {{SIGPIPE, EPIPE}, {SIGXFSZ, EFBIG}};
    for (const auto &r : raised) {
        if (error != r.error || sigismember(&before, r.signal) || !sigismember(&after, r.signal))
            continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, r.signal);
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}

// Waits until the output can take more, within what is left of the
// request's budget; false once that is spent or the output has gone.
inline bool wait_writable(Session &s)
{
    using Clock = std::chrono::steady_clock;
    while (s.waitLeft > Clock::duration::zero()) {
        const Clock::time_point started = Clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(s.waitLeft).count();
        struct pollfd p = {s.fd, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(ms));
        s.waitLeft -= Clock::now() - started;
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        if ((p.revents & POLLOUT) != 0) return true;
    }
    return false;
}

inline ssize_t write_once(const Session &s, const char *data, size_t size)
{
    switch (s.sink) {
    case Sink::None: errno = EBADF; return -1;
    case Sink::Send: return send(s.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Sink::Polled: {
        // The broker's own description may block: written only when poll
        // says it takes more.
        struct pollfd p = {s.fd, POLLOUT, 0};
        int ready = poll(&p, 1, 0);
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = EAGAIN;
            return -1;
        }
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (p.revents & POLLOUT) == 0) {
            errno = EPIPE;
            return -1;
        }
        return write_without_signals(s.fd, data, size);
    }
    case Sink::Write: return write_without_signals(s.fd, data, size);
    }
    errno = EBADF;
    return -1;
}

// True when the whole line got out. A line up to PIPE_BUF goes to a pipe in
// one piece or not at all; a longer one, or one to a stream socket, may go
// in parts, and its rest follows.
inline bool write_line(Session &s, const char *line, size_t size)
{
    while (size > 0) {
        ssize_t n = write_once(s, line, size);
        if (n > 0) {
            line += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable(s)) return false;
    }
    return true;
}

// Writes a line, preceded by how many were lost before it, if any were.
inline void deliver(Session &s, const char *line, size_t size)
{
    if (s.sink == Sink::None) return;  // no output at all: nothing is lost from one
    if (dropped.load(std::memory_order_relaxed) != 0) {
        unsigned long lost = dropped.exchange(0);
        if (lost != 0) {
            char notice[64];
            int n = snprintf(notice, sizeof notice, "[pid: %d] - Dropped %lu trace lines\n",
                             static_cast<int>(getpid()), lost);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof notice ||
                !write_line(s, notice, static_cast<size_t>(n)))
                dropped.fetch_add(lost);
        }
    }
    if (!write_line(s, line, size)) dropped.fetch_add(1);
}

// Formats indent tabs and the text into one buffer for one write, so lines
// of concurrent threads and processes never interleave.
inline void vprint(Session &s, int indent, const char *format, va_list args)
{
    if (indent < 0) indent = 0;
    char local[512];
    size_t tabs = static_cast<size_t>(indent);
    if (tabs < sizeof local) {
        memset(local, '\t', tabs);
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(local + tabs, sizeof local - tabs, format, copy);
        va_end(copy);
        if (n < 0) return;
        if (tabs + static_cast<size_t>(n) < sizeof local) {
            deliver(s, local, tabs + static_cast<size_t>(n));
            return;
        }
    }
    try {
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n < 0) return;
        std::string line(tabs + static_cast<size_t>(n) + 1, '\t');
        vsnprintf(&line[tabs], static_cast<size_t>(n) + 1, format, args);
        deliver(s, line.data(), line.size() - 1);
    } catch (...) {
        // Out of memory: the line is dropped, the caller goes on.
        dropped.fetch_add(1);
    }
}

inline void vtrace(int indent, const char *format, va_list args)
{
    KeepErrno keep;
    if (current.active) {
        if (current.on) vprint(current, indent, format, args);
        return;
    }
    // Called outside any traced call: a session of its own for this line.
    Scope scope;
    if (current.on) vprint(current, indent, format, args);
}

constexpr const char *file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

}  // namespace jobqueue_trace

namespace {

[[maybe_unused]] __attribute__((format(printf, 2, 3))) void _DEBUG_MSG(int indent,
                                                                       const char *format, ...)
{
    va_list args;
    va_start(args, format);
    jobqueue_trace::vtrace(indent, format, args);
    va_end(args);
}

}  // namespace

#define JQ_TRACE_CONCAT_(a, b) a##b
#define JQ_TRACE_CONCAT(a, b) JQ_TRACE_CONCAT_(a, b)

// Opens the trace session for the rest of the enclosing scope without a line:
// the untraced entry points (factories, the method cleanup) read the switch
// once like the others.
#define JQ_TRACE_SESSION() const ::jobqueue_trace::Scope JQ_TRACE_CONCAT(_jq_trace_scope_, __LINE__)

// Declares the scope that holds the call's session, then traces the entry;
// the switch is tested before the arguments are formed (getpid is a system call).
#define JQ_TRACE_ENTER(traceName)                                       \
    JQ_TRACE_SESSION();                                                 \
    do {                                                                \
        if (::jobqueue_trace::enabled())                                \
            _DEBUG_MSG(0, "%s(%d) [pid: %d] - Entering %s\n",           \
                       ::jobqueue_trace::file_name(__FILE__), __LINE__, \
                       static_cast<int>(getpid()), traceName);          \
    } while (0)
#define JQ_TRACE_LEAVE(traceName)                                       \
    do {                                                                \
        if (::jobqueue_trace::enabled())                                \
            _DEBUG_MSG(0, "%s(%d) [pid: %d] - Leaving  %s\n",           \
                       ::jobqueue_trace::file_name(__FILE__), __LINE__, \
                       static_cast<int>(getpid()), traceName);          \
    } while (0)

#endif  // JOBQUEUE_TRACE_H
