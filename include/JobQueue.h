// The configuration store: the record list, the reader and the lookup. The
// records are in jobqueue_record.h, the reading rules in jobqueue_rules.h.
#ifndef JOBQUEUE_H
#define JOBQUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>

#include "jobqueue_record.h"
#include "jobqueue_rules.h"

// ---- Record list --------------------------------------------------------

// Appends a node holding a fresh entry (SystemName from the platform);
// 0 with *added the new last node, 1 when memory runs out (list unchanged).
int AppendJobQueue_list(JobQueueNode **list, JobQueueNode **added);
// Releases one entry and its OperationalStatus; null is allowed. Returns null.
JobQueueEntry *free_JobQueue_data(JobQueueEntry *entry);
// Releases every node and entry. Returns null.
JobQueueNode *free_JobQueue_list(JobQueueNode *list);
// Whether an entry carries exactly these four key values (letter case included).
bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName);

// A caller-owned deep copy of an entry, or null when memory runs out.
JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry);
// The platform's system name as every entry of a read carries it, into a
// buffer of sizeof JobQueueEntry::SystemName bytes; empty when the platform
// fails. A read asks for it once.
void JobQueue_system_name(char *name);

// ---- Reader and lookup --------------------------------------------------

// The built-in configuration file path.
const char *JobQueue_config_path();

// 0 with one entry per job queue section of the configuration file (maybe
// none); 1 with *list empty when the file cannot be read or memory runs out.
int enum_all_JobQueue(JobQueueNode **list);
int ProcessJobQueueIniFile(JobQueueNode **list);
// enum_all_JobQueue (traced the same) for a caller that uses only the four
// keys: untraced, only the lines that can give a key are read, and every
// other field of an entry stays zero.
int enum_JobQueue_keys(JobQueueNode **list);
// Stores one assignment of a job queue section into the node's entry.
// 0, or 1 when memory for an OperationalStatus list runs out.
int FillJobQueueValues(JobQueueNode *node, const char *key, const char *value);
// 0 with *found a caller-owned copy of the first entry with these exact keys;
// 0 without *found when the file holds no job queue; 1 otherwise.
int get_JobQueue_data(const char *name, const char *systemCreationClassName,
                      const char *creationClassName, const char *systemName, JobQueueEntry **found);

// Where a lookup found its entry: which file it read, as fstat saw it, and
// the offset of the section's header line. A state change looks the queue up
// before it takes the lock; under the lock, a file that is still the same
// one (same inode, size, modification and change times) need not be
// searched again.
struct JobQueuePlace {
    bool known;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    size_t offset;
    // The entry's Name as the file has it: the bytes its published form
    // stands for (the same text when the file's is valid UTF-8). The device
    // knows a queue by these.
    char name[sizeof JobQueueEntry::Name];
};
// get_JobQueue_data (traced the same) that also tells where the entry was
// found; place->known is false when nothing was found.
int get_JobQueue_data_placed(const char *name, const char *systemCreationClassName,
                             const char *creationClassName, const char *systemName,
                             JobQueueEntry **found, JobQueuePlace *place);
// Whether info describes the file a place was found in, unchanged since
// (same inode, size, modification and change times).
bool JobQueue_place_unchanged(const JobQueuePlace &place, const struct stat &info);

// The same, on a given file: the one seam through which the store reaches
// the configuration.
int read_job_queue_file(const char *path, JobQueueNode **list);
int read_job_queue_keys(const char *path, JobQueueNode **list);
int find_job_queue_in_file(const char *path, const char *name, const char *systemCreationClassName,
                           const char *creationClassName, const char *systemName,
                           JobQueueEntry **found, JobQueuePlace *place = nullptr);

// ---- Values ----------------------------------------------------------

// Stores one parsed value into the field JQ_FIELD_* of an entry, traced as
// FillJobQueueValues; an unknown field (-1) changes nothing. 0, or 1 when
// memory for a list runs out.
int JobQueue_fill_value(JobQueueEntry *entry, int field, std::string_view value);

// A request's four keys (g_JQKeyList order) as the store publishes texts:
// an invalid UTF-8 sequence becomes U+FFFD, nothing is cut. Every lookup
// compares in this form, so a request carrying either a published key or
// the file's own bytes finds the queue. A null key stays null.
class JobQueuePublishedKeys {
public:
    explicit JobQueuePublishedKeys(const char *const keys[JQ_KEY_COUNT]);
    JobQueuePublishedKeys(const JobQueuePublishedKeys &) = delete;
    JobQueuePublishedKeys &operator=(const JobQueuePublishedKeys &) = delete;
    const char *const *keys() const { return keys_; }

private:
    std::string texts_[JQ_KEY_COUNT];  // only the keys that needed repair
    const char *keys_[JQ_KEY_COUNT];
};

#endif  // JOBQUEUE_H
