// How the store reads the configuration file, each rule once: the field
// table, the text, number and list values, the line parser and the line
// reader. The provider, the editor and jobqueue-config all read through
// these, so what the tool reports is what the provider publishes.
#ifndef JOBQUEUE_RULES_H
#define JOBQUEUE_RULES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>

#include "jobqueue_record.h"

// ---- Field table --------------------------------------------------------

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
// How a value is read: a text, a decimal number, a list of decimal numbers.
enum { JQ_VALUE_TEXT = 0, JQ_VALUE_NUMBER = 1, JQ_VALUE_LIST = 2 };
// The CIM type a field is published as.
enum {
    JQ_PUBLISHED_STRING = 0,
    JQ_PUBLISHED_UINT16,
    JQ_PUBLISHED_UINT32,
    JQ_PUBLISHED_UINT16_ARRAY
};

struct JobQueueKey {
    std::string_view name;  // a literal, so name.data() is terminated
    int kind;               // JQ_VALUE_*
    size_t capacity;        // bytes of a text field, terminator included; 0 otherwise
    int published;          // JQ_PUBLISHED_*
};

// Indexed by JQ_FIELD_*, in the order keys are tried.
inline constexpr std::array<JobQueueKey, JQ_FIELD_COUNT> kJobQueueKeys = {{
    {"SystemCreationClassName", JQ_VALUE_TEXT, sizeof JobQueueEntry::SystemCreationClassName,
     JQ_PUBLISHED_STRING},
    {"CreationClassName", JQ_VALUE_TEXT, sizeof JobQueueEntry::CreationClassName,
     JQ_PUBLISHED_STRING},
    {"ElementName", JQ_VALUE_TEXT, sizeof JobQueueEntry::ElementName, JQ_PUBLISHED_STRING},
    {"QueueStatusInfo", JQ_VALUE_TEXT, sizeof JobQueueEntry::QueueStatusInfo, JQ_PUBLISHED_STRING},
    {"Name", JQ_VALUE_TEXT, sizeof JobQueueEntry::Name, JQ_PUBLISHED_STRING},
    {"RequestedState", JQ_VALUE_NUMBER, 0, JQ_PUBLISHED_UINT16},
    {"EnabledState", JQ_VALUE_NUMBER, 0, JQ_PUBLISHED_UINT16},
    {"QueueStatus", JQ_VALUE_NUMBER, 0, JQ_PUBLISHED_UINT16},
    {"MaxJobsOnQueue", JQ_VALUE_NUMBER, 0, JQ_PUBLISHED_UINT32},
    {"HealthState", JQ_VALUE_NUMBER, 0, JQ_PUBLISHED_UINT16},
    {"OperationalStatus", JQ_VALUE_LIST, 0, JQ_PUBLISHED_UINT16_ARRAY},
}};

// The key with this index, or null.
inline const JobQueueKey *JobQueue_key(int index)
{
    return index >= 0 && index < JQ_FIELD_COUNT ? &kJobQueueKeys[index] : nullptr;
}
// The index of a key (letter case ignored), or -1 when it is not a known key.
int JobQueue_find_key(std::string_view key);
// Whether a field is one of the three keys the file gives (Name,
// SystemCreationClassName, CreationClassName); the fourth comes from the device.
bool JobQueue_is_key_field(int field);
// The entry's text of a JQ_VALUE_TEXT field, or null for another field.
char *JobQueue_text_field(JobQueueEntry *entry, int field);
const char *JobQueue_text_field(const JobQueueEntry *entry, int field);
// The entry's number of a JQ_VALUE_NUMBER field, or null for another field.
int32_t *JobQueue_number_field(JobQueueEntry *entry, int field);
const int32_t *JobQueue_number_field(const JobQueueEntry *entry, int field);

// Whether two names are equal with ASCII letter case ignored: every other
// byte must be equal, whatever locale the process runs in (in a Turkish one
// the C library folds 'I' to dotless 'ı'). Class, method, section and key
// names are compared so.
bool JobQueue_equal_ignoring_case(std::string_view a, std::string_view b);

// ---- Texts --------------------------------------------------------------

// Copies text into a field of `capacity` bytes as valid UTF-8: an invalid
// sequence becomes U+FFFD, and the cut at the capacity falls before the
// first character that does not fit whole. Answers how many bytes of text
// the field stands for.
size_t JobQueue_store_text(char *field, size_t capacity, std::string_view text);

