// The diagnostic trace: the switch, the scope that holds a request's answer,
// and the lines' macros. Each unit that includes this header gets its own
// file-local copy of _DEBUG_MSG; the per-thread switch below is shared by the
// units of one library and hidden from every other library a broker loads.
//
// DEBUG_PROVIDER is read once, when the outermost provider call of a thread
// (operation, factory or cleanup) is entered, and that answer holds until the
// call returns: the switch costs one getenv per request, not per line, and a
// request is traced whole or not at all. Where the lines go, and how long a
// full output is waited for, is src/jobqueue_trace.cpp's.
#ifndef JOBQUEUE_TRACE_H
#define JOBQUEUE_TRACE_H

#include <stdarg.h>
#include <unistd.h>

namespace jobqueue_trace {

// The answer for the outermost traced call running on this thread.
struct Switch {
    bool active;
    bool on;
};

__attribute__((visibility("hidden"))) inline thread_local Switch current = {false, false};

// Whether DEBUG_PROVIDER is "YES" now.
__attribute__((visibility("hidden"))) bool env_on();

// Reads the switch into `session` (this thread's current) and opens the
// output when it is on; answers the switch. end closes them again.
__attribute__((visibility("hidden"))) bool begin(Switch &session);
__attribute__((visibility("hidden"))) void end(Switch &session);

// Writes one line of indent tabs and the formatted text, when tracing is on.
__attribute__((visibility("hidden"))) void vtrace(int indent, const char *format, va_list args);

// Holds the session of the outermost traced call; nested scopes leave it be.
// A destructor, not a count kept by the leaving lines, so a missed leave or
// an exception cannot leave a stale answer behind on the thread.
class Scope {
public:
    Scope() : outermost_(!current.active), on_(outermost_ ? begin(current) : current.on) {}
    ~Scope()
    {
        if (outermost_) end(current);
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    // The switch for this call, as its outermost call read it: what
    // enabled() answers inside it, without looking the thread's state up
    // again (a trace point on every queue read).
    bool on() const { return on_; }

private:
    bool outermost_;
    bool on_;
};

inline bool enabled()
{
    return current.active ? current.on : env_on();
}

constexpr const char *file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

}  // namespace jobqueue_trace

// Every line of the trace starts with where it was written.
#define JQ_TRACE_HEAD "%s(%d) [pid: %d] - "

namespace {

[[maybe_unused]] __attribute__((format(printf, 2, 3))) void _DEBUG_MSG(int indent,
                                                                       const char *format, ...)
{
    va_list args;
    va_start(args, format);
    jobqueue_trace::vtrace(indent, format, args);
    va_end(args);
}

// A traced call for the rest of the enclosing scope: its session and its
// entering line now, its leaving line when the scope ends, whichever way.
// The leaving line reports the line of the JQ_TRACE_RETURN that ended the
// call (the entering line's when none did: an exception).
class JQTracedCall {
public:
    JQTracedCall(const char *file, int line, const char *traceName)
        : file_(file), traceName_(traceName), line_(line)
    {
        if (scope_.on())
            _DEBUG_MSG(0, JQ_TRACE_HEAD "Entering %s\n", file_, line_, static_cast<int>(getpid()),
                       traceName_);
    }
    ~JQTracedCall()
    {
        if (scope_.on())
            _DEBUG_MSG(0, JQ_TRACE_HEAD "Leaving  %s\n", file_, line_, static_cast<int>(getpid()),
                       traceName_);
    }
    JQTracedCall(const JQTracedCall &) = delete;
    JQTracedCall &operator=(const JQTracedCall &) = delete;

    template <typename Value>
    Value returning(int line, Value value)
    {
        line_ = line;
        return value;
    }

private:
    const ::jobqueue_trace::Scope scope_;  // first in, last out: the session spans both lines
    const char *file_;
    const char *traceName_;
    int line_;
};

}  // namespace

#define JQ_TRACE_CONCAT_(a, b) a##b
#define JQ_TRACE_CONCAT(a, b) JQ_TRACE_CONCAT_(a, b)

// Opens the trace session for the rest of the enclosing scope without a line:
// the untraced entry points (factories, the method cleanup) read the switch
// once like the others.
#define JQ_TRACE_SESSION() const ::jobqueue_trace::Scope JQ_TRACE_CONCAT(_jq_trace_scope_, __LINE__)

// Declares the scope that holds the call's session, then traces the entry;
// the switch is tested before the arguments are formed (getpid is a system call).
#define JQ_TRACE_ENTER(traceName)                                                               \
    JQ_TRACE_SESSION();                                                                         \
    do {                                                                                        \
        if (JQ_TRACE_CONCAT(_jq_trace_scope_, __LINE__).on())                                   \
            _DEBUG_MSG(0, JQ_TRACE_HEAD "Entering %s\n", ::jobqueue_trace::file_name(__FILE__), \
                       __LINE__, static_cast<int>(getpid()), traceName);                        \
    } while (0)
#define JQ_TRACE_LEAVE(traceName)                                                               \
    do {                                                                                        \
        if (::jobqueue_trace::enabled())                                                        \
            _DEBUG_MSG(0, JQ_TRACE_HEAD "Leaving  %s\n", ::jobqueue_trace::file_name(__FILE__), \
                       __LINE__, static_cast<int>(getpid()), traceName);                        \
    } while (0)

// The traced call of the enclosing function (JQTracedCall), ended by
// JQ_TRACE_RETURN(value), which returns value with its own line in the
// leaving line.
#define JQ_TRACE_CALL(traceName) \
    JQTracedCall _jq_traced_call(::jobqueue_trace::file_name(__FILE__), __LINE__, traceName)
#define JQ_TRACE_RETURN(value) return _jq_traced_call.returning(__LINE__, value)

// A line of its own beside the pairs, with the same head: what a failure
// was, where the operation's own message can only say that it failed.
// `format` is a string literal.
#define JQ_TRACE_NOTE(format, ...)                                                          \
    do {                                                                                    \
        if (::jobqueue_trace::enabled())                                                    \
            _DEBUG_MSG(0, JQ_TRACE_HEAD format "\n", ::jobqueue_trace::file_name(__FILE__), \
                       __LINE__, static_cast<int>(getpid()), __VA_ARGS__);                  \
    } while (0)

#endif  // JOBQUEUE_TRACE_H
