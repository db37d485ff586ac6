// jobqueue-config: checks the job queue configuration the way the provider
// reads it, shows what the provider publishes, and changes a queue's values
// under the provider's own lock with its own in-place edit.
//
// Built on the provider's store and device layer, so the published view, the
// system name and the written file are exactly the provider's.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JobQueue.h"
#include "config_editor.h"
#include "config_lock.h"
#include "path_rule.h"
#include "rename_rule.h"
#include "file_io.h"
#include "host_support.h"

namespace {

constexpr int kClean = 0;
constexpr int kWarnings = 1;  // check: warnings; get/set: unknown queue or key, refused change
constexpr int kRefused = 1;
constexpr int kUsage = 2;       // also: the file cannot be read
constexpr int kNotWritten = 3;  // set: lock not had or file not replaceable; unchanged
// The most OperationalStatus values a queue holds, as its count can tell.
constexpr size_t kMostListValues =
    std::numeric_limits<decltype(JobQueueEntry::OperationalStatusCount)>::max();

const char kProgram[] = "jobqueue-config";

const char kUsageText[] =
    "usage: jobqueue-config check [--quiet] [--file FILE | FILE]\n"
    "       jobqueue-config get [--file FILE] [SELECT] [--quiet] QUEUE [KEY]\n"
    "       jobqueue-config set [--file FILE] [SELECT] [--quiet] QUEUE KEY=VALUE...\n"
    "\n"
    "Checks and edits the job queue configuration the way the provider reads it.\n"
    "FILE defaults to the provider's configuration, " JOBQUEUE_CONFIG_PATH
    ".\n"
    "\n"
    "  check   prints the queues the provider publishes and, on standard error,\n"
    "          a warning (FILE:LINE: warning: ...) for every line it ignores or\n"
    "          alters, and when a state change would be refused for the path\n"
    "          (FILE: warning: ...). Exit status 0: clean, 1: warnings, 2: the\n"
    "          file cannot be read or is not a regular file.\n"
    "  get     prints the published properties of the queue named QUEUE as\n"
    "          KEY=VALUE lines, or the value of KEY alone. Exit status 1 when the\n"
    "          queue or the key is unknown, 2 when the file cannot be read.\n"
    "  set     changes properties of the queue named QUEUE under the lock the\n"
    "          provider takes, rewriting only those lines of its section (a key\n"
    "          without a line gets one). OperationalStatus takes a list: 2,3 or\n"
    "          {2, 3}. Refused (exit status 1, file unchanged): an unknown queue\n"
    "          or key, a value the provider would read differently, a change of\n"
    "          Name, SystemCreationClassName or CreationClassName, SystemName.\n"
    "          Exit status 2: usage, file unreadable; 3: the lock was not had or\n"
    "          the file cannot be replaced (unchanged; the message says why: a\n"
    "          directory or link another account can change, a second hard link,\n"
    "          an immutable or append-only file or directory, a file mounted over\n"
    "          the path, a read-only file system, no space, ...). Run by the\n"
    "          handler of a state change, it writes under that change's lock.\n"
    "\n"
    "  QUEUE   a queue's Name. When several sections share it, the first one is\n"
    "          taken, and a note names the options that can choose another.\n"
    "  SELECT  narrows the choice to the queues with these values:\n"
    "          --system-creation-class VALUE, --creation-class VALUE\n"
    "  --file FILE  the file to check, show or change\n"
    "  -q, --quiet  check prints nothing; get and set print no note\n"
    "  -h, --help   shows this text\n"
    "  --version    shows the version\n";

// ---- The reader's rules ----------------------------------------------------

enum class Type { Text, Uint16, Uint32, Uint16List };

struct KeyInfo {
    const char *name;
    int field;  // JQ_FIELD_*
    Type type;
    size_t capacity;  // of a text field, terminating zero included
    bool isKey;
};

// The reader's own key table, with the type each property is published as.
std::array<KeyInfo, JQ_FIELD_COUNT> reader_keys()
{
    std::array<KeyInfo, JQ_FIELD_COUNT> keys{};
    for (int field = 0; field < JQ_FIELD_COUNT; ++field) {
        const JobQueueKey &key = *JobQueue_key(field);
        Type type = key.kind == JQ_VALUE_TEXT             ? Type::Text
                    : key.kind == JQ_VALUE_LIST           ? Type::Uint16List
                    : field == JQ_FIELD_MAX_JOBS_ON_QUEUE ? Type::Uint32
                                                          : Type::Uint16;
        // The table's names are literals, so their views are terminated.
        keys[field] = {key.name.data(), field, type, key.capacity, JobQueue_is_key_field(field)};
    }
    return keys;
}

// Indexed by JQ_FIELD_*, as the reader's own table.
const std::array<KeyInfo, JQ_FIELD_COUNT> kKeys = reader_keys();

// The key the reader takes `key` for, or null.
const KeyInfo *find_key(std::string_view key)
{
    int field = JobQueue_find_key(key);
    return field < 0 ? nullptr : &kKeys[field];
}

// The text of one of the three keys the file gives.
const char *field_of(const JobQueueEntry &e, const KeyInfo &info)
{
    switch (info.field) {
    case JQ_FIELD_NAME: return e.Name;
    case JQ_FIELD_SYSTEM_CREATION_CLASS_NAME: return e.SystemCreationClassName;
    default: return e.CreationClassName;
    }
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Edit distance, for telling a misspelt name from an unrelated one.
size_t distance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool looks_like(std::string_view written, std::string_view meant)
{
    if (written.size() > 2 * meant.size()) return false;
    std::string squeezed;
    for (char c : lower(written))
        if (c != '_' && c != ' ' && c != '\t') squeezed += c;
    std::string meantSqueezed;
    for (char c : lower(meant))
        if (c != '_') meantSqueezed += c;
    return squeezed == meantSqueezed || distance(lower(written), lower(meant)) <= 2 ||
           distance(squeezed, meantSqueezed) <= 2;
}

// The bytes copy_text keeps of a text in a field of `capacity` bytes: it cuts
// on a character boundary.
size_t kept_length(std::string_view text, size_t capacity)
{
    if (text.size() < capacity) return text.size();
    size_t length = capacity - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// Offset of the first byte that does not begin a valid UTF-8 character, or npos.
size_t invalid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4, code = c & 0x07;
        } else {
            return i;
        }
        if (i + n > text.size()) return i;
        for (size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return i;
            code = (code << 6) | (d & 0x3F);
        }
        bool overlong =
            (n == 2 && code < 0x80) || (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += n;
    }
    return std::string_view::npos;
}

// A number as the reader converts it: strtol-like, base 10, clamped to 32 bits.
struct Number {
    int32_t value = 0;
    bool digits = false;   // false: no number at all, read as 0
    bool clamped = false;  // beyond the 32-bit range
    std::string trailing;  // what follows the digits, ignored
};

Number read_number(std::string_view text)
{
    Number number;
    // Most values are a few plain digits, which strtoll reads as they stand.
    if (!text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        number.digits = true;
        for (char c : text) number.value = number.value * 10 + (c - '0');
        return number;
    }
    const std::string copy(text);  // strtoll needs the terminating NUL
    const char *start = copy.c_str();
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(start, &end, 10);
    bool overflow = errno == ERANGE;
    if (end == start) return number;
    number.digits = true;
    number.trailing = end;
    number.clamped = overflow || value > INT32_MAX || value < INT32_MIN;
    number.value = value > INT32_MAX   ? INT32_MAX
                   : value < INT32_MIN ? INT32_MIN
                                       : static_cast<int32_t>(value);
    return number;
}

// The list elements the reader takes from a value, through the device's
// splitter, which allocates them.
class ListElements {
public:
    explicit ListElements(const std::string &value)
    {
        GetArrayCount(value.c_str(), &texts_, &count_);
    }
    ListElements(const ListElements &) = delete;
    ListElements &operator=(const ListElements &) = delete;
    ~ListElements()
    {
        for (size_t i = 0; texts_ != nullptr && i < count_; ++i) free(texts_[i]);
        free(texts_);
    }
    size_t size() const { return texts_ != nullptr ? count_ : 0; }
    std::string_view operator[](size_t i) const { return texts_[i] ? texts_[i] : ""; }

private:
    char **texts_ = nullptr;
    CMPIUint16 count_ = 0;
};

// ---- Reading the file ------------------------------------------------------

// The file opened for reading when it is a readable regular file; false with
// the reason otherwise. Non-blocking, so a FIFO at the path cannot hold the
// tool up before it is told apart.
bool open_regular_file(const std::string &path, jobqueue_io::UniqueFd *fd, std::string *error)
{
    fd->reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (fd->get() < 0 || fstat(fd->get(), &info) != 0) {
        *error = strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    return true;
}

// Whether the reader can read the file at all, and why not.
bool readable(const std::string &path, std::string *error)
{
    jobqueue_io::UniqueFd fd;
    return open_regular_file(path, &fd, error);
}

// Hands each line of an open file, without its line feed, to `each`, in a
// buffer of fixed size (a line longer than it is put together in a string of
// its own); false with the reason on a read error.
template <typename Each>
bool for_each_line(int fd, Each each, std::string *error)
{
    std::vector<char> buffer(64 * 1024);
    std::string carried;  // the start of a line that continues in the next block
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = strerror(errno);
            return false;
        }
        if (got == 0) break;
        std::string_view block(buffer.data(), static_cast<size_t>(got));
        for (size_t end; (end = block.find('\n')) != block.npos; block.remove_prefix(end + 1)) {
            if (carried.empty()) {
                each(block.substr(0, end));
            } else {
                carried.append(block.substr(0, end));
                each(std::string_view(carried));
                carried.clear();
            }
        }
        carried.append(block);
    }
    if (!carried.empty()) each(std::string_view(carried));
    return true;
}

