// Job queue records, the record list and the configuration store.
#ifndef JOBQUEUE_H
#define JOBQUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>

// A job queue's four keys: Name, SystemCreationClassName, CreationClassName,
// SystemName, in this order wherever keys are passed as an array.
constexpr int JQ_KEY_COUNT = 4;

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
// Whether info describes the file a place was found in, unchanged since.
bool JobQueue_same_file(const JobQueuePlace &place, const struct stat &info);

// The same, on a given file: the one seam through which the store reaches
// the configuration.
int read_job_queue_file(const char *path, JobQueueNode **list);
int read_job_queue_keys(const char *path, JobQueueNode **list);
int find_job_queue_in_file(const char *path, const char *name, const char *systemCreationClassName,
                           const char *creationClassName, const char *systemName,
                           JobQueueEntry **found, JobQueuePlace *place = nullptr);

// ---- Line parser (shared with the editor and the checker) ----------------

// The known keys of a job queue section (fields of JobQueueEntry), in the
// order the key table lists them.
enum {
    JQ_FIELD_SYSTEM_CREATION_CLASS_NAME = 0,
    JQ_FIELD_CREATION_CLASS_NAME,
    JQ_FIELD_ELEMENT_NAME,
    JQ_FIELD_QUEUE_STATUS_INFO,
    JQ_FIELD_NAME,
    JQ_FIELD_REQUESTED_STATE,
    JQ_FIELD_ENABLED_STATE,
    JQ_FIELD_QUEUE_STATUS,
    JQ_FIELD_MAX_JOBS_ON_QUEUE,
    JQ_FIELD_HEALTH_STATE,
    JQ_FIELD_OPERATIONAL_STATUS,
    JQ_FIELD_COUNT
};
enum { JQ_VALUE_TEXT = 0, JQ_VALUE_NUMBER = 1, JQ_VALUE_LIST = 2 };

struct JobQueueKey {
    std::string_view name;
    int kind;         // JQ_VALUE_*
    size_t capacity;  // bytes of a text field, terminator included; 0 otherwise
};
// Whether two names are equal with ASCII letter case ignored: every other
// byte must be equal, whatever locale the process runs in (in a Turkish one
// the C library folds 'I' to dotless 'ı'). Class, method, section and key
// names are compared so.
bool JobQueue_equal_ignoring_case(std::string_view a, std::string_view b);

// The key with this index, or null.
const JobQueueKey *JobQueue_key(int index);
// The index of a key (letter case ignored), or -1 when it is not a known key.
int JobQueue_find_key(std::string_view key);
// Whether a field is one of the three keys the file gives (Name,
// SystemCreationClassName, CreationClassName); the fourth comes from the device.
bool JobQueue_is_key_field(int field);

// How the reader takes one line of the file: a job queue section's header,
// another section's header, or anything else.
enum { JQ_LINE_OTHER = 0, JQ_LINE_JOB_QUEUE_HEADER = 1, JQ_LINE_OTHER_HEADER = 2 };

// Kinds of JobQueueLine besides the two headers.
enum { JQ_LINE_COMMENT = 3, JQ_LINE_ASSIGNMENT = 4, JQ_LINE_NO_EQUALS = 5 };

// One line as the reader takes it. Views point into the parsed line, or into
// `scratch`, or where the device layer's text functions left them.
struct JobQueueLine {
    int kind;              // JQ_LINE_COMMENT (also blank), a header, assignment, or no '='
    std::string_view key;  // assignment: as RexSkipTrailingWhiteSpaces leaves it; header: the name
    // Assignment, as stored: after RexSkipWhiteSpaces and ExtractValue.
    std::string_view value;
    // Assignment: the value's bytes as written in the line, quotes included,
    // without the blanks around it; an empty value gives an empty range
    // behind the blanks that follow the '='.
    size_t valueBegin;
    size_t valueEnd;
    int field;  // assignment: JQ_FIELD_* of the key, or -1 (also when the layer gave null)
    // Job queue header: without its closing bracket, the name runs into the
    // line's end (CR, LF or the end of the file; a NUL hides it). See
    // JobQueue_opens_queue.
    bool unclosed;
    std::string scratch;  // the copy JobQueue_parse_line works on
};
// The most of one line the reader keeps: more than the longest line any
// field can use (a list of 65535 values of eleven characters each, with
// their separators). The rest of a longer line is read over and dropped.
constexpr size_t JQ_LINE_KEPT = 1024 * 1024;

// Parses one line, with or without its line feed; a NUL byte, CR or LF
// inside ends it. Only the line's first JQ_LINE_KEPT bytes count, as the
// reader keeps no more of one. An assignment with an empty value is one the
// reader ignores.
void JobQueue_parse_line(std::string_view line, JobQueueLine *out);
// Whether a job queue header line opens a job queue section where it stands:
// always, but for a header without its closing bracket that follows a
// section of another name, whose line end is then read as part of the name.
bool JobQueue_opens_queue(const JobQueueLine &line, bool inOtherSection);
// Stores one parsed value into the field JQ_FIELD_* of an entry, traced as
// FillJobQueueValues; an unknown field (-1) changes nothing. 0, or 1 when
// memory for a list runs out.
int JobQueue_fill_value(JobQueueEntry *entry, int field, std::string_view value);
// The platform's system name as every entry of a read carries it, into a
// buffer of sizeof JobQueueEntry::SystemName bytes; empty when the platform
// fails. A read asks for it once.
void JobQueue_system_name(char *name);

// A text as the store publishes it, uncut: valid UTF-8, with U+FFFD for
// each invalid sequence.
std::string JobQueue_published_text(std::string_view text);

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

// Whether an entry carries exactly these four key values (letter case included).
bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName);

// A caller-owned deep copy of an entry, or null when memory runs out.
JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry);

#endif  // JOBQUEUE_H
