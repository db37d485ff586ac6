// The job queue records, their list, the configuration reader and the lookup.
//
// The configuration is read afresh for every request; nothing is cached.
// A line costs at most JQ_LINE_KEPT bytes, however long it is: the part past
// that is read over and dropped, never taken for a line of its own.

#include "JobQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "host_support.h"
#include "jobqueue_trace.h"

#ifndef JOBQUEUE_CONFIG_PATH
#error "JOBQUEUE_CONFIG_PATH must name the configuration file"
#endif

#ifdef JOBQUEUE_ALLOCATION_HOOK
// Test builds: asked before every allocation of the store (true fails it),
// and told of every block the store takes and gives back.
extern "C" bool jobqueue_allocation_fails();
extern "C" void jobqueue_allocation_counted(int change);
#endif

namespace {

// Every block the store owns comes from and goes back through these, so a
// test can fail any one allocation of a request and count what is left.
#ifdef JOBQUEUE_ALLOCATION_HOOK
void *counted(void *block)
{
    if (block != nullptr) jobqueue_allocation_counted(1);
    return block;
}
void *store_malloc(size_t size)
{
    return jobqueue_allocation_fails() ? nullptr : counted(malloc(size));
}
void *store_calloc(size_t count, size_t size)
{
    return jobqueue_allocation_fails() ? nullptr : counted(calloc(count, size));
}
void *store_realloc(void *block, size_t size)
{
    if (jobqueue_allocation_fails()) return nullptr;
    void *grown = realloc(block, size);
    return block == nullptr ? counted(grown) : grown;
}
void store_free(void *block)
{
    if (block != nullptr) jobqueue_allocation_counted(-1);
    free(block);
}
#else
void *store_malloc(size_t size)
{
    return malloc(size);
}
void *store_calloc(size_t count, size_t size)
{
    return calloc(count, size);
}
void *store_realloc(void *block, size_t size)
{
    return realloc(block, size);
}
void store_free(void *block)
{
    free(block);
}
#endif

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
// byte would make a client reject the whole response. Answers how many bytes
// of src the field stands for.
size_t store_text(char *field, size_t capacity, std::string_view src)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    const size_t limit = capacity - 1;
    size_t out = 0;
    size_t i = 0;
    const size_t n = src.size();
    while (i < n) {
        // ASCII eight bytes at a time.
        if (i + 8 <= n && out + 8 <= limit) {
            uint64_t word;
            memcpy(&word, src.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                memcpy(field + out, &word, sizeof word);
                out += 8;
                i += 8;
                continue;
            }
        }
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
    return i;
}

void store_text(char *field, size_t capacity, const char *src)
{
    store_text(field, capacity, std::string_view(src));
}

// The file's own bytes of a Name value, cut as the field cuts: valid UTF-8
// as published (before a character that does not fit whole), any other text
// at the field's capacity in bytes.
void keep_file_name(char (&kept)[sizeof JobQueueEntry::Name], std::string_view value)
{
    char published[sizeof JobQueueEntry::Name];
    const size_t used = store_text(published, sizeof published, value);
    const bool valid = value.compare(0, used, published) == 0;
    const size_t size = valid ? used : std::min(value.size(), sizeof kept - 1);
    memcpy(kept, value.data(), size);
    kept[size] = '\0';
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
        values = static_cast<int32_t *>(store_malloc(count * sizeof *values));
        if (values != nullptr)
            for (CMPIUint16 i = 0; i < count; ++i) values[i] = to_int32(texts[i] ? texts[i] : "");
    }
    for (CMPIUint16 i = 0; i < count; ++i) free(texts[i]);
    free(texts);
    if (count > 0 && values == nullptr) return 1;

    store_free(entry->OperationalStatus);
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
// `terminated`: a NUL follows the value, as GetArrayCount needs it.
int store_value(JobQueueEntry *entry, int field, std::string_view value, bool terminated)
{
    if (field < 0 || field >= JQ_FIELD_COUNT) return 0;
    const JobQueueKey &key = kKeys[field];
    switch (key.kind) {
    case JQ_VALUE_TEXT: store_text(text_field(entry, field), key.capacity, value); return 0;
    case JQ_VALUE_NUMBER: *number_field(entry, field) = to_int32(value); return 0;
    default: {
        if (terminated) return store_operational_status(entry, value.data());
        auto *text = static_cast<char *>(store_malloc(value.size() + 1));
        if (text == nullptr) return 1;
        memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
        int result = store_operational_status(entry, text);
        store_free(text);
        return result;
    }
    }
}

}  // namespace