struct QueueList {
    JobQueueNode *head = nullptr;
    QueueList() = default;
    QueueList(const QueueList &) = delete;
    QueueList &operator=(const QueueList &) = delete;
    ~QueueList() { free_JobQueue_list(head); }
};

// ---- check -------------------------------------------------------------------

struct Warning {
    size_t line;
    std::string text;
};

void append_quoted(std::string &out, std::string_view text)
{
    out += '"';
    auto plain = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c != '"' && c != '\\' && u >= 0x20 && u != 0x7F;
    };
    if (std::all_of(text.begin(), text.end(), plain)) {
        out.append(text) += '"';
        return;
    }
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string quoted(std::string_view text)
{
    std::string result;
    append_quoted(result, text);
    return result;
}

std::string list_text(const JobQueueEntry &e, const char *separator)
{
    std::string text;
    for (uint16_t i = 0; i < e.OperationalStatusCount; ++i)
        text +=
            (i ? separator : "") + std::to_string(static_cast<uint16_t>(e.OperationalStatus[i]));
    return text;
}

// The published properties in the order of the key list, then the others.
std::vector<std::pair<std::string, std::string>> published(const JobQueueEntry &e)
{
    auto u16 = [](int32_t v) { return std::to_string(static_cast<uint16_t>(v)); };
    return {
        {"Name", e.Name},
        {"SystemCreationClassName", e.SystemCreationClassName},
        {"CreationClassName", e.CreationClassName},
        {"SystemName", e.SystemName},
        {"ElementName", e.ElementName},
        {"QueueStatusInfo", e.QueueStatusInfo},
        {"EnabledState", u16(e.EnabledState)},
        {"RequestedState", u16(e.RequestedState)},
        {"HealthState", u16(e.HealthState)},
        {"MaxJobsOnQueue", std::to_string(static_cast<uint32_t>(e.MaxJobsOnQueue))},
        {"QueueStatus", u16(e.QueueStatus)},
        {"OperationalStatus", list_text(e, ",")},
    };
}

// One published property of a record, by its key's field, as check prints it
// (a list with "," between its values).
std::string published_value(const JobQueueEntry &e, const KeyInfo &info)
{
    for (const auto &[name, value] : published(e))
        if (name == info.name) return value;
    return "";
}

