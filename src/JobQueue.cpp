// The job queue records, their list, the configuration reader and the lookup.
//
// The configuration is read afresh for every request; nothing is cached.
// A line is read whole, however long: a cut-off tail must never be taken for
// an assignment or a section header of its own.

#include "JobQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "file_io.h"
#include "host_support.h"
#include "jobqueue_trace.h"

#ifndef JOBQUEUE_CONFIG_PATH
#error "JOBQUEUE_CONFIG_PATH must name the configuration file"
#endif

namespace {

constexpr std::string_view kJobQueueSection = "CIM_JobQueue";

constexpr JobQueueKey kKeys[JQ_FIELD_COUNT] = {
    {"SystemCreationClassName", JQ_VALUE_TEXT, sizeof JobQueueEntry::SystemCreationClassName},
    {"CreationClassName", JQ_VALUE_TEXT, sizeof JobQueueEntry::CreationClassName},
    {"ElementName", JQ_VALUE_TEXT, sizeof JobQueueEntry::ElementName},
    {"QueueStatusInfo", JQ_VALUE_TEXT, sizeof JobQueueEntry::QueueStatusInfo},
    {"Name", JQ_VALUE_TEXT, sizeof JobQueueEntry::Name},
    {"RequestedState", JQ_VALUE_NUMBER, 0},
    {"EnabledState", JQ_VALUE_NUMBER, 0},
    {"QueueStatus", JQ_VALUE_NUMBER, 0},
    {"MaxJobsOnQueue", JQ_VALUE_NUMBER, 0},
    {"HealthState", JQ_VALUE_NUMBER, 0},
    {"OperationalStatus", JQ_VALUE_LIST, 0},
};

// ASCII only, so a key matches the same way under every locale a broker runs in.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The reference layer's white-space set; CR and LF never reach a parsed
// line, since they end it.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Copies src into a field of `capacity` bytes as valid UTF-8: an invalid
// sequence becomes U+FFFD, and the cut at the capacity falls before the
// first character that does not fit whole. A CIM string is UTF-8, and one bad
// byte would make a client reject the whole response.
void store_text(char *field, size_t capacity, std::string_view src)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const size_t limit = capacity - 1;
    size_t out = 0;
    size_t i = 0;
    const size_t n = src.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            if (out + 1 > limit) break;
            field[out++] = static_cast<char>(c);
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        }
        // The lead byte and the continuation bytes that fit it: one
        // character, or one replaced maximal part of a broken one.
        size_t length = 1;
        bool valid = need > 0;
        for (size_t k = 1; valid && k <= need; ++k) {
            if (i + k >= n) {
                valid = false;
                break;
            }
            auto b = static_cast<unsigned char>(src[i + k]);
            if (b < lo || b > hi) {
                valid = false;
                break;
            }
            lo = 0x80;
            hi = 0xBF;
            length = k + 1;
        }
        const char *bytes = valid ? src.data() + i : kReplacement;
        size_t size = valid ? length : sizeof kReplacement - 1;
        if (out + size > limit) break;
        memcpy(field + out, bytes, size);
        out += size;
        i += length;
    }
    field[out] = '\0';
}

void store_text(char *field, size_t capacity, const char *src)
{
    store_text(field, capacity, std::string_view(src));
}