namespace {

int fill_value(JobQueueEntry *entry, int field, std::string_view value, bool terminated)
{
    JQ_TRACE_ENTER("FillJobQueueValues");
    int result = entry != nullptr ? store_value(entry, field, value, terminated) : 0;
    JQ_TRACE_LEAVE("FillJobQueueValues");
    return result;
}

}  // namespace

int JobQueue_fill_value(JobQueueEntry *entry, int field, std::string_view value)
{
    return fill_value(entry, field, value, false);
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
    auto *node = static_cast<JobQueueNode *>(store_calloc(1, sizeof(JobQueueNode)));
    if (node == nullptr) {
        return 1;
    }
    node->entry = static_cast<JobQueueEntry *>(store_calloc(1, sizeof(JobQueueEntry)));
    if (node->entry == nullptr) {
        store_free(node);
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

// A word's bytes below 0x0E (NUL, CR, and the blanks tab, VT and FF among
// them) marked 0x80; as with marks_of, only the lowest mark is exact.
uint64_t controls_of(uint64_t word)
{
    return (word - kOnes * 0x0E) & ~word & kHighs;
}

// The first byte at or after i that ends the line, or with `equals` also
// the first '='; size when there is none. One test finds every byte that
// may end the line; a tab found with them is passed over.
size_t scan_to(const char *p, size_t i, size_t size, bool equals)
{
    while (i + 8 <= size) {
        const uint64_t word = load_word(p + i);
        uint64_t marks = controls_of(word);
        if (equals) marks |= marks_of(word, '=');
        if (marks == 0) {
            i += 8;
            continue;
        }
        const size_t at = i + first_mark(marks);
        const unsigned char kind = byte_class(p[at]);
        if (kind == kLineEnd || (equals && kind == kEquals)) return at;
        i = at + 1;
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

namespace {

// strlen(text) for a text that the device layer cut within [begin, end],
// where *end is a NUL, found eight bytes at a time; anywhere else, strlen.
size_t terminated_length(const char *text, const char *begin, const char *end)
{
    if (text < begin || text > end) return strlen(text);
    const char *q = text;
    for (; q + 8 <= end + 1; q += 8) {
        const uint64_t marks = marks_of(load_word(q), 0);
        if (marks != 0) return static_cast<size_t>(q - text) + first_mark(marks);
    }
    while (*q != '\0') ++q;
    return static_cast<size_t>(q - text);
}

// Parses the line p[0, size), which the parse may write into, p[size]
// included. Without
// `ranges`, an assignment's valueBegin and valueEnd are left 0: the reader
// has no use for them.
//
// The '=' and the line's end are found eight bytes at a time. What the key's
// trailing white space is, and what the value keeps, the device layer
// decides: the key and the value are cut out with NULs and handed to it.
void parse_in_place(char *p, size_t size, JobQueueLine *out, bool ranges = false)
{
    out->kind = JQ_LINE_COMMENT;
    out->key = out->value = std::string_view();
    out->valueBegin = out->valueEnd = 0;
    out->field = -1;
    out->unclosed = false;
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
            // The end of the file counts as a line end, as a line feed may
            // be added there; a NUL ends the name before the line end.
            out->unclosed = end == size || (p[end] != ']' && p[end] != '\0');
            return;
        }
    }

    const size_t keyBegin = i;
    i = scan_to(p, i, size, true);
    if (i == size || p[i] != '=') {
        out->kind = JQ_LINE_NO_EQUALS;
        return;
    }
    const size_t equals = i;
    const size_t lineEnd = scan_to(p, equals + 1, size, false);
    out->kind = JQ_LINE_ASSIGNMENT;
    if (ranges) {
        ++i;
        while (i < lineEnd && byte_class(p[i]) == kBlankByte) ++i;
        out->valueBegin = i;
        out->valueEnd = trim_back(p, i, lineEnd);
    }

    p[equals] = '\0';
    p[lineEnd] = '\0';
    const char *key = RexSkipTrailingWhiteSpaces(p + keyBegin);
    const char *value = ExtractValue(RexSkipWhiteSpaces(p + equals + 1));
    if (key == nullptr || value == nullptr) return;  // the layer rejects the line
    out->key = std::string_view(key, terminated_length(key, p + keyBegin, p + equals));
    out->value = std::string_view(value, terminated_length(value, p + equals + 1, p + lineEnd));
    out->field = JobQueue_find_key(out->key);
}

}  // namespace

void JobQueue_parse_line(std::string_view line, JobQueueLine *out)
{
    size_t size = std::min(line.find('\n'), line.size());
    size = std::min(size, JQ_LINE_KEPT);
    out->scratch.assign(line.data(), size);
    out->scratch.push_back('\0');
    parse_in_place(out->scratch.data(), size, out, true);
}

bool JobQueue_opens_queue(const JobQueueLine &line, bool inOtherSection)
{
    return line.kind == JQ_LINE_JOB_QUEUE_HEADER && !(line.unclosed && inOtherSection);
}

bool JobQueue_is_key_field(int field)
{
    return field == JQ_FIELD_NAME || field == JQ_FIELD_SYSTEM_CREATION_CLASS_NAME ||
           field == JQ_FIELD_CREATION_CLASS_NAME;
}

std::string JobQueue_published_text(std::string_view text)
{
    // Uncut: a key longer than its field matches nothing, as before. Each
    // byte gives at most the three of a U+FFFD.
    std::string published(3 * text.size() + 1, '\0');
    store_text(published.data(), published.size(), text);
    published.resize(strlen(published.c_str()));
    return published;
}

JobQueuePublishedKeys::JobQueuePublishedKeys(const char *const keys[JQ_KEY_COUNT])
{
    for (int i = 0; i < JQ_KEY_COUNT; ++i) {
        keys_[i] = keys[i];
        if (keys[i] == nullptr) continue;
        const std::string_view key(keys[i]);
        if (std::all_of(key.begin(), key.end(), [](char c) { return (c & 0x80) == 0; }))
            continue;  // ASCII is published as it stands
        texts_[i] = JobQueue_published_text(key);
        if (texts_[i] != key) keys_[i] = texts_[i].c_str();
    }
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
        store_free(entry->OperationalStatus);
        store_free(entry);
    }
    return nullptr;
}

JobQueueNode *free_JobQueue_list(JobQueueNode *list)
{
    while (list != nullptr) {
        JobQueueNode *next = list->next;
        free_JobQueue_data(list->entry);
        store_free(list);
        list = next;
    }
    return nullptr;
}

JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry)
{
    auto *copy = static_cast<JobQueueEntry *>(store_calloc(1, sizeof(JobQueueEntry)));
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
            static_cast<int32_t *>(store_malloc(entry->OperationalStatusCount * sizeof(int32_t)));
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

// Lines of a file, each up to (not including) its line feed, in memory the
// caller may write into, the byte after the line included. A line that
// spans reads is gathered, up to its first JQ_LINE_KEPT bytes; the rest of
// a longer line is read over and dropped.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { store_free(carry_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Byte offset in the file of the line next() returned last.
    size_t offset() const { return lineOffset_; }

    // 1 with the line, 0 at the end of the file, -1 on a read error or when
    // memory for a line runs out.
    int next(char **line, size_t *size)
    {
        lineOffset_ = nextOffset_;
        carrySize_ = 0;
        size_t length = 0;  // of the line so far, dropped bytes included
        for (;;) {
            if (begin_ < end_) {
                char *start = buffer_.data() + begin_;
                const size_t available = end_ - begin_;
                auto *feed = static_cast<char *>(memchr(start, '\n', available));
                const size_t piece =
                    feed != nullptr ? static_cast<size_t>(feed - start) : available;
                if (feed != nullptr && length == 0) {
                    // Whole in the buffer: its line feed becomes its terminator.
                    begin_ += piece + 1;
                    nextOffset_ = lineOffset_ + piece + 1;
                    *line = start;
                    *size = piece;
                    return 1;
                }
                if (!keep(start, piece)) {
                    errno = ENOMEM;
                    return -1;
                }
                length += piece;
                if (feed != nullptr) {
                    begin_ += piece + 1;
                    nextOffset_ = lineOffset_ + length + 1;
                    return gathered(line, size);
                }
            }
            begin_ = end_ = 0;
            ssize_t got;
            do got = read(fd_, buffer_.data(), buffer_.size());
            while (got < 0 && errno == EINTR);
            if (got < 0) return -1;
            if (got == 0) {
                if (length == 0) return 0;
                nextOffset_ = lineOffset_ + length;
                return gathered(line, size);
            }
            end_ = static_cast<size_t>(got);
        }
    }

private:
    // Appends what fits of a piece of the line to the carry; false when
    // memory runs out.
    bool keep(const char *piece, size_t size)
    {
        size = std::min(size, JQ_LINE_KEPT - carrySize_);
        if (size == 0) return true;
        const size_t needed = carrySize_ + size + 1;
        if (needed > carryCapacity_) {
            size_t capacity = std::max({needed, 2 * carryCapacity_, size_t{256}});
            capacity = std::min(capacity, JQ_LINE_KEPT + 1);
            auto *grown = static_cast<char *>(store_realloc(carry_, capacity));
            if (grown == nullptr) return false;
            carry_ = grown;
            carryCapacity_ = capacity;
        }
        memcpy(carry_ + carrySize_, piece, size);
        carrySize_ += size;
        return true;
    }

    // The gathered line; the carry exists, as the line had bytes.
    int gathered(char **line, size_t *size)
    {
        *line = carry_;
        *size = carrySize_;
        return 1;
    }

    // On the stack: a large heap block at the start of every read would make
    // malloc consolidate all the small blocks the last request freed. 16 KiB
    // keeps the read calls few and the stack use modest for a broker thread.
    static constexpr size_t kChunk = 16 * 1024;
    int fd_;
    std::array<char, kChunk> buffer_;
    size_t begin_ = 0, end_ = 0;
    char *carry_ = nullptr;  // a line that spans reads: its kept part and a terminator
    size_t carrySize_ = 0, carryCapacity_ = 0;
    size_t lineOffset_ = 0, nextOffset_ = 0;
};

