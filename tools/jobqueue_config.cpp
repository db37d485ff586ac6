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
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "JobQueue.h"
#include "cmpiKelmar_JobQueue.h"
#include "file_io.h"
#include "host_support.h"

namespace {

constexpr int kClean = 0;
constexpr int kWarnings = 1;  // check: warnings; get/set: unknown queue or key, refused change
constexpr int kRefused = 1;
constexpr int kUsage = 2;       // also: the file cannot be read
constexpr int kNotWritten = 3;  // set: lock not had or file not replaceable; unchanged

const char kProgram[] = "jobqueue-config";

const char kUsageText[] =
    "usage: jobqueue-config check [--quiet] [FILE]\n"
    "       jobqueue-config get [--file FILE] [SELECT] QUEUE [KEY]\n"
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
    "          file cannot be read or is not a regular file. --quiet prints nothing.\n"
    "  get     prints the published properties of the queue named QUEUE as\n"
    "          KEY=VALUE lines, or the value of KEY alone. Exit status 1 when the\n"
    "          queue or the key is unknown, 2 when the file cannot be read.\n"
    "  set     changes properties of the queue named QUEUE under the lock the\n"
    "          provider takes, rewriting only those lines of its section (a key\n"
    "          without a line gets one). OperationalStatus takes a list: 2,3 or\n"
    "          {2, 3}. Refused (exit status 1, file unchanged): an unknown queue\n"
    "          or key, a value the provider would read differently, a change of\n"
    "          Name, SystemCreationClassName or CreationClassName, SystemName.\n"
    "          Exit status 2: usage, file unreadable; 3: the lock was not had in\n"
    "          time or the file cannot be replaced (unchanged): a directory or\n"
    "          link another account can change, a second hard link, no space.\n"
    "\n"
    "  QUEUE   a queue's Name. When several sections share it, the first one is\n"
    "          taken; SELECT narrows the choice:\n"
    "          --system-creation-class VALUE, --creation-class VALUE\n"
    "  --help  shows this text\n";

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

Number read_number(const std::string &text)
{
    Number number;
    const char *start = text.c_str();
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

// The list elements the reader takes from a value, through the device's splitter.
std::vector<std::string> split_list(const std::string &value)
{
    char **texts = nullptr;
    CMPIUint16 count = 0;
    GetArrayCount(value.c_str(), &texts, &count);
    std::vector<std::string> elements;
    if (texts == nullptr) return elements;
    for (CMPIUint16 i = 0; i < count; ++i) {
        elements.emplace_back(texts[i] ? texts[i] : "");
        free(texts[i]);
    }
    free(texts);
    return elements;
}

// One line as the reader takes it. This is the one place that classifies a
// line; everything else works on its result.
struct Line {
    enum Kind { Comment, JobQueueHeader, OtherHeader, Candidate } kind = Comment;
    std::string sectionName;  // headers: the name the reader takes
    std::string afterHeader;  // headers: what follows the ']' (ignored)
    bool unclosed = false;    // headers: no ']' on the line
    bool hasEquals = false;   // candidates
    std::string key;          // candidates: trimmed
    std::string value;        // candidates: as stored, after the value clean-up
};

// `text` is the line up to its first CR, LF or NUL, as the reader sees it,
// then the NUL or a line feed. The reader's own parse, so the device
// layer's text functions decide here too.
Line classify(const std::string &text, JobQueueLine *parsed)
{
    Line line;
    JobQueue_parse_line(text, parsed);
    switch (parsed->kind) {
    case JQ_LINE_JOB_QUEUE_HEADER:
    case JQ_LINE_OTHER_HEADER: {
        line.kind =
            parsed->kind == JQ_LINE_JOB_QUEUE_HEADER ? Line::JobQueueHeader : Line::OtherHeader;
        line.sectionName = std::string(parsed->key);
        const size_t close =
            static_cast<size_t>(parsed->key.data() - parsed->scratch.data()) + parsed->key.size();
        line.unclosed = close >= text.size() || text[close] != ']';
        if (!line.unclosed) {
            std::string_view rest = std::string_view(text).substr(close + 1);
            line.afterHeader = std::string(rest.substr(0, rest.find('\n')));
        }
        return line;
    }
    case JQ_LINE_NO_EQUALS: line.kind = Line::Candidate; return line;
    case JQ_LINE_ASSIGNMENT:
        line.kind = Line::Candidate;
        line.hasEquals = true;
        line.key = std::string(parsed->key);
        line.value = std::string(parsed->value);
        return line;
    default: return line;
    }
}

Line classify(const std::string &text)
{
    JobQueueLine parsed;
    return classify(text, &parsed);
}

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

// The whole file; false with the reason for anything but a readable regular file.
bool read_whole_file(const std::string &path, std::string *content, std::string *error)
{
    jobqueue_io::UniqueFd fd;
    if (!open_regular_file(path, &fd, error)) return false;
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = strerror(errno);
            return false;
        }
        content->append(chunk, static_cast<size_t>(got));
    }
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

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", u);
            result += escape;
        } else {
            result += c;
        }
    }
    return result + "\"";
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

