// The one loop that reads a file's job queue sections, shared by the reading
// of the records and the lookup, each with a sink of its own. Internal to
// the store's units.
#ifndef JOBQUEUE_SECTION_READER_H
#define JOBQUEUE_SECTION_READER_H

#include <errno.h>
#include <sys/stat.h>

#include <string_view>

#include "JobQueue.h"
#include "file_io.h"
#include "store_internal.h"

namespace jobqueue_store {

// Reads the job queue sections of a file into a sink:
//   void opened(int fd, const struct stat &info)   the file, as it is read
//   bool skips(std::string_view line)   a line the sink has no use for
//   int begin(const char *systemName, size_t offset)  a job queue header at
//                                       that byte offset; 0, or 1 to fail
//   int assign(int field, std::string_view value)   a value followed by a
//                                       NUL; 0, or 1 to fail
//   bool end()                          the section is over; true stops reading
// 0 when the file was read (or the sink stopped), 1 on failure.
template <typename Sink>
int read_sections(const char *path, Sink &sink)
{
    struct stat info;
    int cause = 0;
    jobqueue_io::UniqueFd file(JobQueue_open_regular(path, &info, &cause));
    if (file.get() < 0) {
        trace_unreadable(path, cause);
        return 1;
    }
    sink.opened(file.get(), info);
    JobQueueLineReader reader(file.get());
    char systemName[sizeof JobQueueEntry::SystemName];
    bool haveSystemName = false;
    bool inQueue = false;
    bool inOtherSection = false;
    char *text;
    size_t size;
    JobQueueLine line;
    int got;
    while ((got = reader.next(&text, &size)) > 0) {
        if (sink.skips(std::string_view(text, size))) continue;
        parse_in_place(text, size, &line);
        if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
            if (inQueue && sink.end()) return 0;
            inQueue = JobQueue_opens_queue(line, inOtherSection);
            inOtherSection = !inQueue;
            if (!inQueue) continue;
            // The platform is asked once per read, not once per queue.
            if (!haveSystemName) {
                JobQueue_system_name(systemName);
                haveSystemName = true;
            }
            if (sink.begin(systemName, reader.offset()) != 0) {
                trace_unreadable(path, ENOMEM);
                return 1;
            }
            continue;
        }
        if (!inQueue || line.kind != JQ_LINE_ASSIGNMENT || line.value.empty()) continue;
        if (sink.assign(line.field, line.value) != 0) {
            trace_unreadable(path, ENOMEM);
            return 1;
        }
    }
    // A read error (or no memory for a line) is a failure, not a shorter file.
    if (got < 0) {
        trace_unreadable(path, errno);
        return 1;
    }
    if (inQueue) sink.end();
    return 0;
}

}  // namespace jobqueue_store

#endif  // JOBQUEUE_SECTION_READER_H
