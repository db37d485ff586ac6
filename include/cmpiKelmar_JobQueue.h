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

// ---- Editing the configuration ----------------------------------------
//
// The configuration is edited, never regenerated: a change rewrites only the
// values it sets, every other byte of the file stays as it was. The new file
// is written beside the old one (beside a symbolic link's target), flushed to
// disk and renamed over it.

// One property to set: a key the reader knows, and the value text exactly as
// it is to stand in the file after "Key = ".
struct JobQueueSetting {
    const char *key;
    const char *value;
};

enum class JobQueueEdit {
    Done,        // the file has been replaced
    NoQueue,     // no job queue section has these keys; the file is untouched
    Unreadable,  // the file cannot be read (or is no regular file); untouched
    Failed,      // the file cannot be replaced safely; untouched
};

// Why an edit was not done, for a caller that explains it to a person; the
// provider's results never depend on it.
struct JobQueueEditFailure {
    // Unreadable or Failed: the errno of the call that failed (0 when none
    // did, e.g. no regular file); EFBIG when the new file would exceed the
    // process's file size limit (RLIMIT_FSIZE).
    int error = 0;
    // Failed: the path rule refused to replace the file (several hard links,
    // or an entry along the path that another account could change).
    bool pathRule = false;
};

// Sets properties of the first job queue section whose four keys equal
// `keys` (in g_JQKeyList order, compared exactly, SystemName from the
// platform). Every line of that section that assigns one of the settings'
// keys gets the new value, keeping its layout and line end; a key without
// such a line is added after the section's last assignment as
// "\tKey \t= \tvalue". The caller holds a JobQueueConfigLock for `path`.
// A place from a lookup of the same keys saves the search when the file is
// still the one the lookup read; otherwise the file is searched as without.
// A failure, when given, is told why the file was not replaced.
JobQueueEdit edit_job_queue_file(const char *path, const char *const keys[JQ_KEY_COUNT],
                                 const JobQueueSetting *settings, size_t count,
                                 const JobQueuePlace *place = nullptr,
                                 JobQueueEditFailure *failure = nullptr);

// Records an applied state as the queue's RequestedState and EnabledState in
// the built-in configuration file.
JobQueueEdit Edit_JobQueue_Ini(const char *const keys[JQ_KEY_COUNT], int32_t state,
                               const JobQueuePlace *place = nullptr);

// ---- Lock ---------------------------------------------------------------

// Seconds a writer waits for the configuration lock (build setting).
unsigned JobQueue_lock_timeout();

// The configuration lock, held by every read-modify-write of the file: an
// exclusive lock on "<config>.lock" beside the configuration, then on the
// configuration file itself, which is re-checked to be the file the path
// names (only a lock holder replaces it). Waits at most timeoutSeconds.
// Leftover temporary files of killed writers are removed once it is held.
class JobQueueConfigLock {
public:
    explicit JobQueueConfigLock(const char *configPath,
                                unsigned timeoutSeconds = JobQueue_lock_timeout());
    ~JobQueueConfigLock();
    JobQueueConfigLock(const JobQueueConfigLock &) = delete;
    JobQueueConfigLock &operator=(const JobQueueConfigLock &) = delete;
    bool locked() const { return lockFile_ >= 0 && configFile_ >= 0; }
    // Not locked: the errno of the call that failed, ETIMEDOUT when another
    // holder kept a lock past the timeout, 0 when a path held no regular file.
    int error() const { return error_; }

private:
    int error_ = 0;
    int lockFile_ = -1;
    int configFile_ = -1;
};

#endif  // CMPIKELMAR_JOBQUEUE_H
