// Turning records and files into comparable text (for tests that link the store).
#pragma once

#include <string>
#include <vector>

#include "JobQueue.h"
#include "test_support.h"

namespace store_test {

// Every field of an entry on one line, so a table of cases can compare
// whole records and show the difference.
inline std::string describe(const JobQueueEntry &e)
{
    std::string text =
        "Name=" + std::string(e.Name) + "|SCCN=" + e.SystemCreationClassName +
        "|CCN=" + e.CreationClassName + "|SN=" + e.SystemName + "|EN=" + e.ElementName +
        "|QSI=" + e.QueueStatusInfo + "|ES=" + std::to_string(e.EnabledState) +
        "|RS=" + std::to_string(e.RequestedState) + "|HS=" + std::to_string(e.HealthState) +
        "|MJ=" + std::to_string(e.MaxJobsOnQueue) + "|QS=" + std::to_string(e.QueueStatus) +
        "|OS={";
    for (int i = 0; i < e.OperationalStatusCount; ++i)
        text += (i ? "," : "") + std::to_string(e.OperationalStatus[i]);
    return text + "}";
}

inline std::vector<std::string> describe(const JobQueueNode *list)
{
    std::vector<std::string> entries;
    for (; list != nullptr; list = list->next) entries.push_back(describe(*list->entry));
    return entries;
}

// Reads a file's job queues as text; "unreadable" when the reader fails.
// With read_job_queue_keys, every field besides the four keys must stay as a
// fresh entry has it.
inline std::vector<std::string> read_entries(const std::string &path,
                                             int (*read)(const char *,
                                                         JobQueueNode **) = read_job_queue_file)
{
    JobQueueNode *list = nullptr;
    if (read(path.c_str(), &list) != 0) return {"unreadable"};
    std::vector<std::string> entries = describe(list);
    free_JobQueue_list(list);
    return entries;
}

// What read_job_queue_keys gives for a file that read_entries reads as `entries`.
inline std::vector<std::string> keys_of(const std::vector<std::string> &entries)
{
    std::vector<std::string> keys;
    for (const std::string &e : entries) {
        if (e == "unreadable") {
            keys.push_back(e);
            continue;
        }
        JobQueueEntry fresh{};
        std::string text = describe(fresh);
        // The four keys lead the text, up to the element name.
        size_t end = e.find("|EN=");
        keys.push_back(e.substr(0, end) + text.substr(text.find("|EN=")));
    }
    return keys;
}

// "name=enabled/requested" for every queue of a file, in order.
inline std::vector<std::string> read_states(const std::string &path)
{
    JobQueueNode *list = nullptr;
    if (read_job_queue_file(path.c_str(), &list) != 0) return {"unreadable"};
    std::vector<std::string> found;
    for (JobQueueNode *n = list; n; n = n->next)
        found.push_back(std::string(n->entry->Name) + "=" + std::to_string(n->entry->EnabledState) +
                        "/" + std::to_string(n->entry->RequestedState));
    free_JobQueue_list(list);
    return found;
}

}  // namespace store_test