// strtol-like, base 10, clamped to 32 bits; 0 when there are no digits.
int32_t to_int32(std::string_view text)
{
    size_t i = 0;
    // strtol's white space in the C locale.
    while (i < text.size() && (is_blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kBeyond = int64_t{INT32_MAX} + 2;  // saturates both ends
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kBeyond) value = kBeyond;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t to_int32(const char *text)
{
    return to_int32(std::string_view(text));
}

int store_operational_status(JobQueueEntry *entry, const char *value)
{
    char **texts = nullptr;
    CMPIUint16 count = 0;
    GetArrayCount(value, &texts, &count);
    if (texts == nullptr) count = 0;

    int32_t *values = nullptr;
    if (count > 0) {
        // Every element is set below: malloc can reuse a block just freed,
        // where glibc's calloc always searches the heap.
        values = static_cast<int32_t *>(malloc(count * sizeof *values));
        if (values != nullptr)
            for (CMPIUint16 i = 0; i < count; ++i) values[i] = to_int32(texts[i] ? texts[i] : "");
    }
    for (CMPIUint16 i = 0; i < count; ++i) free(texts[i]);
    free(texts);
    if (count > 0 && values == nullptr) return 1;

    free(entry->OperationalStatus);
    entry->OperationalStatus = values;
    entry->OperationalStatusCount = count;
    return 0;
}

int32_t *number_field(JobQueueEntry *entry, int field)
{
    switch (field) {
    case JQ_FIELD_REQUESTED_STATE: return &entry->RequestedState;
    case JQ_FIELD_ENABLED_STATE: return &entry->EnabledState;
    case JQ_FIELD_QUEUE_STATUS: return &entry->QueueStatus;
    case JQ_FIELD_MAX_JOBS_ON_QUEUE: return &entry->MaxJobsOnQueue;
    case JQ_FIELD_HEALTH_STATE: return &entry->HealthState;
    default: return nullptr;
    }
}

char *text_field(JobQueueEntry *entry, int field)
{
    switch (field) {
    case JQ_FIELD_SYSTEM_CREATION_CLASS_NAME: return entry->SystemCreationClassName;
    case JQ_FIELD_CREATION_CLASS_NAME: return entry->CreationClassName;
    case JQ_FIELD_ELEMENT_NAME: return entry->ElementName;
    case JQ_FIELD_QUEUE_STATUS_INFO: return entry->QueueStatusInfo;
    case JQ_FIELD_NAME: return entry->Name;
    default: return nullptr;
    }
}

// One assignment into an entry; 0, or 1 when memory for a list runs out.
int store_value(JobQueueEntry *entry, int field, std::string_view value)
{
    if (field < 0 || field >= JQ_FIELD_COUNT) return 0;
    const JobQueueKey &key = kKeys[field];
    switch (key.kind) {
    case JQ_VALUE_TEXT: store_text(text_field(entry, field), key.capacity, value); return 0;
    case JQ_VALUE_NUMBER: *number_field(entry, field) = to_int32(value); return 0;
    default: {
        // GetArrayCount takes a terminated text; a list value is short.
        std::string text(value);
        return store_operational_status(entry, text.c_str());
    }
    }
}

}  // namespace

int JobQueue_fill_value(JobQueueEntry *entry, int field, std::string_view value)
{
    JQ_TRACE_ENTER("FillJobQueueValues");
    int result = entry != nullptr ? store_value(entry, field, value) : 0;
    JQ_TRACE_LEAVE("FillJobQueueValues");
    return result;
}

// Asked for with the field's whole capacity: a host name of 64 characters
// (the longest Linux allows) is published whole.
void JobQueue_system_name(char *name)
{
    char raw[sizeof JobQueueEntry::SystemName] = "";
    if (CPL_GetSPSystemName(raw, sizeof raw) != 0) raw[0] = '\0';
    raw[sizeof raw - 1] = '\0';
    store_text(name, sizeof JobQueueEntry::SystemName, raw);
}

namespace {

// Appends a node holding a fresh entry with a known system name.
int append_untraced(JobQueueNode **slot, const char *systemName, JobQueueNode **added)
{
    *added = nullptr;
    auto *node = static_cast<JobQueueNode *>(calloc(1, sizeof(JobQueueNode)));
    if (node == nullptr) {
        return 1;
    }
    node->entry = static_cast<JobQueueEntry *>(calloc(1, sizeof(JobQueueEntry)));
    if (node->entry == nullptr) {
        free(node);
        return 1;
    }
    node->next = nullptr;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = node;
    memcpy(node->entry->SystemName, systemName, sizeof node->entry->SystemName);
    *added = node;
    return 0;
}

int append_entry(JobQueueNode **slot, const char *systemName, JobQueueNode **added)
{
    JQ_TRACE_ENTER("AppendJobQueueList");
    int result = append_untraced(slot, systemName, added);
    JQ_TRACE_LEAVE("AppendJobQueueList");
    return result;
}

}  // namespace

// ---- Line parser --------------------------------------------------------

const JobQueueKey *JobQueue_key(int index)
{
    return index >= 0 && index < JQ_FIELD_COUNT ? &kKeys[index] : nullptr;
}

namespace {

// How the line scan sees a byte. CR, LF and NUL end a line; the blanks are
// the reference layer's white-space set.
enum : unsigned char { kOtherByte = 0, kBlankByte, kLineEnd, kEquals };
constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> table{};
    table['\r'] = table['\n'] = table['\0'] = kLineEnd;
    table[' '] = table['\t'] = table['\v'] = table['\f'] = kBlankByte;
    table['='] = kEquals;
    return table;
}();

unsigned char byte_class(char c)
{
    return kByteClass[static_cast<unsigned char>(c)];
}

// Eight bytes at a time: a word whose bytes are each marked 0x80 where the
// word has the byte b. Only the lowest mark is exact (a borrow can mark a
// higher byte), and the lowest is all a scan needs.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;
uint64_t marks_of(uint64_t word, unsigned char b)
{
    const uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}
uint64_t load_word(const char *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);  // the first byte lowest, as on little-endian
#endif
    return word;
}
size_t first_mark(uint64_t marks)
{
    return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// The first byte at or after i that ends the line, or with `equals` also
// the first '='; size when there is none.
size_t scan_to(const char *p, size_t i, size_t size, bool equals)
{
    for (; i + 8 <= size; i += 8) {
        const uint64_t word = load_word(p + i);
        uint64_t marks = marks_of(word, '\n') | marks_of(word, '\r') | marks_of(word, '\0');
        if (equals) marks |= marks_of(word, '=');
        if (marks != 0) return i + first_mark(marks);
    }
    for (; i < size; ++i) {
        const unsigned char kind = byte_class(p[i]);
        if (kind == kLineEnd || (equals && kind == kEquals)) return i;
    }
    return size;
}

// end, moved back over the blanks before it (down to begin at most).
size_t trim_back(const char *p, size_t begin, size_t end)
{
    constexpr uint64_t kSpaces = kOnes * ' ';
    while (end >= begin + 8 && load_word(p + end - 8) == kSpaces) end -= 8;
    while (end > begin && byte_class(p[end - 1]) == kBlankByte) --end;
    return end;
}

}  // namespace