// A short piece of a long text for a message: its end, or with `head` its start.
std::string tail(std::string_view text, bool head = false)
{
    constexpr size_t kShown = 16;
    if (text.size() <= kShown) return std::string(text);
    if (head) {
        size_t to = kShown;
        while (to > 0 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
        return std::string(text.substr(0, to)) + "...";
    }
    size_t from = text.size() - kShown;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "..." + std::string(text.substr(from));
}

uint64_t hash_of_keys(const JobQueueEntry &e)
{
    uint64_t hash = 0;
    for (const char *key : {e.Name, e.SystemCreationClassName, e.CreationClassName, e.SystemName})
        hash = hash * 1000003u ^ std::hash<std::string_view>()(key);
    return hash;
}

bool same_keys(const JobQueueEntry &a, const JobQueueEntry &b)
{
    return JobQueue_has_keys(&a, b.Name, b.SystemCreationClassName, b.CreationClassName,
                             b.SystemName);
}

// Reads the lines as the reader does and warns about each one it ignores or
// alters, keeping of each job queue section what its lines give each field.
// The reader's records are compared with that once the lines are read, so
// the reader can read the same file meanwhile. One pass, and a section's
// reading is a fixed size beside the texts it keeps: the work grows with the
// file.
class Checker {
public:
    void line(std::string_view raw)
    {
        ++lineNumber_;
        // The reader stops at the first CR or LF, and a NUL ends its text.
        size_t cut = raw.size();
        if (const void *cr = memchr(raw.data(), '\r', cut))
            cut = static_cast<size_t>(static_cast<const char *>(cr) - raw.data());
        if (const void *nul = memchr(raw.data(), '\0', cut))
            cut = static_cast<size_t>(static_cast<const char *>(nul) - raw.data());
        std::string_view seen = raw.substr(0, cut);
        if (cut != raw.size()) {
            std::string_view rest = raw.substr(cut);
            if (raw[cut] == '\0')
                warn("NUL byte at column " + std::to_string(cut + 1) +
                     ": the provider ignores the rest of the line");
            else if (rest.find_first_not_of('\r') != rest.npos)
                warn("carriage return at column " + std::to_string(cut + 1) +
                     ": the provider ignores the rest of the line");
        }
        // The reader's own parse of the line. What ends what the reader
        // sees, a NUL or a line end, decides on a header without its bracket.
        // Both buffers are kept from line to line, so a line costs no allocation.
        lineEnded_.assign(seen) += cut != raw.size() && raw[cut] == '\0' ? '\0' : '\n';
        JobQueue_parse_line(lineEnded_, &parsed_);
        const JobQueueLine &parsed = parsed_;
        switch (parsed.kind) {
        case JQ_LINE_COMMENT: return;
        case JQ_LINE_JOB_QUEUE_HEADER:
        case JQ_LINE_OTHER_HEADER: {
            // The name runs to the first ']' or the end; the rest is ignored.
            size_t close =
                static_cast<size_t>(parsed.key.data() - parsed.scratch.data()) + parsed.key.size();
            const bool closed = close < seen.size() && seen[close] == ']';
            std::string_view after = closed ? seen.substr(close + 1) : "";
            const bool opens = JobQueue_opens_queue(parsed, seenHeader_ && !inJobQueue_);
            if (!closed) unclosedHeader(parsed, opens);
            if (opens) return header(after);
            if (parsed.kind == JQ_LINE_JOB_QUEUE_HEADER) {
                // A section of another name, as warned about just above.
                inJobQueue_ = false;
                seenHeader_ = true;
                return;
            }
            return otherHeader(parsed.key);
        }
        default: return candidate(parsed);
        }
    }

    // Compares the reader's records, one per job queue section, with what
    // the lines gave; false when there is not one record per section (the
    // file changed in between).
    bool finish(const JobQueueNode *records)
    {
        inJobQueue_ = false;
        std::vector<const JobQueueEntry *> entries;
        entries.reserve(sections_.size());
        for (const Section &section : sections_) {
            if (records == nullptr) return false;
            entries.push_back(records->entry);
            compare(*records->entry, section);
            records = records->next;
        }
        if (records != nullptr) return false;
        repeatedKeys(entries);
        return true;
    }

    std::vector<Warning> &warnings() { return warnings_; }
    // The header line of the job queue section of the record with this index.
    size_t headerLine(size_t section) const { return sections_[section].header; }

private:
    // What the lines of a job queue section give one field: the last
    // assignment that counts.
    struct Given {
        size_t line = 0;     // 0: not given
        int32_t number = 0;  // numbers
        uint32_t count = 0;  // text: bytes; list: values
        size_t at = 0;       // text: offset in texts_; list: offset in lists_
    };
    struct Section {
        size_t header = 0;  // its line
        std::array<Given, JQ_FIELD_COUNT> given;
    };

    void warn(std::string text) { warnings_.push_back({lineNumber_, std::move(text)}); }
    void warnAt(size_t line, std::string text) { warnings_.push_back({line, std::move(text)}); }

    // A text as the store keeps it: terminated, in texts_.
    const char *text_of(const Given &given) const
    {
        return given.line != 0 ? texts_.c_str() + given.at : "";
    }

    // The queue-level findings of a section, on its header line, and its
    // record against what its lines gave.
    void compare(const JobQueueEntry &e, const Section &section)
    {
        std::string missing;
        for (int field :
             {JQ_FIELD_NAME, JQ_FIELD_SYSTEM_CREATION_CLASS_NAME, JQ_FIELD_CREATION_CLASS_NAME}) {
            const KeyInfo &key = kKeys[field];
            if (*field_of(e, key) == '\0')
                missing += std::string(missing.empty() ? "" : ", ") + key.name;
        }
        if (!missing.empty())
            warnAt(section.header, "queue without " + missing + ": published with an empty key");
        crossCheck(e, section);
    }

    // Queues with the same four keys as an earlier one, found in a table of
    // the first queue of each set of keys, placed by the keys' hash (open
    // addressing, at most half full).
    void repeatedKeys(const std::vector<const JobQueueEntry *> &entries)
    {
        constexpr size_t kEmpty = SIZE_MAX;
        size_t size = 2;
        while (size < 2 * entries.size()) size *= 2;
        std::vector<size_t> firsts(size, kEmpty);  // index of a queue
        for (size_t i = 0; i < entries.size(); ++i) {
            for (size_t slot = hash_of_keys(*entries[i]);; ++slot) {
                size_t &first = firsts[slot & (size - 1)];
                if (first == kEmpty) {
                    first = i;
                    break;
                }
                if (!same_keys(*entries[first], *entries[i])) continue;
                warnAt(sections_[i].header,
                       "queue " + quoted(entries[i]->Name) +
                           " has the same four keys as the queue on line " +
                           std::to_string(sections_[first].header) +
                           ": getInstance and RequestStateChange only ever reach that one");
                break;
            }
        }
    }

    // The warnings explain the published values from the lines; a record that
    // differs from what the lines explain would make them wrong, so say so.
    void crossCheck(const JobQueueEntry &e, const Section &section)
    {
        for (const KeyInfo &info : kKeys) {
            const Given &given = section.given[info.field];
            if (agrees(e, info, given)) continue;
            std::string expected;
            switch (info.type) {
            case Type::Text: expected = text_of(given); break;
            case Type::Uint16:
                expected = std::to_string(static_cast<uint16_t>(given.number));
                break;
            case Type::Uint32:
                expected = std::to_string(static_cast<uint32_t>(given.number));
                break;
            case Type::Uint16List:
                for (uint32_t i = 0; i < given.count; ++i)
                    expected += (i ? "," : "") + std::to_string(lists_[given.at + i]);
                break;
            }
            warnAt(given.line != 0 ? given.line : section.header,
                   "the provider publishes " + std::string(info.name) + " as " +
                       quoted(published_value(e, info)) + ", not " + quoted(expected) +
                       " as this checker reads the file; its warnings may be wrong");
        }
    }

    // Whether the record publishes what the section's assignment (or its
    // absence) explains. Texts go through the store's own text rules (the cut
    // and the U+FFFD repair), numbers and lists through this checker's reading.
    bool agrees(const JobQueueEntry &e, const KeyInfo &info, const Given &given) const
    {
        switch (info.type) {
        case Type::Text: return strcmp(field_text(e, info), text_of(given)) == 0;
        case Type::Uint16:
            return static_cast<uint16_t>(given.number) ==
                   static_cast<uint16_t>(number_field(e, info));
        case Type::Uint32:
            return static_cast<uint32_t>(given.number) ==
                   static_cast<uint32_t>(number_field(e, info));
        case Type::Uint16List: {
            if (given.count != e.OperationalStatusCount) return false;
            for (uint32_t i = 0; i < given.count; ++i)
                if (lists_[given.at + i] != static_cast<uint16_t>(e.OperationalStatus[i]))
                    return false;
            return true;
        }
        }
        return false;
    }

    static const char *field_text(const JobQueueEntry &e, const KeyInfo &info)
    {
        switch (info.field) {
        case JQ_FIELD_ELEMENT_NAME: return e.ElementName;
        case JQ_FIELD_QUEUE_STATUS_INFO: return e.QueueStatusInfo;
        default: return field_of(e, info);
        }
    }

    static int32_t number_field(const JobQueueEntry &e, const KeyInfo &info)
    {
        switch (info.field) {
        case JQ_FIELD_REQUESTED_STATE: return e.RequestedState;
        case JQ_FIELD_ENABLED_STATE: return e.EnabledState;
        case JQ_FIELD_QUEUE_STATUS: return e.QueueStatus;
        case JQ_FIELD_MAX_JOBS_ON_QUEUE: return e.MaxJobsOnQueue;
        default: return e.HealthState;
        }
    }

    void header(std::string_view afterHeader)
    {
        inJobQueue_ = seenHeader_ = true;
        sections_.emplace_back().header = lineNumber_;
        if (afterHeader.find_first_not_of(" \t\v\f") != std::string::npos)
            warn("text after ']' is ignored: " + quoted(afterHeader));
    }

    // Before the header is taken, so the section it follows is known.
    void unclosedHeader(const JobQueueLine &line, bool opens)
    {
        std::string what = "header [" + std::string(line.key) + " has no closing ']'";
        if (line.kind == JQ_LINE_OTHER_HEADER)
            return warn(what + ": the provider reads it as a section named " + quoted(line.key));
        if (opens)
            return warn(what + ": the provider takes it as a job queue section here (as the " +
                        "first header, or after a job queue section), but not after a section " +
                        "of another name");
        warn(what + ": after a section of another name the provider does not take it as a job " +
             "queue section (its line end is read as part of the name): its lines are not read");
    }

    void otherHeader(std::string_view sectionName)
    {
        inJobQueue_ = false;
        seenHeader_ = true;
        std::string squeezed;
        for (char c : lower(sectionName))
            if (c != '_' && c != ' ' && c != '\t' && c != '-') squeezed += c;
        if (looks_like(sectionName, "CIM_JobQueue") ||
            squeezed.find("jobqueue") != std::string::npos)
            warn(
                "section [" + std::string(sectionName) +
                "] is not a job queue section (the name must be CIM_JobQueue): its lines are not read");
    }

    void candidate(const JobQueueLine &line)
    {
        const bool hasEquals = line.kind == JQ_LINE_ASSIGNMENT;
        if (!inJobQueue_) {
            // Other sections belong to other programs; a job queue key before
            // the first header is most likely meant for a queue.
            if (!seenHeader_ && hasEquals && line.field >= 0)
                warn(std::string(kKeys[line.field].name) +
                     " before the first section header is ignored (no queue reads it)");
            return;
        }
        if (!hasEquals) return warn("line without '=' is ignored");
        const KeyInfo *info = line.field >= 0 ? &kKeys[line.field] : nullptr;
        if (line.value.empty())
            return warn("empty value for " + (info ? std::string(info->name) : quoted(line.key)) +
                        ": the line is ignored");
        if (info == nullptr) {
            if (JobQueue_equal_ignoring_case(line.key, "SystemName"))
                return warn(
                    "SystemName is ignored: the provider publishes the device's system name");
            std::string hint;
            for (const KeyInfo &k : kKeys)
                if (looks_like(line.key, k.name))
                    hint = " (did you mean " + std::string(k.name) + "?)";
            return warn("unknown key " + quoted(line.key) + " is ignored" + hint);
        }
        Given &given = sections_.back().given[info->field];
        if (given.line != 0)
            warn(std::string(info->name) + " is given again (also on line " +
                 std::to_string(given.line) + "): this later value is used");
        given.line = lineNumber_;
        switch (info->type) {
        case Type::Text: return text(*info, line.value, &given);
        case Type::Uint16:
        case Type::Uint32: given.number = number(info->name, 0, info->type, line.value); return;
        case Type::Uint16List: return list(line.value, &given);
        }
    }

    void text(const KeyInfo &info, std::string_view value, Given *given)
    {
        // The store's own text rules (the cut and the U+FFFD repair) for all
        // but the plain case of a short ASCII text, kept as it stands.
        const bool plain =
            value.size() < info.capacity &&
            std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
        given->at = texts_.size();
        if (plain) {
            texts_.append(value);
        } else {
            JobQueueEntry scratch{};
            JobQueue_fill_value(&scratch, info.field, value);
            texts_.append(field_text(scratch, info));
        }
        given->count = static_cast<uint32_t>(texts_.size() - given->at);
        texts_ += '\0';
        if (plain) return;  // kept whole, and valid UTF-8
        size_t kept = kept_length(value, info.capacity);
        if (kept < value.size())
            warn(std::string(info.name) + " is " + std::to_string(value.size()) +
                 " bytes; the provider keeps the first " + std::to_string(kept) + ", up to " +
                 quoted(tail(value.substr(0, kept))) + ", and drops " +
                 quoted(tail(value.substr(kept), true)));
        size_t bad = invalid_utf8(value.substr(0, kept));
        if (bad != std::string_view::npos)
            warn(std::string(info.name) + " is not valid UTF-8 (byte " + std::to_string(bad + 1) +
                 " of the value): clients see U+FFFD in place of the invalid bytes");
    }

    // The number the reader takes from `value`, with the warnings about it;
    // `element` counts from 1 in a list, 0 for a plain number.
    int32_t number(const char *key, size_t element, Type type, std::string_view value)
    {
        Number n = read_number(value);
        // Named only for a warning: most numbers give none.
        auto name = [&] {
            return element == 0 ? std::string(key)
                                : std::string(key) + " element " + std::to_string(element);
        };
        if (!n.digits) {
            warn(name() + " " + quoted(value) + " is not a number: the provider reads 0");
            return n.value;
        }
        if (!n.trailing.empty())
            warn(name() + ": " + quoted(n.trailing) +
                 " after the number is ignored; the provider reads " + std::to_string(n.value));
        if (n.clamped)
            warn(name() + " " + quoted(value) + " is out of the 32-bit range: clamped to " +
                 std::to_string(n.value));
        if (type == Type::Uint16 && (n.value < 0 || n.value > 65535))
            warn(name() + " " + std::to_string(n.value) + " is published as uint16, i.e. " +
                 std::to_string(static_cast<uint16_t>(n.value)));
        if (type == Type::Uint32 && n.value < 0)
            warn(name() + " " + std::to_string(n.value) + " is published as uint32, i.e. " +
                 std::to_string(static_cast<uint32_t>(n.value)));
        return n.value;
    }

    void list(std::string_view value, Given *given)
    {
        ListElements elements{std::string(value)};
        given->at = lists_.size();
        given->count = static_cast<uint32_t>(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            lists_.push_back(static_cast<uint16_t>(
                number("OperationalStatus", i + 1, Type::Uint16, elements[i])));
        if (elements.size() == kMostListValues) cut_list(value, elements);
    }

    // A count holds at most 65535 values, so a splitter that gives that many
    // may have dropped the rest. The elements stand in the value in order:
    // past the last one, anything but blanks and a closing brace was dropped.
    void cut_list(std::string_view value, const ListElements &elements)
    {
        size_t end = 0;
        for (size_t i = 0; i < elements.size(); ++i) {
            size_t at = value.find(elements[i], end);
            if (at == value.npos) return;  // a splitter that rewrites elements: no telling
            end = at + elements[i].size();
            // An empty element stands after its separator, never at it.
            if (elements[i].empty() && end < value.size()) ++end;
        }
        std::string_view rest = value.substr(end);
        size_t last = rest.find_last_not_of(" \t\v\f\r");
        rest = rest.substr(0, last == rest.npos ? 0 : last + 1);
        if (!rest.empty() && rest.back() == '}' && value.find('{') < end) rest.remove_suffix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        if (rest.empty()) return;
        warn("OperationalStatus has more than " + std::to_string(kMostListValues) +
             " values: the provider keeps the first " + std::to_string(kMostListValues) +
             ", up to " + quoted(tail(value.substr(0, end))) + ", and drops " +
             quoted(tail(rest, true)));
    }

    std::string lineEnded_;  // the line as the reader sees it, with what ends it
    JobQueueLine parsed_{};  // its parse
    size_t lineNumber_ = 0;
    bool inJobQueue_ = false;  // the lines belong to sections_.back()
    bool seenHeader_ = false;
    // Each job queue section, in file order; a deque, as growing never copies
    // what is already there.
    std::deque<Section> sections_;
    std::string texts_;            // the texts the sections' lines give, each terminated
    std::vector<uint16_t> lists_;  // the values of their lists
    std::vector<Warning> warnings_;
};

// Standard output through a block of its own: check prints a dozen short
// lines per queue, more than a million for a large file, and each piece is
// one bounds test and one copy here.
class Listing {
public:
    Listing() : block_(kBlock) {}
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() { flush(); }

    Listing &operator<<(std::string_view text)
    {
        if (text.size() > kBlock - used_) {
            flush();
            if (text.size() > kBlock) {
                fwrite(text.data(), 1, text.size(), stdout);
                return *this;
            }
        }
        memcpy(block_.data() + used_, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    Listing &operator<<(char c) { return *this << std::string_view(&c, 1); }
    Listing &number(uint64_t value)
    {
        char digits[20];
        const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return *this << std::string_view(digits, static_cast<size_t>(end - digits));
    }
    // A text in double quotes, escaped as quoted() does.
    void quote(std::string_view text)
    {
        auto plain = [](char c) {
            auto u = static_cast<unsigned char>(c);
            return c != '"' && c != '\\' && u >= 0x20 && u != 0x7F;
        };
        if (std::all_of(text.begin(), text.end(), plain))
            *this << '"' << text << '"';
        else
            *this << quoted(text);
    }
    void flush()
    {
        fwrite(block_.data(), 1, used_, stdout);
        used_ = 0;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<char> block_;
    size_t used_ = 0;
};

// One queue as check prints it: texts quoted, the list as get prints it.
void print_queue(Listing &out, std::string_view path, size_t line, const JobQueueEntry &e)
{
    // The key in a column of 24.
    auto property = [&out](std::string_view key) {
        static const std::string_view kBlanks = "                        ";
        out << "    " << key << kBlanks.substr(std::min(key.size(), kBlanks.size())) << ' ';
    };
    auto text = [&](std::string_view key, const char *value) {
        property(key);
        out.quote(value);
        out << '\n';
    };
    auto number = [&](std::string_view key, uint32_t value) {
        property(key);
        out.number(value) << '\n';
    };
    (out << path << ':').number(line) << ": queue ";
    out.quote(e.Name);
    out << '\n';
    text("Name", e.Name);
    text("SystemCreationClassName", e.SystemCreationClassName);
    text("CreationClassName", e.CreationClassName);
    property("SystemName");
    out.quote(e.SystemName);
    out << "  (the device's system name, not from the file)\n";
    text("ElementName", e.ElementName);
    text("QueueStatusInfo", e.QueueStatusInfo);
    number("EnabledState", static_cast<uint16_t>(e.EnabledState));
    number("RequestedState", static_cast<uint16_t>(e.RequestedState));
    number("HealthState", static_cast<uint16_t>(e.HealthState));
    number("MaxJobsOnQueue", static_cast<uint32_t>(e.MaxJobsOnQueue));
    number("QueueStatus", static_cast<uint16_t>(e.QueueStatus));
    // The list as get prints it and set takes it: 2,10 (nothing for none).
    if (e.OperationalStatusCount == 0) {
        out << "    OperationalStatus\n";
        return;
    }
    property("OperationalStatus");
    for (uint16_t i = 0; i < e.OperationalStatusCount; ++i) {
        if (i) out << ',';
        out.number(static_cast<uint16_t>(e.OperationalStatus[i]));
    }
    out << '\n';
}

int check(const std::string &path, bool quiet)
{
    std::string error;
    jobqueue_io::UniqueFd file;
    if (!open_regular_file(path, &file, &error)) {
        if (!quiet) fprintf(stderr, "%s: error: cannot read: %s\n", path.c_str(), error.c_str());
        return kUsage;
    }
    // The reader's records and this checker's reading of the lines meet only
    // in Checker::finish, so the lines are read on a thread of their own
    // while the reader reads the file here (or in get() below, when no
    // thread can be started).
    Checker checker;
    std::future<bool> lines = std::async(std::launch::async | std::launch::deferred, [&] {
        return for_each_line(
            file.get(), [&checker](std::string_view line) { checker.line(line); }, &error);
    });
    QueueList records;
    const bool read = read_job_queue_file(path.c_str(), &records.head) == 0;
    if (!lines.get()) {
        if (!quiet) fprintf(stderr, "%s: error: cannot read: %s\n", path.c_str(), error.c_str());
        return kUsage;
    }
    if (!read || !checker.finish(records.head)) {
        if (!quiet)
            fprintf(stderr, "%s: error: cannot read (or changed while being read)\n", path.c_str());
        return kUsage;
    }
    std::vector<Warning> &warnings = checker.warnings();
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Warning &a, const Warning &b) { return a.line < b.line; });
    // Who else may change which file a change replaces, and what the rename
    // would fail on, judged as a change does.
    const std::string refusal = JobQueue_change_refusal(path.c_str());
    const size_t warningCount = warnings.size() + (refusal.empty() ? 0 : 1);
    if (quiet) return warningCount == 0 ? kClean : kWarnings;

    size_t index = 0;
    {
        Listing out;
        for (const JobQueueNode *node = records.head; node != nullptr; node = node->next, ++index)
            print_queue(out, path, checker.headerLine(index), *node->entry);
    }
    for (const Warning &w : warnings)
        fprintf(stderr, "%s:%zu: warning: %s\n", path.c_str(), w.line, w.text.c_str());
    if (!refusal.empty())
        fprintf(stderr, "%s: warning: a state change will be refused: %s\n", path.c_str(),
                refusal.c_str());
    printf("%s: %zu job queue%s, %zu warning%s\n", path.c_str(), index, index == 1 ? "" : "s",
           warningCount, warningCount == 1 ? "" : "s");
    return warningCount == 0 ? kClean : kWarnings;
}

// ---- get and set ---------------------------------------------------------------

struct Selection {
    std::string name;
    const char *systemCreationClassName = nullptr;  // null: any
    const char *creationClassName = nullptr;
};

// The first queue the selection names, and how many it names.
const JobQueueEntry *select_queue(const JobQueueNode *list, const Selection &selection,
                                  size_t *matches)
{
    const JobQueueEntry *first = nullptr;
    *matches = 0;
    for (; list != nullptr; list = list->next) {
        const JobQueueEntry *e = list->entry;
        if (selection.name != e->Name) continue;
        if (selection.systemCreationClassName &&
            strcmp(selection.systemCreationClassName, e->SystemCreationClassName) != 0)
            continue;
        if (selection.creationClassName &&
            strcmp(selection.creationClassName, e->CreationClassName) != 0)
            continue;
        if (++*matches == 1) first = e;
    }
    return first;
}

std::string describe(const Selection &selection)
{
    std::string text = "no job queue named " + quoted(selection.name);
    if (selection.systemCreationClassName)
        text += std::string(" with SystemCreationClassName ") +
                quoted(selection.systemCreationClassName);
    if (selection.creationClassName)
        text += std::string(" with CreationClassName ") + quoted(selection.creationClassName);
    return text;
}

// The note for a selection that names several queues: the first is taken,
// and only the options that tell the others apart from it are suggested.
// Queues with the taken one's four keys cannot be chosen at all.
void note_choice(const JobQueueNode *list, const Selection &selection, const JobQueueEntry &taken,
                 size_t matches, const char *doing)
{
    size_t sameKeys = 0;
    bool otherSystemClass = false, otherClass = false;
    for (; list != nullptr; list = list->next) {
        const JobQueueEntry &e = *list->entry;
        if (&e == &taken || selection.name != e.Name) continue;
        if (selection.systemCreationClassName &&
            strcmp(selection.systemCreationClassName, e.SystemCreationClassName) != 0)
            continue;
        if (selection.creationClassName &&
            strcmp(selection.creationClassName, e.CreationClassName) != 0)
            continue;
        bool sameSystemClass =
            strcmp(e.SystemCreationClassName, taken.SystemCreationClassName) == 0;
        bool sameClass = strcmp(e.CreationClassName, taken.CreationClassName) == 0;
        otherSystemClass |= !sameSystemClass;
        otherClass |= !sameClass;
        sameKeys += sameSystemClass && sameClass;
    }
    std::string text = std::to_string(matches) + " job queues are named " + quoted(selection.name) +
                       "; " + doing + " the first (SystemCreationClassName " +
                       quoted(taken.SystemCreationClassName) + ", CreationClassName " +
                       quoted(taken.CreationClassName) + ")";
    if (otherSystemClass && otherClass)
        text += "; --system-creation-class and --creation-class choose another";
    else if (otherSystemClass)
        text += "; --system-creation-class chooses another";
    else if (otherClass)
        text += "; --creation-class chooses another";
    if (sameKeys > 0)
        text += "; " + std::to_string(sameKeys) + (sameKeys == 1 ? " has" : " have") +
                " the same four keys as the first, which no option and no request to the "
                "provider can reach ('check' gives the lines)";
    fprintf(stderr, "%s: note: %s\n", kProgram, text.c_str());
}

int get(const std::string &path, const Selection &selection, const char *key, bool quiet)
{
    std::string error;
    if (!readable(path, &error)) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", kProgram, path.c_str(), error.c_str());
        return kUsage;
    }
    QueueList list;
    if (read_job_queue_file(path.c_str(), &list.head) != 0) {
        fprintf(stderr, "%s: %s: cannot read\n", kProgram, path.c_str());
        return kUsage;
    }
    size_t matches = 0;
    const JobQueueEntry *entry = select_queue(list.head, selection, &matches);
    if (entry == nullptr) {
        fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), describe(selection).c_str());
        return kRefused;
    }
    if (matches > 1 && !quiet) note_choice(list.head, selection, *entry, matches, "showing");
    for (const auto &[name, value] : published(*entry)) {
        if (key == nullptr) {
            printf("%s=%s\n", name.c_str(), value.c_str());
        } else if (JobQueue_equal_ignoring_case(key, name)) {
            printf("%s\n", value.c_str());
            return kClean;
        }
    }
    if (key != nullptr) {
        fprintf(stderr, "%s: unknown key %s\n", kProgram, quoted(key).c_str());
        return kRefused;
    }
    return kClean;
}

