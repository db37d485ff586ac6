// CIM objects built from job queue records, and the configuration rewriter.
#ifndef CMPIKELMAR_JOBQUEUE_H
#define CMPIKELMAR_JOBQUEUE_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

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

// ---- Who may change the file ------------------------------------------
//
// A change replaces the file: a new one is renamed over it. What decides
// whether that is safe is who else can change which file that is (swap an
// entry along the path, or a link), never who may write the file's bytes:
// the file's own mode, owner and group are its owner's business, and the new
// file keeps them.

// A symbolic link met while following a path, and the directory it sits in.
struct JobQueuePathLink {
    std::string path;
    struct stat link;  // lstat
    std::string directory;
    struct stat directoryInfo;
};

// What the path rule judges, found by following a path one entry at a time.
struct JobQueuePathFacts {
    std::vector<JobQueuePathLink> links;  // every link followed, in order
    std::string target;                   // the file itself, every link resolved
    struct stat file;                     // lstat of the target
    std::string directory;                // the target's directory, where the rename happens
    struct stat directoryInfo;
};

// 0 with the facts of `path` (relative to the working directory unless
// absolute), or the errno that stopped the walk (ENOENT, ENOTDIR, ELOOP, ...).
int JobQueue_inspect_path(const char *path, JobQueuePathFacts *facts);

// Why a process of effective uid `self` may not replace the file these facts
// describe; empty when it may. Refused: a directory the rename happens in, or
// one a followed link sits in, that belongs to an account other than root and
// `self`, or that its group or others can write without the sticky bit; a
// link that such another account owns in a directory where others can create
// entries; a regular file with more than one hard link.
std::string JobQueue_path_refusal(const JobQueuePathFacts &facts, uid_t self);
// The same for the file at `path` and this process. Empty also when the path
// cannot be followed: reading the file then fails and says why.
std::string JobQueue_path_refusal(const char *path);

// ---- Editing the configuration ----------------------------------------
//
// The configuration is edited, never regenerated: a change rewrites only the
// values it sets, every other byte of the file stays as it was. The new file
// is written beside the old one (beside a symbolic link's target), flushed to
// disk and renamed over it. A change is prepared first, with everything that
// can fail, and committed by the rename alone, so a caller can ask the device
// in between and drop the change when the device refuses.

// One property to set: a key the reader knows, and the value text exactly as
// it is to stand in the file after "Key = ".
struct JobQueueSetting {
    const char *key;
    const char *value;
};

enum class JobQueueEdit {
    Done,        // the file has been replaced (prepared: the new file is ready)
    NoQueue,     // no job queue section has these keys; the file is untouched
    Unreadable,  // the file cannot be read (or is no regular file); untouched
    Failed,      // the file cannot be replaced safely; untouched
};

// A new file, complete and flushed to disk beside the file it is to replace.
// Dropped without commit(), it is removed and the configuration stays as it
// was.
class JobQueuePendingEdit {
public:
    JobQueuePendingEdit() = default;
    ~JobQueuePendingEdit() { discard(); }
    JobQueuePendingEdit(const JobQueuePendingEdit &) = delete;
    JobQueuePendingEdit &operator=(const JobQueuePendingEdit &) = delete;

    bool pending() const { return !temporary_.empty(); }
    // Renames the new file over the old one and flushes their directory to
    // disk: Done, or Failed when the rename fails (the file then stays).
    JobQueueEdit commit();
    void discard();
    // For the editor: takes the new file, the file it replaces and their
    // directory's descriptor.
    void adopt(std::string temporary, std::string target, int directory);

private:
    std::string temporary_;
    std::string target_;
    int directory_ = -1;
};

// Why an edit was not done, for a caller that explains it to a person; the
// provider's results never depend on it. Failed: the errno of the call that
// failed (creating, writing, flushing or renaming the new file), EFBIG when
// the new file would exceed the process's file size limit (RLIMIT_FSIZE), 0
// when no call failed (the path rule refused, or the file changed under us).
struct JobQueueEditFailure {
    int error = 0;
};

// Prepares the setting of properties of the first job queue section whose
// four keys equal `keys` (in g_JQKeyList order, compared exactly, SystemName
// from the platform): the path rule, the read, the edit, the new file written
// with the old one's mode, owner and group, and flushed. Every line of that
// section that assigns one of the settings' keys gets the new value, keeping
// its layout and line end; a key without such a line is added after the
// section's last assignment as "\tKey \t= \tvalue". Done with the new file
// in `pending`; otherwise nothing is left behind. The caller holds a
// JobQueueConfigLock for `path`; leftovers of killed writers beside the file
// are removed on the way. A place from a lookup of the same keys saves the
// search when the file is still the one the lookup read; otherwise the file
// is searched as without. A failure, when given, is told why.
JobQueueEdit prepare_job_queue_edit(const char *path, const char *const keys[JQ_KEY_COUNT],
                                    const JobQueueSetting *settings, size_t count,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending,
                                    JobQueueEditFailure *failure = nullptr);

// Prepares and commits at once.
JobQueueEdit edit_job_queue_file(const char *path, const char *const keys[JQ_KEY_COUNT],
                                 const JobQueueSetting *settings, size_t count,
                                 const JobQueuePlace *place = nullptr,
                                 JobQueueEditFailure *failure = nullptr);

// Prepares the recording of an applied state as the queue's RequestedState
// and EnabledState in the built-in configuration file.
JobQueueEdit Edit_JobQueue_Ini(const char *const keys[JQ_KEY_COUNT], int32_t state,
                               const JobQueuePlace *place, JobQueuePendingEdit *pending);

// ---- Lock ---------------------------------------------------------------

// Seconds a writer waits for the configuration lock (build setting).
unsigned JobQueue_lock_timeout();

// The configuration lock, held by every read-modify-write of the file: an
// exclusive lock on "<config>.lock" beside the configuration, then on the
// configuration file itself, which is re-checked to be the file the path
// names (only a lock holder replaces it). Waits at most timeoutSeconds.
// The file's own lock is what holds writers apart: where the lock file is
// anything but a private file of root's or ours (planted where others may
// create entries), it is left alone and only the file's own lock is taken.
// A path the path rule refuses is not locked, nor followed.
class JobQueueConfigLock {
public:
    explicit JobQueueConfigLock(const char *configPath,
                                unsigned timeoutSeconds = JobQueue_lock_timeout());
    ~JobQueueConfigLock();
    JobQueueConfigLock(const JobQueueConfigLock &) = delete;
    JobQueueConfigLock &operator=(const JobQueueConfigLock &) = delete;
    bool locked() const { return configFile_ >= 0; }
    // Not locked because the configuration is missing or no regular file.
    bool unreadable() const { return unreadable_; }
    // Not locked otherwise: the errno of the call that failed, ETIMEDOUT when
    // another holder kept a lock past the timeout, 0 when the path rule refused.
    int error() const { return error_; }

private:
    int error_ = 0;
    int lockFile_ = -1;
    int configFile_ = -1;
    bool unreadable_ = false;
};

#endif  // CMPIKELMAR_JOBQUEUE_H