bool JobQueue_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

int JobQueue_find_key(std::string_view key)
{
    if (key.empty()) return -1;
    // One candidate by length and first letter, then one compare.
    const char first = ascii_lower(key[0]);
    int candidate = -1;
    switch (key.size()) {
    case 4: candidate = JQ_FIELD_NAME; break;
    case 11:
        candidate = first == 'e'   ? JQ_FIELD_ELEMENT_NAME
                    : first == 'q' ? JQ_FIELD_QUEUE_STATUS
                                   : JQ_FIELD_HEALTH_STATE;
        break;
    case 12: candidate = JQ_FIELD_ENABLED_STATE; break;
    case 14:
        candidate = first == 'r' ? JQ_FIELD_REQUESTED_STATE : JQ_FIELD_MAX_JOBS_ON_QUEUE;
        break;
    case 15: candidate = JQ_FIELD_QUEUE_STATUS_INFO; break;
    case 17:
        candidate = first == 'c' ? JQ_FIELD_CREATION_CLASS_NAME : JQ_FIELD_OPERATIONAL_STATUS;
        break;
    case 23: candidate = JQ_FIELD_SYSTEM_CREATION_CLASS_NAME; break;
    default: return -1;
    }
    // The names are letters only: OR-ing in 0x20 folds case, and no other
    // byte folds onto a lower-case letter.
    const std::string_view name = kKeys[candidate].name;
    if (name.size() != key.size()) return -1;
    constexpr uint64_t kFold = kOnes * 0x20;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        if ((load_word(key.data() + i) | kFold) != (load_word(name.data() + i) | kFold)) return -1;
    for (; i < key.size(); ++i)
        if ((key[i] | 0x20) != (name[i] | 0x20)) return -1;
    return candidate;
}

