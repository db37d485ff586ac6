// Job queue records, the record list and the configuration store.
#ifndef JOBQUEUE_H
#define JOBQUEUE_H

#include <stdint.h>
#include <stdio.h>

// One job queue; allocated zero-filled, so texts start empty and numbers at 0.
// Texts are always terminated and cut to their capacity.
struct JobQueueEntry {
    char SystemCreationClassName[64];
    char CreationClassName[64];
    char SystemName[128];
    char Name[128];
    char ElementName[64];
    char QueueStatusInfo[64];
    int32_t EnabledState;
    int32_t RequestedState;
    int32_t HealthState;
    int32_t MaxJobsOnQueue;
    int32_t QueueStatus;
    int32_t *OperationalStatus;  // owned; null when OperationalStatusCount is 0
    uint16_t OperationalStatusCount;
};

struct JobQueueNode {
    JobQueueEntry *entry;  // owned
    JobQueueNode *next;
};

// ---- Record list --------------------------------------------------------

// Appends a node holding a fresh entry (SystemName from the platform);
// 0 with *added the new last node, 1 when memory runs out (list unchanged).
int AppendJobQueue_list(JobQueueNode **list, JobQueueNode **added);
// Releases one entry and its OperationalStatus; null is allowed. Returns null.
JobQueueEntry *free_JobQueue_data(JobQueueEntry *entry);
// Releases every node and entry. Returns null.
JobQueueNode *free_JobQueue_list(JobQueueNode *list);

// ---- Reader and lookup --------------------------------------------------

// The built-in configuration file path.
const char *JobQueue_config_path();

// 0 with one entry per job queue section of the configuration file (maybe
// none); 1 with *list empty when the file cannot be read or memory runs out.
int enum_all_JobQueue(JobQueueNode **list);
int ProcessJobQueueIniFile(JobQueueNode **list);
// Stores one assignment of a job queue section into the node's entry.
// 0, or 1 when memory for an OperationalStatus list runs out.
int FillJobQueueValues(JobQueueNode *node, const char *key, const char *value);
// 0 with *found a caller-owned copy of the first entry with these exact keys;
// 0 without *found when the file holds no job queue; 1 otherwise.
int get_JobQueue_data(const char *name, const char *systemCreationClassName,
                      const char *creationClassName, const char *systemName,
                      JobQueueEntry **found);

// The same, on a given file: the one seam through which the store reaches
// the configuration.
int read_job_queue_file(const char *path, JobQueueNode **list);
int find_job_queue_in_file(const char *path, const char *name,
                           const char *systemCreationClassName, const char *creationClassName,
                           const char *systemName, JobQueueEntry **found);

// How the reader takes one line of the file, already cut at its first CR or
// LF: JQ_LINE_JOB_QUEUE_HEADER, JQ_LINE_OTHER_HEADER, or JQ_LINE_OTHER.
enum { JQ_LINE_OTHER = 0, JQ_LINE_JOB_QUEUE_HEADER = 1, JQ_LINE_OTHER_HEADER = 2 };
int JobQueue_line_kind(char *line);

// Whether an entry carries exactly these four key values (letter case included).
bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName);

// A caller-owned deep copy of an entry, or null when memory runs out.
JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry);

#endif  // JOBQUEUE_H