struct Setting {
    const KeyInfo *info;
    std::string value;    // the value as the reader is to store it
    std::string written;  // the text after "Key = ", as it goes into the file
};

bool plain_decimal(std::string_view text)
{
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return !text.empty() && text.size() <= 11 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number for a property of the given type; false with a reason otherwise.
bool number_for(const char *what, Type type, std::string_view text, long long *value,
                std::string *why)
{
    if (!plain_decimal(text)) {
        *why = std::string(what) + " must be a plain decimal number, not " + quoted(text);
        return false;
    }
    *value = strtoll(std::string(text).c_str(), nullptr, 10);
    long long max = type == Type::Uint32 ? INT32_MAX : 65535;
    if (*value < 0 || *value > max) {
        *why = std::string(what) + " " + std::string(text) +
               " is out of range: it is published as " +
               (type == Type::Uint32 ? "uint32 and stored in 32 bits, so 0.." : "uint16, so 0..") +
               std::to_string(max);
        return false;
    }
    return true;
}

// The setting for one KEY=VALUE, or false with the reason for refusing it.
bool make_setting(const std::string &argument, Setting *setting, std::string *why)
{
    size_t equals = argument.find('=');
    std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
    if (JobQueue_equal_ignoring_case(key, "SystemName")) {
        *why = "SystemName cannot be set: the provider publishes the device's system name";
        return false;
    }
    setting->info = find_key(key);
    if (setting->info == nullptr) {
        *why = "unknown key " + quoted(key);
        return false;
    }
    const char *name = setting->info->name;
    if (value.empty()) {
        *why = std::string(name) + ": an empty value is ignored by the provider";
        return false;
    }
    if (value.find_first_of("\r\n") != value.npos) {
        *why = std::string(name) + ": a value cannot hold a line feed or carriage return";
        return false;
    }
    switch (setting->info->type) {
    case Type::Text: {
        if (value.size() >= setting->info->capacity) {
            *why = std::string(name) + " is " + std::to_string(value.size()) +
                   " bytes; the provider keeps at most " +
                   std::to_string(setting->info->capacity - 1);
            return false;
        }
        size_t bad = invalid_utf8(value);
        if (bad != std::string_view::npos) {
            *why = std::string(name) + ": not valid UTF-8 at byte " + std::to_string(bad + 1);
            return false;
        }
        // Written as given: a value the reader would alter (blanks at its
        // ends, surrounding quotes) is refused below rather than disguised.
        setting->value = setting->written = value;
        return true;
    }
    case Type::Uint16:
    case Type::Uint32: {
        long long number = 0;
        if (!number_for(name, setting->info->type, value, &number, why)) return false;
        setting->value = setting->written = std::to_string(number);
        return true;
    }
    case Type::Uint16List: {
        std::string_view list(value);
        auto trim = [](std::string_view t) {
            while (!t.empty() && strchr(" \t", t.front())) t.remove_prefix(1);
            while (!t.empty() && strchr(" \t", t.back())) t.remove_suffix(1);
            return t;
        };
        list = trim(list);
        if (list.size() >= 2 && list.front() == '{' && list.back() == '}')
            list = trim(list.substr(1, list.size() - 2));
        std::string canonical;
        size_t count = 0;
        while (!list.empty()) {
            size_t comma = list.find(',');
            long long number = 0;
            if (!number_for("each OperationalStatus value", Type::Uint16,
                            trim(list.substr(0, comma)), &number, why))
                return false;
            canonical += (canonical.empty() ? "" : ", ") + std::to_string(number);
            ++count;
            if (comma == list.npos) break;
            list.remove_prefix(comma + 1);
            if (trim(list).empty()) {
                *why = "OperationalStatus: an empty element after ','";
                return false;
            }
        }
        // The record counts its values in 16 bits.
        if (count > 65535) {
            *why = "OperationalStatus: more than 65535 values";
            return false;
        }
        setting->value = canonical;
        setting->written = "{" + canonical + "}";
        return true;
    }
    }
    return false;
}

// What the reader stores from a line "Key = <written>", in the form of
// Setting::value; false when it would not take the line as this key at all.
bool read_back(const Setting &setting, std::string *read)
{
    // The reader's own parse, so the device layer's text functions decide
    // here as they do for the provider.
    std::string line = std::string("\t") + setting.info->name + " \t= \t" + setting.written;
    JobQueueLine parsed;
    JobQueue_parse_line(line, &parsed);
    if (parsed.kind != JQ_LINE_ASSIGNMENT || find_key(parsed.key) != setting.info ||
        parsed.value.empty())
        return false;
    switch (setting.info->type) {
    case Type::Text:
        *read =
            std::string(parsed.value.substr(0, kept_length(parsed.value, setting.info->capacity)));
        return true;
    case Type::Uint16:
    case Type::Uint32: {
        Number n = read_number(parsed.value);
        *read = std::to_string(n.value);
        return n.digits && n.trailing.empty() && !n.clamped;
    }
    case Type::Uint16List: {
        read->clear();
        ListElements elements{std::string(parsed.value)};
        for (size_t i = 0; i < elements.size(); ++i) {
            Number n = read_number(elements[i]);
            if (!n.digits || !n.trailing.empty() || n.clamped) return false;
            *read += (read->empty() ? "" : ", ") + std::to_string(n.value);
        }
        return true;
    }
    }
    return false;
}

// The cause of a failed write in words, from the errno of the call that failed.
std::string cause_of(int error)
{
    switch (error) {
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "no space left on the file system";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the new file would exceed the file size limit (ulimit -f)";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case ETIMEDOUT: return "timed out";
    default: return strerror(error);
    }
}

// Writes the settings into the queue's section; the caller holds the lock.
int apply(const std::string &path, const JobQueueEntry &queue, const std::vector<Setting> &settings)
{
    const char *const keys[JQ_KEY_COUNT] = {queue.Name, queue.SystemCreationClassName,
                                            queue.CreationClassName, queue.SystemName};
    std::vector<JobQueueSetting> edits;
    for (const Setting &s : settings) edits.push_back({s.info->name, s.written.c_str()});
    JobQueueEditFailure failure;
    switch (
        edit_job_queue_file(path.c_str(), keys, edits.data(), edits.size(), nullptr, &failure)) {
    case JobQueueEdit::Done: return kClean;
    case JobQueueEdit::NoQueue:  // cannot happen under the lock, unless a writer ignores it
        fprintf(stderr, "%s: %s: the queue is gone; the file was changed without the lock\n",
                kProgram, path.c_str());
        return kNotWritten;
    case JobQueueEdit::Unreadable:
        fprintf(stderr, "%s: %s: cannot read\n", kProgram, path.c_str());
        return kUsage;
    case JobQueueEdit::Failed: break;
    }
    if (!failure.attribute.empty()) {
        fprintf(stderr,
                "%s: %s: cannot be replaced: the new file cannot be given its extended "
                "attribute %s: %s; it is unchanged\n",
                kProgram, path.c_str(), failure.attribute.c_str(), cause_of(failure.error).c_str());
        return kNotWritten;
    }
    if (failure.error != 0) {
        fprintf(stderr, "%s: %s: cannot be replaced: %s; it is unchanged\n", kProgram, path.c_str(),
                cause_of(failure.error).c_str());
        return kNotWritten;
    }
    // No call failed: a rule refused (the path changed since it was judged),
    // or the file kept changing under a writer that ignores the lock.
    std::string refusal = JobQueue_change_refusal(path.c_str());
    if (!refusal.empty())
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
    else
        fprintf(stderr, "%s: %s: cannot be replaced; it is unchanged\n", kProgram, path.c_str());
    return kNotWritten;
}

int set(const std::string &path, const Selection &selection,
        const std::vector<std::string> &arguments, bool quiet)
{
    std::vector<Setting> settings;
    for (const std::string &argument : arguments) {
        Setting setting;
        std::string why, read;
        if (!make_setting(argument, &setting, &why)) {
            fprintf(stderr, "%s: refused: %s\n", kProgram, why.c_str());
            return kRefused;
        }
        if (!read_back(setting, &read)) {
            fprintf(stderr, "%s: refused: the provider would not read %s %s back as given\n",
                    kProgram, setting.info->name, quoted(setting.value).c_str());
            return kRefused;
        }
        if (read != setting.value) {
            fprintf(stderr, "%s: refused: the provider would read %s %s as %s\n", kProgram,
                    setting.info->name, quoted(setting.value).c_str(), quoted(read).c_str());
            return kRefused;
        }
        for (const Setting &other : settings)
            if (other.info == setting.info) {
                fprintf(stderr, "%s: refused: %s is given twice\n", kProgram, setting.info->name);
                return kRefused;
            }
        settings.push_back(setting);
    }

    // A missing file or a FIFO is told apart from a lock that cannot be had.
    std::string error;
    if (!readable(path, &error)) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", kProgram, path.c_str(), error.c_str());
        return kUsage;
    }
    // The rules refuse before the lock, which is not taken through such a path.
    std::string refusal = JobQueue_change_refusal(path.c_str());
    if (!refusal.empty()) {
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
        return kNotWritten;
    }
    // Run by a state change's handler, the lock is its change's, which waits
    // for us: we write under it, and that change keeps what we wrote.
    std::optional<JobQueueConfigLock> lock;
    if (!JobQueue_lock_held_by_ancestor(path.c_str())) lock.emplace(path.c_str());
    if (lock && !lock->locked()) {
        if (lock->error() == ETIMEDOUT)
            fprintf(stderr,
                    "%s: %s: cannot take the configuration lock %s.lock within %u seconds; "
                    "the file is unchanged\n",
                    kProgram, path.c_str(), path.c_str(), JobQueue_lock_timeout());
        else
            fprintf(stderr,
                    "%s: %s: cannot take the configuration lock %s.lock: %s; the file is "
                    "unchanged\n",
                    kProgram, path.c_str(), path.c_str(),
                    lock->unreadable()  ? "the file is gone or is no regular file"
                    : lock->error() > 0 ? cause_of(lock->error()).c_str()
                                        : "the path rule refuses the path as it is now");
        return kNotWritten;
    }
    QueueList list;
    if (read_job_queue_file(path.c_str(), &list.head) != 0) {
        fprintf(stderr, "%s: %s: cannot read\n", kProgram, path.c_str());
        return kUsage;
    }
    size_t matches = 0;
    const JobQueueEntry *queue = select_queue(list.head, selection, &matches);
    if (queue == nullptr) {
        fprintf(stderr, "%s: refused: %s: %s\n", kProgram, path.c_str(),
                describe(selection).c_str());
        return kRefused;
    }
    std::vector<Setting> changes;
    for (const Setting &s : settings) {
        if (!s.info->isKey) {
            changes.push_back(s);
        } else if (s.value != field_of(*queue, *s.info)) {
            fprintf(
                stderr,
                "%s: refused: %s is one of the four keys that name the queue; it cannot be changed\n",
                kProgram, s.info->name);
            return kRefused;
        }
    }
    if (matches > 1 && !quiet) note_choice(list.head, selection, *queue, matches, "changing");
    if (changes.empty()) return kClean;
    return apply(path, *queue, changes);
}