// The '=' and the line's end are found eight bytes at a time; the blanks
// around the key and the value are trimmed from the ends they were found at.
void JobQueue_parse_line(std::string_view line, JobQueueLine *out)
{
    *out = JobQueueLine{JQ_LINE_COMMENT, {}, {}, 0, 0, -1};
    const char *p = line.data();
    const size_t size = line.size();
    size_t i = 0;
    while (i < size && byte_class(p[i]) == kBlankByte) ++i;
    if (i == size || p[i] == '#' || byte_class(p[i]) == kLineEnd) return;

    // '[' and at least one character other than ']'; the name runs to the
    // first ']' or the end of the line. Anything else starting with '['
    // is read as an assignment.
    if (p[i] == '[') {
        const size_t begin = i + 1;
        size_t end = begin;
        while (end < size && byte_class(p[end]) != kLineEnd && p[end] != ']') ++end;
        if (end > begin) {
            out->key = std::string_view(p + begin, end - begin);
            out->kind = JobQueue_equal_ignoring_case(out->key, kJobQueueSection)
                            ? JQ_LINE_JOB_QUEUE_HEADER
                            : JQ_LINE_OTHER_HEADER;
            return;
        }
    }

    const size_t keyBegin = i;
    i = scan_to(p, i, size, true);
    if (i == size || p[i] != '=') {
        out->kind = JQ_LINE_NO_EQUALS;
        return;
    }
    const size_t keyEnd = trim_back(p, keyBegin, i);
    ++i;
    while (i < size && byte_class(p[i]) == kBlankByte) ++i;
    const size_t valueBegin = i;
    const size_t valueEnd = trim_back(p, valueBegin, scan_to(p, i, size, false));

    out->kind = JQ_LINE_ASSIGNMENT;
    out->key = std::string_view(p + keyBegin, keyEnd - keyBegin);
    out->valueBegin = valueBegin;
    out->valueEnd = valueEnd;
    std::string_view value(p + valueBegin, valueEnd - valueBegin);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    out->value = value;
    out->field = JobQueue_find_key(out->key);
}

bool JobQueue_is_key_field(int field)
{
    return field == JQ_FIELD_NAME || field == JQ_FIELD_SYSTEM_CREATION_CLASS_NAME ||
           field == JQ_FIELD_CREATION_CLASS_NAME;
}

int JobQueue_line_kind(char *line)
{
    JobQueueLine parsed;
    JobQueue_parse_line(line != nullptr ? std::string_view(line) : std::string_view(), &parsed);
    return parsed.kind == JQ_LINE_JOB_QUEUE_HEADER || parsed.kind == JQ_LINE_OTHER_HEADER
               ? parsed.kind
               : JQ_LINE_OTHER;
}

bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName)
{
    return strcmp(entry->Name, name) == 0 &&
           strcmp(entry->SystemCreationClassName, systemCreationClassName) == 0 &&
           strcmp(entry->CreationClassName, creationClassName) == 0 &&
           strcmp(entry->SystemName, systemName) == 0;
}

const char *JobQueue_config_path()
{
    return JOBQUEUE_CONFIG_PATH;
}

// ---- Record list --------------------------------------------------------

int AppendJobQueue_list(JobQueueNode **list, JobQueueNode **added)
{
    char systemName[sizeof JobQueueEntry::SystemName];
    JobQueue_system_name(systemName);
    return append_entry(list, systemName, added);
}

JobQueueEntry *free_JobQueue_data(JobQueueEntry *entry)
{
    if (entry != nullptr) {
        free(entry->OperationalStatus);
        free(entry);
    }
    return nullptr;
}

JobQueueNode *free_JobQueue_list(JobQueueNode *list)
{
    while (list != nullptr) {
        JobQueueNode *next = list->next;
        free_JobQueue_data(list->entry);
        free(list);
        list = next;
    }
    return nullptr;
}

JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry)
{
    auto *copy = static_cast<JobQueueEntry *>(calloc(1, sizeof(JobQueueEntry)));
    if (copy == nullptr) return nullptr;
    store_text(copy->SystemCreationClassName, sizeof copy->SystemCreationClassName,
               entry->SystemCreationClassName);
    store_text(copy->CreationClassName, sizeof copy->CreationClassName, entry->CreationClassName);
    store_text(copy->SystemName, sizeof copy->SystemName, entry->SystemName);
    store_text(copy->Name, sizeof copy->Name, entry->Name);
    store_text(copy->ElementName, sizeof copy->ElementName, entry->ElementName);
    store_text(copy->QueueStatusInfo, sizeof copy->QueueStatusInfo, entry->QueueStatusInfo);
    copy->EnabledState = entry->EnabledState;
    copy->RequestedState = entry->RequestedState;
    copy->HealthState = entry->HealthState;
    copy->MaxJobsOnQueue = entry->MaxJobsOnQueue;
    copy->QueueStatus = entry->QueueStatus;
    if (entry->OperationalStatusCount > 0 && entry->OperationalStatus != nullptr) {
        copy->OperationalStatus =
            static_cast<int32_t *>(calloc(entry->OperationalStatusCount, sizeof(int32_t)));
        if (copy->OperationalStatus == nullptr) return free_JobQueue_data(copy);
        memcpy(copy->OperationalStatus, entry->OperationalStatus,
               entry->OperationalStatusCount * sizeof(int32_t));
        copy->OperationalStatusCount = entry->OperationalStatusCount;
    }
    return copy;
}

// ---- Reader -------------------------------------------------------------

namespace {

using jobqueue_io::UniqueFd;

// Lines of a file, each up to (not including) its line feed; a line that
// spans reads is gathered whole.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Byte offset in the file of the line next() returned last.
    size_t offset() const { return lineOffset_; }

    // 1 with *line, 0 at the end of the file, -1 on a read error.
    int next(std::string_view *line)
    {
        lineOffset_ = nextOffset_;
        if (carried_) {
            carry_.clear();
            carried_ = false;
        }
        for (;;) {
            if (begin_ < end_) {
                const char *start = buffer_.data() + begin_;
                const auto *feed = static_cast<const char *>(memchr(start, '\n', end_ - begin_));
                if (feed != nullptr) {
                    size_t length = static_cast<size_t>(feed - start);
                    begin_ += length + 1;
                    nextOffset_ = lineOffset_ + carry_.size() + length + 1;
                    if (carry_.empty()) {
                        *line = std::string_view(start, length);
                    } else {
                        carry_.append(start, length);
                        *line = carry_;
                        carried_ = true;
                    }
                    return 1;
                }
                carry_.append(start, end_ - begin_);
            }
            begin_ = end_ = 0;
            ssize_t got;
            do got = read(fd_, buffer_.data(), buffer_.size());
            while (got < 0 && errno == EINTR);
            if (got < 0) return -1;
            if (got == 0) {
                if (carry_.empty()) return 0;
                nextOffset_ = lineOffset_ + carry_.size();
                *line = carry_;
                carried_ = true;
                return 1;
            }
            end_ = static_cast<size_t>(got);
        }
    }

private:
    // On the stack: a large heap block at the start of every read would make
    // malloc consolidate all the small blocks the last request freed. 16 KiB
    // keeps the read calls few and the stack use modest for a broker thread.
    static constexpr size_t kChunk = 16 * 1024;
    int fd_;
    std::array<char, kChunk> buffer_;
    size_t begin_ = 0, end_ = 0;
    std::string carry_;
    bool carried_ = false;
    size_t lineOffset_ = 0, nextOffset_ = 0;
};