// strerror_r in either of its two forms: GNU's answers the text, XSI's 0
// with the text in the buffer. strerror itself may share one buffer between
// the broker's threads.
[[maybe_unused]] const char *error_text(const char *text, const char *)
{
    return text;
}
[[maybe_unused]] const char *error_text(int result, const char *buffer)
{
    return result == 0 ? buffer : "unknown error";
}

// Why a read failed, for the trace: the operation's own message says only
// that it failed. A cause of 0 is a path that names no regular file.
struct ReadFailure {
    char buffer[128];
    const char *text(int cause)
    {
        if (cause == 0) return "not a regular file";
        return error_text(strerror_r(cause, buffer, sizeof buffer), buffer);
    }
};

#define JQ_TRACE_UNREADABLE(path, cause)                                        \
    do {                                                                        \
        const int jq_cause_ = (cause);                                          \
        ReadFailure jq_failure_;                                                \
        JQ_TRACE_NOTE("Cannot read %s: %s", path, jq_failure_.text(jq_cause_)); \
    } while (0)

// Opens only a regular file: a FIFO would block, a device never end.
// Close-on-exec, so a program the device layer starts never inherits it.
// -1 with *cause the errno, or 0 when the path names another kind of file.
int open_regular(const char *path, struct stat *info, int *cause)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *cause = errno;
        return -1;
    }
    struct stat &st = *info;
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        *cause = statted ? 0 : errno;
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
//   int assign(int field, std::string_view value)   a value followed by a
//                                       NUL; 0, or 1 to fail
//   bool end()                          the section is over; true stops reading
// 0 when the file was read (or the sink stopped), 1 on failure.
template <typename Sink>
int read_sections(const char *path, Sink &sink)
{
    struct stat info;
    int cause = 0;
    UniqueFd file(open_regular(path, &info, &cause));
    if (file.get() < 0) {
        JQ_TRACE_UNREADABLE(path, cause);
        return 1;
    }
    sink.opened(file.get(), info);
    LineReader reader(file.get());
    char systemName[sizeof JobQueueEntry::SystemName];
    bool haveSystemName = false;
    bool inQueue = false;
    bool inOtherSection = false;
    char *text;
    size_t size;
    JobQueueLine line;
    int got;
    while ((got = reader.next(&text, &size)) > 0) {
        if (sink.skips(std::string_view(text, size))) continue;
        parse_in_place(text, size, &line);
        if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
            if (inQueue && sink.end()) return 0;
            inQueue = JobQueue_opens_queue(line, inOtherSection);
            inOtherSection = !inQueue;
            if (!inQueue) continue;
            // The platform is asked once per read, not once per queue.
            if (!haveSystemName) {
                JobQueue_system_name(systemName);
                haveSystemName = true;
            }
            if (sink.begin(systemName, reader.offset()) != 0) {
                JQ_TRACE_UNREADABLE(path, ENOMEM);
                return 1;
            }
            continue;
        }
        if (!inQueue || line.kind != JQ_LINE_ASSIGNMENT || line.value.empty()) continue;
        if (sink.assign(line.field, line.value) != 0) {
            JQ_TRACE_UNREADABLE(path, ENOMEM);
            return 1;
        }
    }
    // A read error (or no memory for a line) is a failure, not a shorter file.
    if (got < 0) {
        JQ_TRACE_UNREADABLE(path, errno);
        return 1;
    }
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
        return traced_ ? fill_value(current_->entry, field, value, true)
                       : store_value(current_->entry, field, value, true);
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
    return fill_value(node->entry, JobQueue_find_key(key), value, true);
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
// read again from its header, whole, into the record the caller gets.
//
// Traced, it reads every section as an enumeration does, so that its trace
// shows every queue's appending and assignments: the first match is kept,
// and each later section is read into a record of its own and dropped.
class LookupSink {
public:
    LookupSink(const char *name, const char *systemCreationClassName, const char *creationClassName,
               const char *systemName, bool keysOnly, bool readsAll)
        : name_(name),
          sccn_(systemCreationClassName),
          ccn_(creationClassName),
          systemName_(systemName),
          keysOnly_(keysOnly),
          readsAll_(readsAll && !keysOnly)
    {
    }
    ~LookupSink()
    {
        free_JobQueue_list(node_);
        free_JobQueue_list(later_);
    }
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
        JobQueueNode *added = nullptr;
        if (matched_) {
            // Read past the match only for the trace: into a record of its own.
            later_ = free_JobQueue_list(later_);
            return append_entry(&later_, systemName, &added);
        }
        offset_ = offset;
        fileName_[0] = '\0';
        if (keysOnly_) {
            keys_ = JobQueueEntry{};
            memcpy(keys_.SystemName, systemName, sizeof keys_.SystemName);
            return 0;
        }
        // The section before did not match: its record makes room for this one.
        node_ = free_JobQueue_list(node_);
        return append_entry(&node_, systemName, &added);
    }
    int assign(int field, std::string_view value)
    {
        if (matched_) return fill_value(later_->entry, field, value, true);
        if (field == JQ_FIELD_NAME) keep_file_name(fileName_, value);
        if (!keysOnly_) return fill_value(node_->entry, field, value, true);
        if (!JobQueue_is_key_field(field)) return 0;
        return store_value(&keys_, field, value, true);
    }
    bool end()
    {
        if (matched_) return false;  // reading on for the trace
        if (!keysOnly_) {
            matched_ = JobQueue_has_keys(node_->entry, name_, sccn_, ccn_, systemName_);
            return matched_ && !readsAll_;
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
                               file_.st_mtim, file_.st_ctim, offset_,      {}};
        if (matched_) memcpy(place->name, fileName_, sizeof place->name);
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
        char *text;
        size_t size;
        JobQueueLine line;
        bool header = true;
        int got;
        while ((got = reader.next(&text, &size)) > 0) {
            parse_in_place(text, size, &line);
            if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
                if (!header) break;
                header = false;
                continue;
            }
            if (line.kind != JQ_LINE_ASSIGNMENT || line.value.empty()) continue;
            if (line.field == JQ_FIELD_NAME) keep_file_name(fileName_, line.value);
            if (fill_value(node_->entry, line.field, line.value, true) != 0) return 1;
        }
        return got < 0 ? 1 : 0;
    }

    const char *name_, *sccn_, *ccn_, *systemName_;
    const bool keysOnly_;
    const bool readsAll_;
    JobQueueEntry keys_{};
    JobQueueNode *node_ = nullptr;
    JobQueueNode *later_ = nullptr;
    bool anyQueue_ = false;
    bool matched_ = false;
    bool failed_ = false;
    bool changed_ = false;
    int fd_ = -1;
    struct stat file_ {};
    size_t offset_ = 0;
    char fileName_[sizeof JobQueueEntry::Name] = "";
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
    std::optional<JobQueuePublishedKeys> published;
    try {
        const char *const given[JQ_KEY_COUNT] = {name, systemCreationClassName, creationClassName,
                                                 systemName};
        published.emplace(given);
    } catch (...) {  // no memory for a repaired key
        return 1;
    }
    const char *const *keys = published->keys();
    name = keys[0];
    systemCreationClassName = keys[1];
    creationClassName = keys[2];
    systemName = keys[3];
    const bool traced = jobqueue_trace::enabled();
    LookupSink sink(name, systemCreationClassName, creationClassName, systemName, !traced, traced);
    // Only an untraced lookup reads its match a second time, so a failure
    // there has no trace line to write.
    if (read_sections(path, sink) != 0 || sink.failed()) return 1;
    if (sink.changed()) {
        LookupSink whole(name, systemCreationClassName, creationClassName, systemName, false,
                         false);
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
