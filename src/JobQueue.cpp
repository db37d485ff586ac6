// The store's entry points: the record list's appending, the reading of the
// configuration into records, one assignment, and the lookup, each traced
// under its own name. The rules they read by are in their own units.
//
// The configuration is read afresh for every request; nothing is cached.

#include "JobQueue.h"

#include <errno.h>
#include <string.h>

#include "jobqueue_trace.h"
#include "section_reader.h"
#include "store_internal.h"

#ifndef JOBQUEUE_CONFIG_PATH
#error "JOBQUEUE_CONFIG_PATH must name the configuration file"
#endif

using namespace jobqueue_store;

namespace {

// strerror_r in either of its two forms: GNU's answers the text, XSI's 0
// with the text in the buffer. strerror itself may share one buffer between
// the broker's threads.
[[maybe_unused]] const char *error_text(const char *text, const char *)
{
    return text;
}
[[maybe_unused]] const char *error_text(int result, const char *buffer)
{
    return result == 0 ? buffer : "unknown error";
}

}  // namespace

const char *JobQueue_config_path()
{
    return JOBQUEUE_CONFIG_PATH;
}

namespace jobqueue_store {

// Why a read failed, for the trace: the operation's own message says only
// that it failed.
void trace_unreadable(const char *path, int cause)
{
    char buffer[128];
    const char *text = cause == 0 ? "not a regular file"
                                  : error_text(strerror_r(cause, buffer, sizeof buffer), buffer);
    JQ_TRACE_NOTE("Cannot read %s: %s", path, text);
}

int append_traced(JobQueueNode **slot, const char *systemName, JobQueueNode **added)
{
    JQ_TRACE_ENTER("AppendJobQueueList");
    int result = append_record(slot, systemName, added);
    JQ_TRACE_LEAVE("AppendJobQueueList");
    return result;
}

int fill_traced(JobQueueEntry *entry, int field, std::string_view value, bool terminated)
{
    JQ_TRACE_ENTER("FillJobQueueValues");
    int result = entry != nullptr ? store_value(entry, field, value, terminated) : 0;
    JQ_TRACE_LEAVE("FillJobQueueValues");
    return result;
}

}  // namespace jobqueue_store

// ---- Record list --------------------------------------------------------

int AppendJobQueue_list(JobQueueNode **list, JobQueueNode **added)
{
    char systemName[sizeof JobQueueEntry::SystemName];
    JobQueue_system_name(systemName);
    return append_traced(list, systemName, added);
}

// ---- Values -------------------------------------------------------------

int FillJobQueueValues(JobQueueNode *node, const char *key, const char *value)
{
    if (node == nullptr || node->entry == nullptr || key == nullptr || value == nullptr) {
        JQ_TRACE_ENTER("FillJobQueueValues");
        JQ_TRACE_LEAVE("FillJobQueueValues");
        return 0;
    }
    return fill_traced(node->entry, JobQueue_find_key(key), value, true);
}

int JobQueue_fill_value(JobQueueEntry *entry, int field, std::string_view value)
{
    return fill_traced(entry, field, value, false);
}

// ---- Reader -------------------------------------------------------------

namespace {

// Untraced, the entries are filled without a trace check per assignment:
// the answer holds for the whole request anyway. Keys only (never traced),
// an entry gets its four keys and nothing else.
class ListSink {
public:
    ListSink(JobQueueNode **list, bool keysOnly)
        : tail_(list), traced_(jobqueue_trace::enabled()), keysOnly_(keysOnly && !traced_)
    {
    }
    void opened(int, const struct stat &) {}
    bool skips(std::string_view line) const { return keysOnly_ && !may_hold_key(line); }
    int begin(const char *systemName, size_t)
    {
        if ((traced_ ? append_traced : append_record)(tail_, systemName, &current_) != 0) return 1;
        tail_ = &current_->next;  // appending behind the last node keeps reading linear
        return 0;
    }
    int assign(int field, std::string_view value)
    {
        if (keysOnly_ && !JobQueue_is_key_field(field)) return 0;
        return traced_ ? fill_traced(current_->entry, field, value, true)
                       : store_value(current_->entry, field, value, true);
    }
    bool end() { return false; }

private:
    JobQueueNode **tail_;
    const bool traced_;
    const bool keysOnly_;
    JobQueueNode *current_ = nullptr;
};

int read_list(const char *path, JobQueueNode **list, bool keysOnly)
{
    *list = nullptr;
    ListSink sink(list, keysOnly);
    if (read_sections(path, sink) != 0) {
        *list = free_JobQueue_list(*list);
        return 1;
    }
    return 0;
}

}  // namespace

int read_job_queue_file(const char *path, JobQueueNode **list)
{
    return read_list(path, list, false);
}

int read_job_queue_keys(const char *path, JobQueueNode **list)
{
    return read_list(path, list, true);
}

int ProcessJobQueueIniFile(JobQueueNode **list)
{
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = read_job_queue_file(JobQueue_config_path(), list);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    return result;
}

int enum_all_JobQueue(JobQueueNode **list)
{
    JQ_TRACE_ENTER("enum_all_JobQueue");
    int result = ProcessJobQueueIniFile(list);
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    return result;
}

int enum_JobQueue_keys(JobQueueNode **list)
{
    // Traced as the reading through enum_all_JobQueue that it replaces.
    JQ_TRACE_ENTER("enum_all_JobQueue");
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = read_job_queue_keys(JobQueue_config_path(), list);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    return result;
}

// ---- Lookup -------------------------------------------------------------

int get_JobQueue_data(const char *name, const char *systemCreationClassName,
                      const char *creationClassName, const char *systemName, JobQueueEntry **found)
{
    return get_JobQueue_data_placed(name, systemCreationClassName, creationClassName, systemName,
                                    found, nullptr);
}

int get_JobQueue_data_placed(const char *name, const char *systemCreationClassName,
                             const char *creationClassName, const char *systemName,
                             JobQueueEntry **found, JobQueuePlace *place)
{
    if (place != nullptr) place->known = false;
    JQ_TRACE_ENTER("get_JobQueue_data");
    if (name == nullptr || systemCreationClassName == nullptr || creationClassName == nullptr ||
        systemName == nullptr) {
        JQ_TRACE_LEAVE("get_JobQueue_data");
        return 1;
    }
    // Traced as the reading through enum_all_JobQueue that it replaces.
    JQ_TRACE_ENTER("enum_all_JobQueue");
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = find_job_queue_in_file(JobQueue_config_path(), name, systemCreationClassName,
                                        creationClassName, systemName, found, place);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    JQ_TRACE_LEAVE("get_JobQueue_data");
    return result;
}
