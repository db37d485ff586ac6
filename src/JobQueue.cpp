// The job queue records, their list, the configuration reader and the lookup.
//
// The configuration is read afresh for every request; nothing is cached.
// A line is read whole, however long: a cut-off tail must never be taken for
// an assignment or a section header of its own.

#include "JobQueue.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "host_support.h"
#include "jobqueue_trace.h"

#ifndef JOBQUEUE_CONFIG_PATH
#error "JOBQUEUE_CONFIG_PATH must name the configuration file"
#endif

namespace {

constexpr const char kJobQueueSection[] = "CIM_JobQueue";

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// Copies src into a field of `capacity` bytes, cutting on a UTF-8 character
// boundary so a published text never ends in a broken character.
void copy_text(char *field, size_t capacity, const char *src)
{
    size_t length = strlen(src);
    if (length >= capacity) {
        length = capacity - 1;
        while (length > 0 && (static_cast<unsigned char>(src[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(field, src, length);
    field[length] = '\0';
}

// strtol-like, base 10, clamped to 32 bits; 0 when there are no digits.
int32_t to_int32(const char *text)
{
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int store_operational_status(JobQueueEntry *entry, const char *value)
{
    char **texts = nullptr;
    CMPIUint16 count = 0;
    GetArrayCount(value, &texts, &count);
    if (texts == nullptr) count = 0;

    int32_t *values = nullptr;
    if (count > 0) {
        values = static_cast<int32_t *>(calloc(count, sizeof *values));
        if (values != nullptr)
            for (CMPIUint16 i = 0; i < count; ++i) values[i] = to_int32(texts[i] ? texts[i] : "");
    }
    for (CMPIUint16 i = 0; i < count; ++i) free(texts[i]);
    free(texts);
    if (count > 0 && values == nullptr) return 1;

    free(entry->OperationalStatus);
    entry->OperationalStatus = values;
    entry->OperationalStatusCount = count;
    return 0;
}

}  // namespace

int JobQueue_line_kind(char *line)
{
    const char *text = RexSkipWhiteSpaces(line);
    // '[' and at least one character other than ']'; the name runs to the
    // first ']' or the end of the line.
    if (text[0] != '[' || text[1] == '\0' || text[1] == ']') return JQ_LINE_OTHER;
    const char *name = text + 1;
    const char *close = strchr(name, ']');
    size_t length = close ? static_cast<size_t>(close - name) : strlen(name);
    bool jobQueue = length == sizeof kJobQueueSection - 1 &&
                    strncasecmp(name, kJobQueueSection, length) == 0;
    return jobQueue ? JQ_LINE_JOB_QUEUE_HEADER : JQ_LINE_OTHER_HEADER;
}

bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName)
{
    return strcmp(entry->Name, name) == 0 &&
           strcmp(entry->SystemCreationClassName, systemCreationClassName) == 0 &&
           strcmp(entry->CreationClassName, creationClassName) == 0 &&
           strcmp(entry->SystemName, systemName) == 0;
}

const char *JobQueue_config_path()
{
    return JOBQUEUE_CONFIG_PATH;
}

// ---- Record list --------------------------------------------------------

int AppendJobQueue_list(JobQueueNode **list, JobQueueNode **added)
{
    JQ_TRACE_ENTER("AppendJobQueueList");
    *added = nullptr;
    auto *node = static_cast<JobQueueNode *>(calloc(1, sizeof(JobQueueNode)));
    if (node == nullptr) {
        JQ_TRACE_LEAVE("AppendJobQueueList");
        return 1;
    }
    node->entry = static_cast<JobQueueEntry *>(calloc(1, sizeof(JobQueueEntry)));
    if (node->entry == nullptr) {
        free(node);
        JQ_TRACE_LEAVE("AppendJobQueueList");
        return 1;
    }
    node->next = nullptr;
    JobQueueNode **slot = list;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = node;

    // The platform is asked for 64 bytes although the field holds 128.
    if (CPL_GetSPSystemName(node->entry->SystemName, 64) != 0) node->entry->SystemName[0] = '\0';
    node->entry->SystemName[sizeof node->entry->SystemName - 1] = '\0';
    *added = node;
    JQ_TRACE_LEAVE("AppendJobQueueList");
    return 0;
}

JobQueueEntry *free_JobQueue_data(JobQueueEntry *entry)
{
    if (entry != nullptr) {
        free(entry->OperationalStatus);
        free(entry);
    }
    return nullptr;
}

JobQueueNode *free_JobQueue_list(JobQueueNode *list)
{
    while (list != nullptr) {
        JobQueueNode *next = list->next;
        free_JobQueue_data(list->entry);
        free(list);
        list = next;
    }
    return nullptr;
}

JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry)
{
    auto *copy = static_cast<JobQueueEntry *>(calloc(1, sizeof(JobQueueEntry)));
    if (copy == nullptr) return nullptr;
    copy_text(copy->SystemCreationClassName, sizeof copy->SystemCreationClassName,
              entry->SystemCreationClassName);
    copy_text(copy->CreationClassName, sizeof copy->CreationClassName, entry->CreationClassName);
    copy_text(copy->SystemName, sizeof copy->SystemName, entry->SystemName);
    copy_text(copy->Name, sizeof copy->Name, entry->Name);
    copy_text(copy->ElementName, sizeof copy->ElementName, entry->ElementName);
    copy_text(copy->QueueStatusInfo, sizeof copy->QueueStatusInfo, entry->QueueStatusInfo);
    copy->EnabledState = entry->EnabledState;
    copy->RequestedState = entry->RequestedState;
    copy->HealthState = entry->HealthState;
    copy->MaxJobsOnQueue = entry->MaxJobsOnQueue;
    copy->QueueStatus = entry->QueueStatus;
    if (entry->OperationalStatusCount > 0 && entry->OperationalStatus != nullptr) {
        copy->OperationalStatus =
            static_cast<int32_t *>(calloc(entry->OperationalStatusCount, sizeof(int32_t)));
        if (copy->OperationalStatus == nullptr) return free_JobQueue_data(copy);
        memcpy(copy->OperationalStatus, entry->OperationalStatus,
               entry->OperationalStatusCount * sizeof(int32_t));
        copy->OperationalStatusCount = entry->OperationalStatusCount;
    }
    return copy;
}

// ---- Reader -------------------------------------------------------------

int FillJobQueueValues(JobQueueNode *node, const char *key, const char *value)
{
    JQ_TRACE_ENTER("FillJobQueueValues");
    if (node == nullptr || node->entry == nullptr || key == nullptr || value == nullptr) {
        JQ_TRACE_LEAVE("FillJobQueueValues");
        return 0;
    }
    JobQueueEntry *entry = node->entry;
    int result = 0;
    if (strcasecmp(key, "SystemCreationClassName") == 0)
        copy_text(entry->SystemCreationClassName, sizeof entry->SystemCreationClassName, value);
    else if (strcasecmp(key, "CreationClassName") == 0)
        copy_text(entry->CreationClassName, sizeof entry->CreationClassName, value);
    else if (strcasecmp(key, "ElementName") == 0)
        copy_text(entry->ElementName, sizeof entry->ElementName, value);
    else if (strcasecmp(key, "QueueStatusInfo") == 0)
        copy_text(entry->QueueStatusInfo, sizeof entry->QueueStatusInfo, value);
    else if (strcasecmp(key, "Name") == 0)
        copy_text(entry->Name, sizeof entry->Name, value);
    else if (strcasecmp(key, "RequestedState") == 0)
        entry->RequestedState = to_int32(value);
    else if (strcasecmp(key, "EnabledState") == 0)
        entry->EnabledState = to_int32(value);
    else if (strcasecmp(key, "QueueStatus") == 0)
        entry->QueueStatus = to_int32(value);
    else if (strcasecmp(key, "MaxJobsOnQueue") == 0)
        entry->MaxJobsOnQueue = to_int32(value);
    else if (strcasecmp(key, "HealthState") == 0)
        entry->HealthState = to_int32(value);
    else if (strcasecmp(key, "OperationalStatus") == 0)
        result = store_operational_status(entry, value);
    JQ_TRACE_LEAVE("FillJobQueueValues");
    return result;
}

int read_job_queue_file(const char *path, JobQueueNode **list)
{
    *list = nullptr;
    File file(fopen(path, "rb"));
    if (!file) return 1;

    std::unique_ptr<char, FreeDeleter> buffer;
    size_t capacity = 0;
    JobQueueNode *current = nullptr;
    JobQueueNode **tail = list;  // appending behind the last node keeps reading linear

    for (;;) {
        char *raw = buffer.release();
        ssize_t length = getline(&raw, &capacity, file.get());
        buffer.reset(raw);
        if (length < 0) break;

        // The first line feed and the first carriage return end the line.
        char *end = strpbrk(raw, "\r\n");
        if (end != nullptr) *end = '\0';
        char *line = RexSkipWhiteSpaces(raw);
        if (*line == '\0' || *line == '#') continue;

        int kind = JobQueue_line_kind(line);
        if (kind != JQ_LINE_OTHER) {
            current = nullptr;
            if (kind == JQ_LINE_JOB_QUEUE_HEADER) {
                if (AppendJobQueue_list(tail, &current) != 0) {
                    *list = free_JobQueue_list(*list);
                    return 1;
                }
                tail = &current->next;
            }
            continue;
        }
        if (current == nullptr) continue;  // before the first header, or in another section

        char *equals = strchr(line, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        const char *key = RexSkipTrailingWhiteSpaces(line);
        const char *value = ExtractValue(RexSkipWhiteSpaces(equals + 1));
        if (key == nullptr || value == nullptr || *value == '\0') continue;
        if (FillJobQueueValues(current, key, value) != 0) {
            *list = free_JobQueue_list(*list);
            return 1;
        }
    }
    // A read error (or no memory for a line) is a failure, not a shorter file.
    if (!feof(file.get())) {
        *list = free_JobQueue_list(*list);
        return 1;
    }
    return 0;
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

// ---- Lookup -------------------------------------------------------------

namespace {

int find_in_list(JobQueueNode *list, const char *name, const char *systemCreationClassName,
                 const char *creationClassName, const char *systemName, JobQueueEntry **found)
{
    if (list == nullptr) return 0;  // no job queue at all: nothing found, no failure
    for (JobQueueNode *node = list; node != nullptr; node = node->next) {
        if (node->entry == nullptr || !JobQueue_has_keys(node->entry, name, systemCreationClassName,
                                                         creationClassName, systemName))
            continue;
        JobQueueEntry *copy = copy_JobQueue_data(node->entry);
        if (copy == nullptr) return 1;
        *found = copy;
        return 0;
    }
    return 1;
}

// The lookup on the list that `read` yields; the list is released here.
template <typename Read>
int find_job_queue(Read read, const char *name, const char *systemCreationClassName,
                   const char *creationClassName, const char *systemName, JobQueueEntry **found)
{
    if (name == nullptr || systemCreationClassName == nullptr || creationClassName == nullptr ||
        systemName == nullptr)
        return 1;
    JobQueueNode *list = nullptr;
    if (read(&list) != 0) return 1;
    int result =
        find_in_list(list, name, systemCreationClassName, creationClassName, systemName, found);
    free_JobQueue_list(list);
    return result;
}

}  // namespace

int find_job_queue_in_file(const char *path, const char *name, const char *systemCreationClassName,
                           const char *creationClassName, const char *systemName,
                           JobQueueEntry **found)
{
    return find_job_queue([path](JobQueueNode **list) { return read_job_queue_file(path, list); },
                          name, systemCreationClassName, creationClassName, systemName, found);
}

int get_JobQueue_data(const char *name, const char *systemCreationClassName,
                      const char *creationClassName, const char *systemName, JobQueueEntry **found)
{
    JQ_TRACE_ENTER("get_JobQueue_data");
    int result = find_job_queue(enum_all_JobQueue, name, systemCreationClassName,
                                creationClassName, systemName, found);
    JQ_TRACE_LEAVE("get_JobQueue_data");
    return result;
}
