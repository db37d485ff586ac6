// Editing the configuration: a change prepared with everything that can
// fail, then committed by a rename.
#ifndef JOBQUEUE_CONFIG_EDITOR_H
#define JOBQUEUE_CONFIG_EDITOR_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "JobQueue.h"

//
// The configuration is edited, never regenerated: a change rewrites only the
// values it sets, every other byte of the file stays as it was. The new file
// is written beside the old one (beside a symbolic link's target), flushed to
// disk and renamed over it. A change is prepared first, with everything that
// can fail, and committed by the rename alone, so a caller can ask the device
// in between and drop the change when the device refuses. What others wrote
// to the file in between is kept: the commit compares the file with the one
// the change was prepared from, and edits the file as it is now when they
// differ.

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

// Why an edit was not done, for a caller that explains it to a person; the
// provider's results never depend on it. Failed: the errno of the call that
// failed (creating, writing, flushing or renaming the new file), EFBIG when
// the new file would exceed the process's file size limit (RLIMIT_FSIZE), 0
// when no call failed (the path rule or the rename rule refused, or the file
// kept changing under us). An extended attribute of the old file that decides
// access (its ACL, a security label) and that the new file cannot be given
// fails the change: `attribute` names it, `error` is why.
struct JobQueueEditFailure {
    int error = 0;
    std::string attribute;
};

// The change's request and the file it was prepared from.
struct JobQueueEditState;

// A change prepared: the file it was read from and, once written, the new
// file, complete and flushed to disk beside it. Dropped without commit(),
// the new file is removed and the configuration stays as it was.
class JobQueuePendingEdit {
public:
    JobQueuePendingEdit();
    ~JobQueuePendingEdit();
    JobQueuePendingEdit(const JobQueuePendingEdit &) = delete;
    JobQueuePendingEdit &operator=(const JobQueuePendingEdit &) = delete;

    // The new file is written and waits for its commit.
    bool pending() const;
    // Compare, then swap: when the file is still the one the change was
    // prepared from (the same file, byte for byte), the new file is renamed
    // over it and their directory flushed to disk. When it is not, the same
    // settings are applied to the file as it is now (the queue found again by
    // its keys) and that is renamed. Done; NoQueue when the queue is gone by
    // then, Unreadable when the file is, Failed when the new file cannot be
    // made or renamed (the file then stays as it is).
    JobQueueEdit commit(JobQueueEditFailure *failure = nullptr);
    void discard();

    std::unique_ptr<JobQueueEditState> state;  // the editor's
};

// Prepares the setting of properties of the first job queue section whose
// four keys equal `keys` (in g_JQKeyList order, compared exactly, SystemName
// from the platform): the path rule and the rename rule, the read, the edit,
// the new file written with the old one's mode, owner and group, and flushed.
// Every line of that section that assigns one of the settings' keys gets the
// new value, keeping its layout and line end; a key without such a line is
// added after the section's last assignment as "\tKey \t= \tvalue". Done with
// the new file in `pending`; otherwise nothing is left behind. The caller
// holds a JobQueueConfigLock for `path` (or runs under its holder's);
// temporary files of killed writers beside the file are removed on the way.
// A place from a lookup of the same keys saves the search when the file is
// still the one the lookup read; otherwise the file is searched as without.
// A failure, when given, is told why.
JobQueueEdit prepare_job_queue_edit(const char *path, const char *const keys[JQ_KEY_COUNT],
                                    const JobQueueSetting *settings, size_t count,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending,
                                    JobQueueEditFailure *failure = nullptr);

// Prepares and commits at once.
JobQueueEdit edit_job_queue_file(const char *path, const char *const keys[JQ_KEY_COUNT],
                                 const JobQueueSetting *settings, size_t count,
                                 const JobQueuePlace *place = nullptr,
                                 JobQueueEditFailure *failure = nullptr);

// A state change's record of an applied state, as the queue's RequestedState
// and EnabledState in the built-in configuration file, prepared in the two
// steps of its trace: the read of the file (traced as the read through
// enum_all_JobQueue that it stands for, every queue's appending and
// assignments), then the new file (Edit_JobQueue_Ini, its pass over the old
// file traced as FillINIFile). A commit that finds the file changed traces
// both steps again.
JobQueueEdit read_JobQueue_for_edit(const char *const keys[JQ_KEY_COUNT], int32_t state,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending);
JobQueueEdit Edit_JobQueue_Ini(JobQueuePendingEdit *pending);

#endif  // JOBQUEUE_CONFIG_EDITOR_H