// Opens only a regular file: a FIFO would block, a device never end.
// Close-on-exec, so a program the device layer starts never inherits it.
int open_regular(const char *path, struct stat *info)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat &st = *info;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the job queue sections of a file into a sink:
//   void opened(int fd, const struct stat &info)   the file, as it is read
//   bool skips(std::string_view line)   a line the sink has no use for
//   int begin(const char *systemName, size_t offset)  a job queue header at
//                                       that byte offset; 0, or 1 to fail
//   int assign(int field, std::string_view value)   0, or 1 to fail
//   bool end()                          the section is over; true stops reading
// 0 when the file was read (or the sink stopped), 1 on failure.
template <typename Sink>
int read_sections(const char *path, Sink &sink)
{
    struct stat info;
    UniqueFd file(open_regular(path, &info));
    if (file.get() < 0) return 1;
    sink.opened(file.get(), info);
    LineReader reader(file.get());
    char systemName[sizeof JobQueueEntry::SystemName];
    bool haveSystemName = false;
    bool inQueue = false;
    std::string_view text;
    JobQueueLine line;
    int got;
    while ((got = reader.next(&text)) > 0) {
        if (sink.skips(text)) continue;
        JobQueue_parse_line(text, &line);
        if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
            if (inQueue && sink.end()) return 0;
            inQueue = line.kind == JQ_LINE_JOB_QUEUE_HEADER;
            if (!inQueue) continue;
            // The platform is asked once per read, not once per queue.
            if (!haveSystemName) {
                JobQueue_system_name(systemName);
                haveSystemName = true;
            }
            if (sink.begin(systemName, reader.offset()) != 0) return 1;
            continue;
        }
        if (!inQueue || line.kind != JQ_LINE_ASSIGNMENT || line.value.empty()) continue;
        if (sink.assign(line.field, line.value) != 0) return 1;
    }
    // A read error (or no memory for a line) is a failure, not a shorter file.
    if (got < 0) return 1;
    if (inQueue) sink.end();
    return 0;
}

// Whether a line can be a header or an assignment to one of the three keys
// the file gives: its first non-blank is '[' or the first letter of one of
// them (letter case ignored). Any other line can be passed over unparsed by a
// read that wants only the keys.
bool may_hold_key(std::string_view line)
{
    size_t i = line.find_first_not_of(" \t\v\f");
    if (i == line.npos) return false;
    const char folded = static_cast<char>(line[i] | 0x20);
    return line[i] == '[' || folded == 's' || folded == 'c' || folded == 'n';
}

// Untraced, the entries are filled without a trace check per assignment:
// the answer holds for the whole request anyway. Keys only (never traced),
// an entry gets its four keys and nothing else.
class ListSink {
public:
    ListSink(JobQueueNode **list, bool keysOnly)
        : tail_(list), traced_(jobqueue_trace::enabled()), keysOnly_(keysOnly && !traced_)
    {
    }
    void opened(int, const struct stat &) {}
    bool skips(std::string_view line) const { return keysOnly_ && !may_hold_key(line); }
    int begin(const char *systemName, size_t)
    {
        if ((traced_ ? append_entry : append_untraced)(tail_, systemName, &current_) != 0) return 1;
        tail_ = &current_->next;  // appending behind the last node keeps reading linear
        return 0;
    }
    int assign(int field, std::string_view value)
    {
        if (keysOnly_ && !JobQueue_is_key_field(field)) return 0;
        return traced_ ? JobQueue_fill_value(current_->entry, field, value)
                       : store_value(current_->entry, field, value);
    }
    bool end() { return false; }

private:
    JobQueueNode **tail_;
    const bool traced_;
    const bool keysOnly_;
    JobQueueNode *current_ = nullptr;
};

}  // namespace

int FillJobQueueValues(JobQueueNode *node, const char *key, const char *value)
{
    if (node == nullptr || node->entry == nullptr || key == nullptr || value == nullptr) {
        JQ_TRACE_ENTER("FillJobQueueValues");
        JQ_TRACE_LEAVE("FillJobQueueValues");
        return 0;
    }
    return JobQueue_fill_value(node->entry, JobQueue_find_key(key), value);
}

namespace {

int read_list(const char *path, JobQueueNode **list, bool keysOnly)
{
    *list = nullptr;
    ListSink sink(list, keysOnly);
    if (read_sections(path, sink) != 0) {
        *list = free_JobQueue_list(*list);
        return 1;
    }
    return 0;
}

}  // namespace

int read_job_queue_file(const char *path, JobQueueNode **list)
{
    return read_list(path, list, false);
}

int read_job_queue_keys(const char *path, JobQueueNode **list)
{
    return read_list(path, list, true);
}