// What a record's property is published as when the file never assigns it,
// and when it assigns `value` (after the reader's value clean-up).
std::string published_default(const KeyInfo &info)
{
    return info.type == Type::Text || info.type == Type::Uint16List ? "" : "0";
}

std::string published_from(const KeyInfo &info, const std::string &value)
{
    auto u16 = [](int32_t v) { return std::to_string(static_cast<uint16_t>(v)); };
    switch (info.type) {
    case Type::Text: {
        // The store's own text rules: the cut and the U+FFFD repair.
        JobQueueEntry scratch{};
        JobQueue_fill_value(&scratch, info.field, value);
        for (const auto &[name, text] : published(scratch))
            if (name == info.name) return text;
        return value.substr(0, kept_length(value, info.capacity));
    }
    case Type::Uint16: return u16(read_number(value).value);
    case Type::Uint32: return std::to_string(static_cast<uint32_t>(read_number(value).value));
    case Type::Uint16List: {
        std::string text;
        for (const std::string &element : split_list(value))
            text += (text.empty() ? "" : ",") + u16(read_number(element).value);
        return text;
    }
    }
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

class Checker {
public:
    void line(size_t number, std::string_view raw)
    {
        lineNumber_ = number;
        // The reader stops at the first CR or LF, and a NUL ends its text.
        size_t cut = raw.find_first_of(std::string_view("\r\0", 2));
        std::string_view seen = raw.substr(0, cut);
        if (cut != raw.npos) {
            std::string_view rest = raw.substr(cut);
            if (raw[cut] == '\0')
                warn("NUL byte at column " + std::to_string(cut + 1) +
                     ": the provider ignores the rest of the line");
            else if (rest.find_first_not_of('\r') != rest.npos)
                warn("carriage return at column " + std::to_string(cut + 1) +
                     ": the provider ignores the rest of the line");
        }
        // What ends what the reader sees, a NUL or a line end, decides on a
        // header without its bracket.
        JobQueueLine reading;
        Line parsed = classify(
            std::string(seen) + (cut != raw.npos && raw[cut] == '\0' ? '\0' : '\n'), &reading);
        if (parsed.kind != Line::Comment && parsed.kind != Line::Candidate && parsed.unclosed)
            unclosedHeader(parsed, reading);
        switch (parsed.kind) {
        case Line::Comment: return;
        case Line::JobQueueHeader:
            if (!JobQueue_opens_queue(reading, seenHeader_ && !inJobQueue_)) {
                inJobQueue_ = false;  // a section of another name, warned about above
                return;
            }
            return header(parsed);
        case Line::OtherHeader: return otherHeader(parsed);
        case Line::Candidate: return candidate(parsed);
        }
    }

    // Queue-level findings, on the published records; false when they do not
    // match the sections seen (the file changed in between).
    bool queues(const JobQueueNode *list)
    {
        std::vector<const JobQueueEntry *> entries;
        for (const JobQueueNode *node = list; node != nullptr; node = node->next)
            entries.push_back(node->entry);
        if (entries.size() != sections_.size()) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const JobQueueEntry *e = entries[i];
            lineNumber_ = sections_[i];
            std::string missing;
            for (int field : {JQ_FIELD_NAME, JQ_FIELD_SYSTEM_CREATION_CLASS_NAME,
                              JQ_FIELD_CREATION_CLASS_NAME}) {
                const KeyInfo &key = kKeys[field];
                if (*field_of(*e, key) == '\0')
                    missing += std::string(missing.empty() ? "" : ", ") + key.name;
            }
            if (!missing.empty())
                warn("queue without " + missing + ": published with an empty key");
            crossCheck(*e, assignments_[i]);
            for (size_t j = 0; j < i; ++j) {
                if (JobQueue_has_keys(entries[j], e->Name, e->SystemCreationClassName,
                                      e->CreationClassName, e->SystemName)) {
                    warn("queue " + quoted(e->Name) +
                         " has the same four keys as the queue on line " +
                         std::to_string(sections_[j]) +
                         ": getInstance and RequestStateChange only ever reach that one");
                    break;
                }
            }
        }
        return true;
    }

    std::vector<Warning> &warnings() { return warnings_; }
    const std::vector<size_t> &sections() const { return sections_; }

private:
    // The warnings explain the published values from the lines; a record that
    // differs from what the lines explain would make them wrong, so say so.
    void crossCheck(const JobQueueEntry &e,
                    const std::map<const KeyInfo *, std::pair<size_t, std::string>> &assigned)
    {
        size_t header = lineNumber_;
        for (const auto &[name, value] : published(e)) {
            const KeyInfo *info = find_key(name);
            if (info == nullptr) continue;  // SystemName
            auto found = assigned.find(info);
            std::string expected = found == assigned.end()
                                       ? published_default(*info)
                                       : published_from(*info, found->second.second);
            if (expected == value) continue;
            lineNumber_ = found == assigned.end() ? header : found->second.first;
            warn("the provider publishes " + std::string(info->name) + " as " + quoted(value) +
                 ", not " + quoted(expected) +
                 " as this checker reads the file; its warnings may be wrong");
        }
        lineNumber_ = header;
    }

    void warn(std::string text) { warnings_.push_back({lineNumber_, std::move(text)}); }

    void header(const Line &line)
    {
        inJobQueue_ = seenHeader_ = true;
        sections_.push_back(lineNumber_);
        assignments_.emplace_back();
        assigned_.clear();
        if (line.afterHeader.find_first_not_of(" \t\v\f") != std::string::npos)
            warn("text after ']' is ignored: " + quoted(line.afterHeader));
    }

    // Called before the header is taken, so the section it follows is known.
    void unclosedHeader(const Line &line, const JobQueueLine &reading)
    {
        std::string what = "header [" + line.sectionName + " has no closing ']'";
        if (line.kind == Line::OtherHeader)
            return warn(what + ": the provider reads it as a section named " +
                        quoted(line.sectionName));
        if (JobQueue_opens_queue(reading, seenHeader_ && !inJobQueue_))
            return warn(what + ": the provider takes it as a job queue section here (as the " +
                        "first header, or after a job queue section), but not after a section " +
                        "of another name");
        warn(what + ": after a section of another name the provider does not take it as a job " +
             "queue section (its line end is read as part of the name): its lines are not read");
    }

    void otherHeader(const Line &line)
    {
        inJobQueue_ = false;
        seenHeader_ = true;
        std::string squeezed;
        for (char c : lower(line.sectionName))
            if (c != '_' && c != ' ' && c != '\t' && c != '-') squeezed += c;
        if (looks_like(line.sectionName, "CIM_JobQueue") ||
            squeezed.find("jobqueue") != std::string::npos)
            warn(
                "section [" + line.sectionName +
                "] is not a job queue section (the name must be CIM_JobQueue): its lines are not read");
    }

    void candidate(const Line &line)
    {
        if (!inJobQueue_) {
            // Other sections belong to other programs; a job queue key before
            // the first header is most likely meant for a queue.
            if (!seenHeader_ && line.hasEquals && find_key(line.key) != nullptr)
                warn(std::string(find_key(line.key)->name) +
                     " before the first section header is ignored (no queue reads it)");
            return;
        }
        if (!line.hasEquals) return warn("line without '=' is ignored");
        const KeyInfo *info = find_key(line.key);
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
        auto earlier = assigned_.find(info->name);
        if (earlier != assigned_.end())
            warn(std::string(info->name) + " is given again (also on line " +
                 std::to_string(earlier->second) + "): this later value is used");
        assigned_[info->name] = lineNumber_;
        assignments_.back()[info] = {lineNumber_, line.value};
        switch (info->type) {
        case Type::Text: return text(*info, line.value);
        case Type::Uint16:
        case Type::Uint32: return number(info->name, info->type, line.value);
        case Type::Uint16List: return list(line.value);
        }
    }

    void text(const KeyInfo &info, const std::string &value)
    {
        size_t kept = kept_length(value, info.capacity);
        if (kept < value.size())
            warn(std::string(info.name) + " is " + std::to_string(value.size()) +
                 " bytes; the provider keeps the first " + std::to_string(kept) + ", up to " +
                 quoted(tail(value.substr(0, kept))) + ", and drops " +
                 quoted(tail(value.substr(kept), true)));
        size_t bad = invalid_utf8(std::string_view(value).substr(0, kept));
        if (bad != std::string_view::npos)
            warn(std::string(info.name) + " is not valid UTF-8 (byte " + std::to_string(bad + 1) +
                 " of the value): clients see U+FFFD in place of the invalid bytes");
    }

    void number(const std::string &what, Type type, const std::string &value)
    {
        Number n = read_number(value);
        if (!n.digits)
            return warn(what + " " + quoted(value) + " is not a number: the provider reads 0");
        if (!n.trailing.empty())
            warn(what + ": " + quoted(n.trailing) +
                 " after the number is ignored; the provider reads " + std::to_string(n.value));
        if (n.clamped)
            warn(what + " " + quoted(value) + " is out of the 32-bit range: clamped to " +
                 std::to_string(n.value));
        if (type == Type::Uint16 && (n.value < 0 || n.value > 65535))
            warn(what + " " + std::to_string(n.value) + " is published as uint16, i.e. " +
                 std::to_string(static_cast<uint16_t>(n.value)));
        if (type == Type::Uint32 && n.value < 0)
            warn(what + " " + std::to_string(n.value) + " is published as uint32, i.e. " +
                 std::to_string(static_cast<uint32_t>(n.value)));
    }

    void list(const std::string &value)
    {
        std::vector<std::string> elements = split_list(value);
        for (size_t i = 0; i < elements.size(); ++i)
            number("OperationalStatus element " + std::to_string(i + 1), Type::Uint16, elements[i]);
    }

    size_t lineNumber_ = 0;
    bool inJobQueue_ = false;
    bool seenHeader_ = false;
    std::vector<size_t> sections_;  // header line of each job queue section
    // Per section, the line and value of each key's assignment that counts.
    std::vector<std::map<const KeyInfo *, std::pair<size_t, std::string>>> assignments_;
    std::map<std::string, size_t> assigned_;  // key -> line, in the current section
    std::vector<Warning> warnings_;
};

