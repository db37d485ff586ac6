// The diagnostic trace. Each unit that includes this header gets its own
// file-local copy of _DEBUG_MSG, so no trace symbol is shared with other
// libraries a broker has loaded.
#ifndef JOBQUEUE_TRACE_H
#define JOBQUEUE_TRACE_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The variable is read on every call, so tracing follows the process
// environment as it is at that moment.
[[maybe_unused]] bool _jq_trace_on()
{
    const char *value = getenv("DEBUG_PROVIDER");
    return value != nullptr && strcmp(value, "YES") == 0;
}

[[maybe_unused]] __attribute__((format(printf, 2, 3))) void _DEBUG_MSG(int indent,
                                                                        const char *format, ...)
{
    if (!_jq_trace_on()) return;
    for (int i = 0; i < indent; ++i) fputc('\t', stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
}

constexpr const char *trace_file_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

}  // namespace

// The variable is checked before the arguments are formed: getpid() is a
// system call, and the reader traces several calls per job queue.
#define JQ_TRACE_ENTER(traceName)                                                              \
    do {                                                                                       \
        if (_jq_trace_on())                                                                    \
            _DEBUG_MSG(0, "%s(%d) [pid: %d] - Entering %s\n", trace_file_name(__FILE__),       \
                       __LINE__, static_cast<int>(getpid()), traceName);                       \
    } while (0)
#define JQ_TRACE_LEAVE(traceName)                                                              \
    do {                                                                                       \
        if (_jq_trace_on())                                                                    \
            _DEBUG_MSG(0, "%s(%d) [pid: %d] - Leaving  %s\n", trace_file_name(__FILE__),       \
                       __LINE__, static_cast<int>(getpid()), traceName);                       \
    } while (0)

#endif  // JOBQUEUE_TRACE_H