int ProcessJobQueueIniFile(JobQueueNode **list)
{
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = read_job_queue_file(JobQueue_config_path(), list);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    return result;
}

int enum_all_JobQueue(JobQueueNode **list)
{
    JQ_TRACE_ENTER("enum_all_JobQueue");
    int result = ProcessJobQueueIniFile(list);
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    return result;
}

int enum_JobQueue_keys(JobQueueNode **list)
{
    // Traced as the reading through enum_all_JobQueue that it replaces.
    JQ_TRACE_ENTER("enum_all_JobQueue");
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = read_job_queue_keys(JobQueue_config_path(), list);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    return result;
}

// ---- Lookup -------------------------------------------------------------

namespace {

// Holds one section at a time and stops at the first with the four keys.
//
// Untraced, it reads only what can decide the match: headers and the lines
// whose key starts like one of the three keys the file gives (letter case
// ignored), into a record on the stack. The one section that matches is then
// read again from its header, whole, into the record the caller gets, as a
// traced lookup (which reads every section, so that its trace shows every
// assignment) fills it.
class LookupSink {
public:
    LookupSink(const char *name, const char *systemCreationClassName, const char *creationClassName,
               const char *systemName, bool keysOnly)
        : name_(name),
          sccn_(systemCreationClassName),
          ccn_(creationClassName),
          systemName_(systemName),
          keysOnly_(keysOnly)
    {
    }
    ~LookupSink() { free_JobQueue_list(node_); }
    LookupSink(const LookupSink &) = delete;
    LookupSink &operator=(const LookupSink &) = delete;

    void opened(int fd, const struct stat &info)
    {
        fd_ = fd;
        file_ = info;
    }
    bool skips(std::string_view line) const { return keysOnly_ && !may_hold_key(line); }
    int begin(const char *systemName, size_t offset)
    {
        anyQueue_ = true;
        offset_ = offset;
        if (keysOnly_) {
            keys_ = JobQueueEntry{};
            memcpy(keys_.SystemName, systemName, sizeof keys_.SystemName);
            return 0;
        }
        // The section before did not match: its record makes room for this one.
        node_ = free_JobQueue_list(node_);
        JobQueueNode *added = nullptr;
        return append_entry(&node_, systemName, &added);
    }
    int assign(int field, std::string_view value)
    {
        if (!keysOnly_) return JobQueue_fill_value(node_->entry, field, value);
        if (!JobQueue_is_key_field(field)) return 0;
        return JobQueue_fill_value(&keys_, field, value);
    }
    bool end()
    {
        if (!keysOnly_) {
            matched_ = JobQueue_has_keys(node_->entry, name_, sccn_, ccn_, systemName_);
            return matched_;
        }
        if (!JobQueue_has_keys(&keys_, name_, sccn_, ccn_, systemName_)) return false;
        if (read_matching_section() != 0) {
            failed_ = true;
            return true;
        }
        matched_ = JobQueue_has_keys(node_->entry, name_, sccn_, ccn_, systemName_);
        // Changed in place between the two reads: a full lookup decides.
        changed_ = !matched_;
        return true;
    }

    bool failed() const { return failed_; }
    bool changed() const { return changed_; }
    bool anyQueue() const { return anyQueue_; }
    void place(JobQueuePlace *place) const
    {
        *place = JobQueuePlace{matched_,      file_.st_dev,  file_.st_ino, file_.st_size,
                               file_.st_mtim, file_.st_ctim, offset_};
    }
    // The matching entry, handed to the caller; null when none matched.
    JobQueueEntry *take()
    {
        if (!matched_) return nullptr;
        JobQueueEntry *entry = node_->entry;
        node_->entry = nullptr;
        return entry;
    }

private:
    // The section at offset_, header to the next header, into node_; 0, or 1
    // on a read error or when memory runs out.
    int read_matching_section()
    {
        JobQueueNode *added = nullptr;
        if (append_entry(&node_, keys_.SystemName, &added) != 0) return 1;
        if (lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) return 1;
        LineReader reader(fd_);
        std::string_view text;
        JobQueueLine line;
        bool header = true;
        int got;
        while ((got = reader.next(&text)) > 0) {
            JobQueue_parse_line(text, &line);
            if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
                if (!header) break;
                header = false;
                continue;
            }
            if (line.kind != JQ_LINE_ASSIGNMENT || line.value.empty()) continue;
            if (JobQueue_fill_value(node_->entry, line.field, line.value) != 0) return 1;
        }
        return got < 0 ? 1 : 0;
    }