int check(const std::string &path, bool quiet)
{
    std::string content, error;
    if (!read_whole_file(path, &content, &error)) {
        if (!quiet) fprintf(stderr, "%s: error: cannot read: %s\n", path.c_str(), error.c_str());
        return kUsage;
    }
    Checker checker;
    size_t number = 0;
    std::string_view rest(content);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        checker.line(++number, rest.substr(0, end));
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    }
    QueueList list;
    if (read_job_queue_file(path.c_str(), &list.head) != 0 || !checker.queues(list.head)) {
        if (!quiet)
            fprintf(stderr, "%s: error: cannot read (or changed while being read)\n", path.c_str());
        return kUsage;
    }
    std::vector<Warning> &warnings = checker.warnings();
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Warning &a, const Warning &b) { return a.line < b.line; });
    // Who else may change which file a change replaces, judged as a change does.
    const std::string refusal = JobQueue_path_refusal(path.c_str());
    const size_t warningCount = warnings.size() + (refusal.empty() ? 0 : 1);
    if (quiet) return warningCount == 0 ? kClean : kWarnings;

    size_t index = 0;
    for (const JobQueueNode *node = list.head; node != nullptr; node = node->next, ++index) {
        const JobQueueEntry &e = *node->entry;
        printf("%s:%zu: queue %s\n", path.c_str(), checker.sections()[index],
               quoted(e.Name).c_str());
        for (const auto &[key, value] : published(e)) {
            const KeyInfo *info = find_key(key);
            bool isText = key == "SystemName" || (info && info->type == Type::Text);
            std::string shown = key == "OperationalStatus" ? "{" + list_text(e, ", ") + "}"
                                : isText                   ? quoted(value)
                                                           : value;
            printf("    %-24s %s%s\n", key.c_str(), shown.c_str(),
                   key == "SystemName" ? "  (the device's system name, not from the file)" : "");
        }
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

int get(const std::string &path, const Selection &selection, const char *key)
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
    std::string line = std::string("\t") + setting.info->name + " \t= \t" + setting.written;
    Line parsed = classify(line);
    if (parsed.kind != Line::Candidate || !parsed.hasEquals ||
        find_key(parsed.key) != setting.info || parsed.value.empty())
        return false;
    switch (setting.info->type) {
    case Type::Text:
        *read = parsed.value.substr(0, kept_length(parsed.value, setting.info->capacity));
        return true;
    case Type::Uint16:
    case Type::Uint32: {
        Number n = read_number(parsed.value);
        *read = std::to_string(n.value);
        return n.digits && n.trailing.empty() && !n.clamped;
    }
    case Type::Uint16List: {
        read->clear();
        for (const std::string &element : split_list(parsed.value)) {
            Number n = read_number(element);
            if (!n.digits || !n.trailing.empty() || n.clamped) return false;
            *read += (read->empty() ? "" : ", ") + std::to_string(n.value);
        }
        return true;
    }
    }
    return false;
}

