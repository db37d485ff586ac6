// The trace's output: where a request's lines go, how long a full output is
// waited for, and how a line is formed.
//
// The lines go, one write(2) each, to DEBUG_PROVIDER_FILE when
// open_output_file lets it be opened (appended; opened when a traced call is
// entered and closed when it returns, so nothing stays open between requests
// or across an unload), else to standard output. An output that is full is
// waited for, up to kWaitBound for the whole request; past that, lines that
// cannot be written at once are dropped and counted, and the next line that
// gets through is preceded by how many. The broker is never held longer than
// that by a pipe, socket or terminal, nor killed by a signal a trace write
// raised; a regular file on a file system that stops writes holds the write
// in the kernel (see bounded_output.h).
//
// Every copy of the provider a broker loads builds this unit in and so has
// its own sessions, counter and bound (a test copy has a shorter one).
#include "jobqueue_trace.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>

#include "bounded_output.h"
#include "file_io.h"

namespace jobqueue_trace {
namespace {

using jobqueue_output::kWaitBound;

// The output of the outermost traced call running on this thread, when the
// switch is on.
struct Output {
    jobqueue_output::Sink sink;
    std::chrono::steady_clock::duration waitLeft;  // of kWaitBound, for this request
};

thread_local Output output = {{}, {}};

// Lines lost since a line last got through, whichever thread lost them: the
// output may be shared by every thread of the broker.
std::atomic<unsigned long> dropped{0};

void choose(jobqueue_output::Sink &sink)
{
    const char *path = getenv("DEBUG_PROVIDER_FILE");
    if (path != nullptr && path[0] != '\0') {
        jobqueue_io::UniqueFd fd = jobqueue_io::open_output_file(path);
        if (fd.get() >= 0) {
            jobqueue_output::own(sink, fd.release());
            return;
        }
    }
    jobqueue_output::choose_shared(sink, STDOUT_FILENO);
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

// True when the whole line got out, within the request's budget.
bool write_line(Output &out, const char *line, size_t size)
{
    return jobqueue_output::write_bounded(out.sink, line, size, out.waitLeft);
}

// Writes a line, preceded by how many were lost before it, if any were.
void deliver(Output &out, const char *line, size_t size)
{
    if (out.sink.kind == jobqueue_output::Kind::None) return;  // no output at all: nothing is lost
    if (dropped.load(std::memory_order_relaxed) != 0) {
        unsigned long lost = dropped.exchange(0);
        if (lost != 0) {
            char notice[64];
            int n = snprintf(notice, sizeof notice, "[pid: %d] - Dropped %lu trace lines\n",
                             static_cast<int>(getpid()), lost);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof notice ||
                !write_line(out, notice, static_cast<size_t>(n)))
                dropped.fetch_add(lost);
        }
    }
    if (!write_line(out, line, size)) dropped.fetch_add(1);
}

// Formats indent tabs and the text into one buffer for one write, so lines
// of concurrent threads and processes never interleave.
void vprint(Output &out, int indent, const char *format, va_list args)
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
            deliver(out, local, tabs + static_cast<size_t>(n));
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
        deliver(out, line.data(), line.size() - 1);
    } catch (...) {
        // Out of memory: the line is dropped, the caller goes on.
        dropped.fetch_add(1);
    }
}

}  // namespace

bool env_on()
{
    const char *value = getenv("DEBUG_PROVIDER");
    return value != nullptr && strcmp(value, "YES") == 0;
}

bool begin(Switch &session)
{
    session = Switch{true, env_on()};
    output = Output{{}, kWaitBound};
    if (session.on) choose(output.sink);
    return session.on;
}

void end(Switch &session)
{
    {
        KeepErrno keep;
        jobqueue_output::close_sink(output.sink);
    }
    output = Output{{}, {}};
    session = Switch{false, false};
}

void vtrace(int indent, const char *format, va_list args)
{
    KeepErrno keep;
    if (current.active) {
        if (current.on) vprint(output, indent, format, args);
        return;
    }
    // Called outside any traced call: a session of its own for this line.
    Scope scope;
    if (current.on) vprint(output, indent, format, args);
}

}  // namespace jobqueue_trace