// What JobQueue_store_text makes of a text in a field of `capacity` bytes:
// how many of its bytes the field keeps, and where among those the first
// byte is that does not begin a valid UTF-8 character (npos when none).
struct JobQueueTextCut {
    size_t kept;
    size_t invalid;
};
JobQueueTextCut JobQueue_text_cut(std::string_view text, size_t capacity);
// The offset of the first byte that does not begin a valid UTF-8 character
// (one that JobQueue_store_text replaces), or npos.
size_t JobQueue_invalid_utf8(std::string_view text);

// A text as the store publishes it, uncut: valid UTF-8, with U+FFFD for
// each invalid sequence.
std::string JobQueue_published_text(std::string_view text);

// ---- Numbers ------------------------------------------------------------

// A decimal number as the reader converts it: like strtol with base 10
// (leading white space, a sign, digits up to the first other byte),
// clamped to 32 bits; 0 when there are no digits.
struct JobQueueNumber {
    int32_t value;
    bool digits;   // false: no number at all, read as 0
    bool clamped;  // beyond the 32-bit range
    size_t end;    // offset of what follows the digits, which is ignored (0 without digits)
};
JobQueueNumber JobQueue_read_number(std::string_view text);
// JobQueue_read_number(text).value.
int32_t JobQueue_to_int32(std::string_view text);

// ---- Lists --------------------------------------------------------------

// The element texts of a list value, as the device layer's GetArrayCount
// splits it; it allocates them, and they are released with this object.
class JobQueueListElements {
public:
    explicit JobQueueListElements(const char *value);
    ~JobQueueListElements();
    JobQueueListElements(const JobQueueListElements &) = delete;
    JobQueueListElements &operator=(const JobQueueListElements &) = delete;

    size_t size() const { return count_; }
    // An element the splitter left null reads as an empty text.
    std::string_view operator[](size_t i) const { return texts_[i] ? texts_[i] : ""; }

private:
    char **texts_ = nullptr;
    size_t count_ = 0;
};

// ---- Lines --------------------------------------------------------------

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

// ---- Reading the file ---------------------------------------------------

// Opens a file for reading as the reader does: only a regular file (a FIFO
// would block, a device never end), close-on-exec, so a program the device
// layer starts never inherits it. The descriptor with *info, or -1 with
// *cause the errno, or 0 when the path names another kind of file.
int JobQueue_open_regular(const char *path, struct stat *info, int *cause);

// Lines of a file, each up to (not including) its line feed, in memory the
// caller may write into, the byte after the line included. A line that
// spans reads is gathered, up to its first JQ_LINE_KEPT bytes; the rest of
// a longer line is read over and dropped.
class JobQueueLineReader {
public:
    explicit JobQueueLineReader(int fd) : fd_(fd) {}
    ~JobQueueLineReader();
    JobQueueLineReader(const JobQueueLineReader &) = delete;
    JobQueueLineReader &operator=(const JobQueueLineReader &) = delete;

    // 1 with the line, 0 at the end of the file, -1 on a read error or when
    // memory for a line runs out (errno tells which).
    int next(char **line, size_t *size);

    // Of the line next() returned last: its byte offset from where the
    // reader started, its number counting from 1, and its length in the
    // file without the line feed (more than its size when bytes past
    // JQ_LINE_KEPT were dropped).
    size_t offset() const { return lineOffset_; }
    size_t number() const { return lineNumber_; }
    size_t length() const { return nextOffset_ - lineOffset_ - (ended_ ? 1 : 0); }

private:
    bool keep(const char *piece, size_t size);
    int gathered(char **line, size_t *size);

    // On the stack: a large heap block at the start of every read would make
    // malloc consolidate all the small blocks the last request freed. 16 KiB
    // keeps the read calls few and the stack use modest for a broker thread.
    static constexpr size_t kChunk = 16 * 1024;
    int fd_;
    std::array<char, kChunk> buffer_;
    size_t begin_ = 0, end_ = 0;
    char *carry_ = nullptr;  // a line that spans reads: its kept part and a terminator
    size_t carrySize_ = 0, carryCapacity_ = 0;
    size_t lineOffset_ = 0, nextOffset_ = 0, lineNumber_ = 0;
    bool ended_ = false;  // the last line had its line feed
};

#endif  // JOBQUEUE_RULES_H
