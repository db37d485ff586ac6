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
// broker is never held longer than that by a pipe, socket or terminal, nor
// killed by a signal a trace write raised; a regular file on a file system
// that stops writes holds the write in the kernel (see bounded_output.h).
#ifndef JOBQUEUE_TRACE_H
#define JOBQUEUE_TRACE_H

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "bounded_output.h"
#include "file_io.h"

namespace jobqueue_trace {

// How long, in all, one request's trace may wait for a full output.
using jobqueue_output::kWaitBound;

// The answer for the outermost traced call running on this thread.
struct Session {
    bool active;
    bool on;
    jobqueue_output::Sink sink;
    std::chrono::steady_clock::duration waitLeft;  // of kWaitBound, for this request
};

__attribute__((visibility("hidden"))) inline thread_local Session current = {false, false, {}, {}};

// Lines lost since a line last got through, whichever thread lost them: the
// output may be shared by every thread of the broker.
__attribute__((visibility("hidden"))) inline std::atomic<unsigned long> dropped{0};

inline bool env_on()
{
    const char *value = getenv("DEBUG_PROVIDER");
    return value != nullptr && strcmp(value, "YES") == 0;
}

inline void choose(Session &s)
{
    const char *path = getenv("DEBUG_PROVIDER_FILE");
    if (path != nullptr && path[0] != '\0') {
        jobqueue_io::UniqueFd fd = jobqueue_io::open_output_file(path);
        if (fd.get() >= 0) {
            jobqueue_output::own(s.sink, fd.release());
            return;
        }
    }
    jobqueue_output::choose_shared(s.sink, STDOUT_FILENO);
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
    s = Session{true, env_on(), {}, kWaitBound};
    if (s.on) choose(s);
}

inline void end(Session &s)
{
    {
        KeepErrno keep;
        jobqueue_output::close_sink(s.sink);
    }
    s = Session{false, false, {}, {}};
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

// True when the whole line got out, within the request's budget.
inline bool write_line(Session &s, const char *line, size_t size)
{
    return jobqueue_output::write_bounded(s.sink, line, size, s.waitLeft);
}

// Writes a line, preceded by how many were lost before it, if any were.
inline void deliver(Session &s, const char *line, size_t size)
{
    if (s.sink.kind == jobqueue_output::Kind::None) return;  // no output at all: nothing is lost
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
// A line of its own beside the pairs, with the same head: what a failure
// was, where the operation's own message can only say that it failed.
// `format` is a string literal.
#define JQ_TRACE_NOTE(format, ...)                                      \
    do {                                                                \
        if (::jobqueue_trace::enabled())                                \
            _DEBUG_MSG(0, "%s(%d) [pid: %d] - " format "\n",            \
                       ::jobqueue_trace::file_name(__FILE__), __LINE__, \
                       static_cast<int>(getpid()), __VA_ARGS__);        \
    } while (0)

#endif  // JOBQUEUE_TRACE_H