// ---- Command line ----------------------------------------------------------------

int usage_error(const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

// Whether a QUEUE argument was most likely meant as the file (get and set
// take the file only with --file): it looks like a path or names a file,
// and the configuration holds no queue of that name.
bool meant_as_file(const std::string &path, const std::string &queue)
{
    std::string name = lower(queue);
    struct stat info;
    bool looksLikePath = name.find('/') != name.npos ||
                         (name.size() > 4 && name.compare(name.size() - 4, 4, ".ini") == 0) ||
                         (stat(queue.c_str(), &info) == 0 && S_ISREG(info.st_mode));
    if (!looksLikePath) return false;
    QueueList list;
    if (read_job_queue_keys(path.c_str(), &list.head) != 0) return true;
    for (const JobQueueNode *node = list.head; node != nullptr; node = node->next)
        if (queue == node->entry->Name) return false;
    return true;
}

// After a failed get or set: when QUEUE was meant as the file, the command
// that says so.
int with_file_hint(int status, const std::string &path, const std::string &command,
                   const std::vector<std::string> &args)
{
    if (status == kClean || !meant_as_file(path, args[0])) return status;
    std::string suggested = std::string(kProgram) + " " + command + " --file " + args[0];
    for (size_t i = 1; i < args.size(); ++i) suggested += " " + args[i];
    fprintf(stderr, "%s: note: %s is taken as a QUEUE; a file is given with --file: %s\n", kProgram,
            quoted(args[0]).c_str(), suggested.c_str());
    return status;
}

int run(int argc, char **argv)
{
    std::string file;
    bool haveFile = false, quiet = false;
    std::string systemCreationClass, creationClass;
    bool haveSystemCreationClass = false, haveCreationClass = false;
    std::vector<std::string> positional;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
        } else if (arg == "--help" || arg == "-h") {
            fputs(kUsageText, stdout);
            return kClean;
        } else if (arg == "--version") {
            printf("%s %s\n", kProgram, JOBQUEUE_VERSION);
            return kClean;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else {
            std::string name = arg.substr(0, arg.find('='));
            std::string *target = name == "--file"                    ? &file
                                  : name == "--system-creation-class" ? &systemCreationClass
                                  : name == "--creation-class"        ? &creationClass
                                                                      : nullptr;
            if (target == nullptr) return usage_error("unknown option " + arg);
            if (arg.size() > name.size()) {
                *target = arg.substr(name.size() + 1);
            } else if (i + 1 < argc) {
                *target = argv[++i];
            } else {
                return usage_error(name + " needs a value");
            }
            bool &given = target == &file                  ? haveFile
                          : target == &systemCreationClass ? haveSystemCreationClass
                                                           : haveCreationClass;
            given = true;
        }
    }
    if (positional.empty()) return usage_error("no command");
    const std::string command = positional[0];
    std::vector<std::string> args(positional.begin() + 1, positional.end());
    std::string path = haveFile ? file : JobQueue_config_path();

    // A queue is named as published, as a request names it: the file's own
    // bytes of a key that is not valid UTF-8 name it too.
    Selection selection;
    systemCreationClass = JobQueue_published_text(systemCreationClass);
    creationClass = JobQueue_published_text(creationClass);
    if (haveSystemCreationClass) selection.systemCreationClassName = systemCreationClass.c_str();
    if (haveCreationClass) selection.creationClassName = creationClass.c_str();

    if (command == "check") {
        if (args.size() > 1 || (args.size() == 1 && haveFile))
            return usage_error("check takes one FILE (as --file FILE or as its argument)");
        if (haveSystemCreationClass || haveCreationClass)
            return usage_error("check selects no queue");
        return check(args.empty() ? path : args[0], quiet);
    }
    if (command == "get") {
        if (args.empty() || args.size() > 2) return usage_error("get takes QUEUE [KEY]");
        selection.name = JobQueue_published_text(args[0]);
        int status = get(path, selection, args.size() == 2 ? args[1].c_str() : nullptr, quiet);
        return haveFile ? status : with_file_hint(status, path, command, args);
    }
    if (command == "set") {
        if (args.size() < 2) return usage_error("set takes QUEUE KEY=VALUE...");
        selection.name = JobQueue_published_text(args[0]);
        std::vector<std::string> settings(args.begin() + 1, args.end());
        for (const std::string &s : settings)
            if (s.find('=') == std::string::npos) {
                int status = usage_error("not KEY=VALUE: " + quoted(s));
                return haveFile ? status : with_file_hint(status, path, command, args);
            }
        int status = set(path, selection, settings, quiet);
        return haveFile ? status : with_file_hint(status, path, command, args);
    }
    return usage_error("unknown command " + quoted(command));
}

}  // namespace

int main(int argc, char **argv)
{
    // The store's trace writes to standard output, which is this tool's answer.
    unsetenv("DEBUG_PROVIDER");
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", kProgram);
        return kUsage;
    }
}
