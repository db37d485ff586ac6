// Writing to an output that must never hold the caller long: the trace's
// lines and the state handler's output that the device layer passes on.
//
// The broker's standard output may be a pipe nobody reads, a socket, a
// stopped terminal. Its open file description (and so its O_NONBLOCK flag)
// is the broker's and must stay as it is, so each kind is written in a way
// that cannot block: a pipe, FIFO or terminal through a private non-blocking
// description of the same object, opened afresh through /proc; a socket
// with send(MSG_DONTWAIT); anything else only when poll says it takes more.
// A full output is waited for only out of a budget the caller keeps, and a
// write never raises a signal that would stop or kill the broker.
//
// A regular file takes every write without waiting for a reader. On a file
// system that stops writes (frozen, a hung network mount) the kernel holds
// the write itself until the file system resumes; nothing here can bound
// that.
#ifndef JOBQUEUE_BOUNDED_OUTPUT_H
#define JOBQUEUE_BOUNDED_OUTPUT_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "file_io.h"

namespace jobqueue_output {

// How long, in all, one request may wait for a full output: a reader that
// is merely slow loses nothing, one that reads nothing costs a request this
// much at most. A test copy of the provider that waits it out is built with a shorter one.
#ifndef JOBQUEUE_TRACE_WAIT_MS
#define JOBQUEUE_TRACE_WAIT_MS 3000
#endif
constexpr std::chrono::milliseconds kWaitBound{JOBQUEUE_TRACE_WAIT_MS};

enum class Kind : unsigned char {
    None,    // nothing to write to: what is written is dropped
    Write,   // a descriptor whose writes never block (non-blocking or a regular file)
    Send,    // a socket: send(MSG_DONTWAIT | MSG_NOSIGNAL)
    Polled,  // a description shared with the broker: written only when poll says it takes more
};

struct Sink {
    Kind kind = Kind::None;
    int fd = -1;
    bool owned = false;  // fd was opened for this sink and is closed with it
};

// A descriptor of our own whose writes never block.
inline void own(Sink &s, int fd)
{
    s.kind = Kind::Write;
    s.fd = fd;
    s.owned = true;
}

// A sink for fd, a descriptor whose open file description others share
// (the broker's standard output, or a copy of it).
inline void choose_shared(Sink &s, int fd)
{
    struct stat st;
    s = Sink{};
    if (fstat(fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        s.kind = Kind::Write;
        s.fd = fd;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        s.kind = Kind::Send;
        s.fd = fd;
        return;
    }
    if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd))) {
        char path[32];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        jobqueue_io::UniqueFd reopened(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (reopened.get() >= 0 && jobqueue_io::lift_above_standard_streams(reopened)) {
            own(s, reopened.release());
            return;
        }
    }
    // No /proc, no access to reopen, no reader left, or another kind of file.
    s.kind = Kind::Polled;
    s.fd = fd;
}

inline void close_sink(Sink &s)
{
    if (s.owned) close(s.fd);
    s = Sink{};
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
    if (error != 0) errno = error;
    return written;
}

// Waits until the output can take more, within what is left of the budget;
// false once that is spent or the output has gone.
inline bool wait_writable(const Sink &s, std::chrono::steady_clock::duration &left)
{
    using Clock = std::chrono::steady_clock;
    while (left > Clock::duration::zero()) {
        const Clock::time_point started = Clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        struct pollfd p = {s.fd, POLLOUT, 0};
        int ready = poll(&p, 1, static_cast<int>(ms));
        left -= Clock::now() - started;
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
        if ((p.revents & POLLOUT) != 0) return true;
    }
    return false;
}

inline ssize_t write_once(const Sink &s, const char *data, size_t size)
{
    switch (s.kind) {
    case Kind::None: errno = EBADF; return -1;
    case Kind::Send: return send(s.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Kind::Polled: {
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
        // A pipe that polls writable takes PIPE_BUF bytes without blocking;
        // more might wait for the reader.
        return write_without_signals(s.fd, data, size < PIPE_BUF ? size : PIPE_BUF);
    }
    case Kind::Write: return write_without_signals(s.fd, data, size);
    }
    errno = EBADF;
    return -1;
}

// How many of the bytes got out, waiting for a full output out of `left`.
// Up to PIPE_BUF bytes go to a pipe in one piece or not at all; more, or
// bytes to a stream socket, may go in parts, and the rest follows.
inline size_t write_some_bounded(const Sink &s, const char *data, size_t size,
                                 std::chrono::steady_clock::duration &left)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write_once(s, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable(s, left)) break;
    }
    return done;
}

// True when every byte got out.
inline bool write_bounded(const Sink &s, const char *data, size_t size,
                          std::chrono::steady_clock::duration &left)
{
    return write_some_bounded(s, data, size, left) == size;
}

}  // namespace jobqueue_output

#endif  // JOBQUEUE_BOUNDED_OUTPUT_H
