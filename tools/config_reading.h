// How jobqueue-config reads the configuration: through the store's own
// rules (jobqueue_rules.h), so what it reports is what the provider reads.
// Here only what the tool adds: a key's name by its field, and the file
// opened with the reason in words when it cannot be.
#ifndef JOBQUEUE_CONFIG_READING_H
#define JOBQUEUE_CONFIG_READING_H

#include <string>

#include "JobQueue.h"
#include "file_io.h"
#include "jobqueue_rules.h"

namespace jobqueue_config {

// The name of the key of a field (JQ_FIELD_*), terminated.
inline const char *name_of(int field)
{
    return kJobQueueKeys[field].name.data();
}

// The file opened for reading as the reader opens it; false with the reason
// otherwise (a FIFO at the path cannot hold the tool up before it is told apart).
bool open_regular_file(const std::string &path, jobqueue_io::UniqueFd *fd, std::string *error);

// Whether the reader can read the file at all, and why not.
bool readable(const std::string &path, std::string *error);

// A record list, released with its scope.
struct QueueList {
    JobQueueNode *head = nullptr;
    QueueList() = default;
    QueueList(const QueueList &) = delete;
    QueueList &operator=(const QueueList &) = delete;
    ~QueueList() { free_JobQueue_list(head); }
};

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_READING_H