// Writes the settings into the queue's section; the caller holds the lock.
int apply(const std::string &path, const JobQueueEntry &queue, const std::vector<Setting> &settings)
{
    const char *const keys[JQ_KEY_COUNT] = {queue.Name, queue.SystemCreationClassName,
                                            queue.CreationClassName, queue.SystemName};
    std::vector<JobQueueSetting> edits;
    for (const Setting &s : settings) edits.push_back({s.info->name, s.written.c_str()});
    switch (edit_job_queue_file(path.c_str(), keys, edits.data(), edits.size())) {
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
    std::string refusal = JobQueue_path_refusal(path.c_str());
    if (!refusal.empty()) {
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
        return kNotWritten;
    }
    fprintf(stderr,
            "%s: %s: cannot be replaced (no space, a read-only file system?); it is unchanged\n",
            kProgram, path.c_str());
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
    // The path rule refuses before the lock, which is not taken through such a path.
    std::string refusal = JobQueue_path_refusal(path.c_str());
    if (!refusal.empty()) {
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
        return kNotWritten;
    }
    JobQueueConfigLock lock(path.c_str());
    if (!lock.locked()) {
        fprintf(stderr,
                "%s: %s: cannot take the configuration lock %s.lock within %u seconds; "
                "the file is unchanged\n",
                kProgram, path.c_str(), path.c_str(), JobQueue_lock_timeout());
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
    if (matches > 1 && !quiet)
        fprintf(stderr,
                "%s: note: %zu job queues are named %s; changing the first "
                "(--system-creation-class, --creation-class choose another)\n",
                kProgram, matches, quoted(selection.name).c_str());
    if (changes.empty()) return kClean;
    return apply(path, *queue, changes);
}

// ---- Command line ----------------------------------------------------------------

int usage_error(const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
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

    Selection selection;
    if (haveSystemCreationClass) selection.systemCreationClassName = systemCreationClass.c_str();
    if (haveCreationClass) selection.creationClassName = creationClass.c_str();

    if (command == "check") {
        if (args.size() > 1 || (args.size() == 1 && haveFile))
            return usage_error("check takes one FILE");
        if (haveSystemCreationClass || haveCreationClass)
            return usage_error("check selects no queue");
        return check(args.empty() ? path : args[0], quiet);
    }
    if (command == "get") {
        if (args.empty() || args.size() > 2) return usage_error("get takes QUEUE [KEY]");
        selection.name = args[0];
        return get(path, selection, args.size() == 2 ? args[1].c_str() : nullptr);
    }
    if (command == "set") {
        if (args.size() < 2) return usage_error("set takes QUEUE KEY=VALUE...");
        selection.name = args[0];
        std::vector<std::string> settings(args.begin() + 1, args.end());
        for (const std::string &s : settings)
            if (s.find('=') == std::string::npos) return usage_error("not KEY=VALUE: " + quoted(s));
        return set(path, selection, settings, quiet);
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