    const char *name_, *sccn_, *ccn_, *systemName_;
    const bool keysOnly_;
    JobQueueEntry keys_{};
    JobQueueNode *node_ = nullptr;
    bool anyQueue_ = false;
    bool matched_ = false;
    bool failed_ = false;
    bool changed_ = false;
    int fd_ = -1;
    struct stat file_ {};
    size_t offset_ = 0;
};

// What a lookup answers once its file has been read.
int take_found(LookupSink &sink, JobQueueEntry **found, JobQueuePlace *place)
{
    if (place != nullptr) sink.place(place);
    if (!sink.anyQueue()) return 0;  // no job queue at all: nothing found, no failure
    JobQueueEntry *entry = sink.take();
    if (entry == nullptr) return 1;
    *found = entry;
    return 0;
}

int find_job_queue(const char *path, const char *name, const char *systemCreationClassName,
                   const char *creationClassName, const char *systemName, JobQueueEntry **found,
                   JobQueuePlace *place)
{
    if (place != nullptr) place->known = false;
    if (name == nullptr || systemCreationClassName == nullptr || creationClassName == nullptr ||
        systemName == nullptr)
        return 1;
    LookupSink sink(name, systemCreationClassName, creationClassName, systemName,
                    !jobqueue_trace::enabled());
    if (read_sections(path, sink) != 0 || sink.failed()) return 1;
    if (sink.changed()) {
        LookupSink whole(name, systemCreationClassName, creationClassName, systemName, false);
        if (read_sections(path, whole) != 0) return 1;
        return take_found(whole, found, place);
    }
    return take_found(sink, found, place);
}

}  // namespace

int find_job_queue_in_file(const char *path, const char *name, const char *systemCreationClassName,
                           const char *creationClassName, const char *systemName,
                           JobQueueEntry **found, JobQueuePlace *place)
{
    return find_job_queue(path, name, systemCreationClassName, creationClassName, systemName, found,
                          place);
}

bool JobQueue_same_file(const JobQueuePlace &place, const struct stat &info)
{
    auto same_time = [](const struct timespec &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return place.known && place.device == info.st_dev && place.inode == info.st_ino &&
           place.size == info.st_size && same_time(place.modified, info.st_mtim) &&
           same_time(place.changed, info.st_ctim);
}

int get_JobQueue_data(const char *name, const char *systemCreationClassName,
                      const char *creationClassName, const char *systemName, JobQueueEntry **found)
{
    return get_JobQueue_data_placed(name, systemCreationClassName, creationClassName, systemName,
                                    found, nullptr);
}

int get_JobQueue_data_placed(const char *name, const char *systemCreationClassName,
                             const char *creationClassName, const char *systemName,
                             JobQueueEntry **found, JobQueuePlace *place)
{
    if (place != nullptr) place->known = false;
    JQ_TRACE_ENTER("get_JobQueue_data");
    if (name == nullptr || systemCreationClassName == nullptr || creationClassName == nullptr ||
        systemName == nullptr) {
        JQ_TRACE_LEAVE("get_JobQueue_data");
        return 1;
    }
    // Traced as the reading through enum_all_JobQueue that it replaces.
    JQ_TRACE_ENTER("enum_all_JobQueue");
    JQ_TRACE_ENTER("ProcessJobQueueIniFile");
    int result = find_job_queue(JobQueue_config_path(), name, systemCreationClassName,
                                creationClassName, systemName, found, place);
    JQ_TRACE_LEAVE("ProcessJobQueueIniFile");
    JQ_TRACE_LEAVE("enum_all_JobQueue");
    JQ_TRACE_LEAVE("get_JobQueue_data");
    return result;
}
