// CIM objects built from job queue records, and the configuration rewriter.
#ifndef CMPIKELMAR_JOBQUEUE_H
#define CMPIKELMAR_JOBQUEUE_H

#include <stdio.h>

#include "JobQueue.h"
#include "cmpidt.h"
#include "cmpift.h"

// The key properties of CIM_JobQueue, in the one order the key check and the
// builders use.
constexpr int JQ_KEY_COUNT = 4;
extern const char *const g_JQKeyList[JQ_KEY_COUNT];

// An object path of class CIM_JobQueue with the entry's four keys, in the
// namespace of objectPath; null on failure.
CMPIObjectPath *_makePath_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                   const CMPIObjectPath *objectPath, const JobQueueEntry *entry,
                                   CMPIStatus *status);
// A CIM_JobQueue instance with every property of the entry; null on failure.
CMPIInstance *_makeInst_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                 const CMPIObjectPath *objectPath, const char **properties,
                                 const JobQueueEntry *entry, CMPIStatus *status);

// Replaces the configuration file by the list's job queue sections and every
// line of the old file outside job queue sections; 0 on success, 1 when the
// file was left as it was.
int Edit_JobQueue_Ini(JobQueueNode *list);
// Appends the lines of the configuration file outside job queue sections to
// out; 0, or 1 when the file cannot be read or out cannot be written.
int FillJobQueueINIFile(FILE *out);

// The same, on a given file.
int write_job_queue_file(const char *path, JobQueueNode *list);
int copy_kept_lines(const char *path, FILE *out);

// Exclusive lock on "<config>.lock", beside the configuration file, held by
// a read-modify-write of the configuration. The lock file is never replaced.
class JobQueueConfigLock {
public:
    explicit JobQueueConfigLock(const char *configPath);
    ~JobQueueConfigLock();
    JobQueueConfigLock(const JobQueueConfigLock &) = delete;
    JobQueueConfigLock &operator=(const JobQueueConfigLock &) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

#endif  // CMPIKELMAR_JOBQUEUE_H
