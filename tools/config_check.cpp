#include "config_check.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <limits>
#include <string_view>
#include <vector>

#include "JobQueue.h"
#include "config_listing.h"
#include "config_reading.h"
#include "config_tool.h"
#include "message_text.h"
#include "rename_rule.h"

namespace jobqueue_config {

namespace {

// The most OperationalStatus values a queue holds, as its count can tell.
constexpr size_t kMostListValues =
    std::numeric_limits<decltype(JobQueueEntry::OperationalStatusCount)>::max();

struct Warning {
    size_t line;
    std::string text;
};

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
            if (*JobQueue_text_field(&e, field) == '\0')
                missing += std::string(missing.empty() ? "" : ", ") + name_of(field);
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
        for (int field = 0; field < JQ_FIELD_COUNT; ++field) {
            const Given &given = section.given[field];
            if (agrees(e, field, given)) continue;
            std::string expected;
            switch (kJobQueueKeys[field].published) {
            case JQ_PUBLISHED_STRING: expected = text_of(given); break;
            case JQ_PUBLISHED_UINT16:
                expected = std::to_string(static_cast<uint16_t>(given.number));
                break;
            case JQ_PUBLISHED_UINT32:
                expected = std::to_string(static_cast<uint32_t>(given.number));
                break;
            case JQ_PUBLISHED_UINT16_ARRAY:
                for (uint32_t i = 0; i < given.count; ++i)
                    expected += (i ? "," : "") + std::to_string(lists_[given.at + i]);
                break;
            }
            warnAt(given.line != 0 ? given.line : section.header,
                   "the provider publishes " + std::string(name_of(field)) + " as " +
                       quoted(published_value(e, field)) + ", not " + quoted(expected) +
                       " as this checker reads the file; its warnings may be wrong");
        }
    }

    // Whether the record publishes what the section's assignment (or its
    // absence) explains. The lines were read with the store's own rules, so
    // a difference means the file changed or a record was filled otherwise.
    bool agrees(const JobQueueEntry &e, int field, const Given &given) const
    {
        switch (kJobQueueKeys[field].published) {
        case JQ_PUBLISHED_STRING:
            return strcmp(JobQueue_text_field(&e, field), text_of(given)) == 0;
        case JQ_PUBLISHED_UINT16:
            return static_cast<uint16_t>(given.number) ==
                   static_cast<uint16_t>(*JobQueue_number_field(&e, field));
        case JQ_PUBLISHED_UINT32:
            return static_cast<uint32_t>(given.number) ==
                   static_cast<uint32_t>(*JobQueue_number_field(&e, field));
        case JQ_PUBLISHED_UINT16_ARRAY: {
            if (given.count != e.OperationalStatusCount) return false;
            for (uint32_t i = 0; i < given.count; ++i)
                if (lists_[given.at + i] != static_cast<uint16_t>(e.OperationalStatus[i]))
                    return false;
            return true;
        }
        }
        return false;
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
                warn(std::string(name_of(line.field)) +
                     " before the first section header is ignored (no queue reads it)");
            return;
        }
        if (!hasEquals) return warn("line without '=' is ignored");
        const int field = line.field;
        if (line.value.empty())
            return warn("empty value for " +
                        (field >= 0 ? std::string(name_of(field)) : quoted(line.key)) +
                        ": the line is ignored");
        if (field < 0) {
            if (JobQueue_equal_ignoring_case(line.key, "SystemName"))
                return warn(
                    "SystemName is ignored: the provider publishes the device's system name");
            std::string hint;
            for (const JobQueueKey &k : kJobQueueKeys)
                if (looks_like(line.key, k.name))
                    hint = " (did you mean " + std::string(k.name) + "?)";
            return warn("unknown key " + quoted(line.key) + " is ignored" + hint);
        }
        Given &given = sections_.back().given[field];
        if (given.line != 0)
            warn(std::string(name_of(field)) + " is given again (also on line " +
                 std::to_string(given.line) + "): this later value is used");
        given.line = lineNumber_;
        switch (const int published = kJobQueueKeys[field].published) {
        case JQ_PUBLISHED_STRING: return text(field, line.value, &given);
        case JQ_PUBLISHED_UINT16:
        case JQ_PUBLISHED_UINT32:
            given.number = number(name_of(field), 0, published, line.value);
            return;
        case JQ_PUBLISHED_UINT16_ARRAY: return list(line.value, &given);
        }
    }

    void text(int field, std::string_view value, Given *given)
    {
        // The store's own text rules: the cut, and the U+FFFD repair, which
        // the store's own copy makes of a text it does not keep as it stands.
        const JobQueueTextCut cut = JobQueue_text_cut(value, kJobQueueKeys[field].capacity);
        const bool whole = cut.kept == value.size() && cut.invalid == std::string_view::npos;
        given->at = texts_.size();
        if (whole) {
            texts_.append(value);
        } else {
            JobQueueEntry scratch{};
            JobQueue_fill_value(&scratch, field, value);
            texts_.append(JobQueue_text_field(&scratch, field));
        }
        given->count = static_cast<uint32_t>(texts_.size() - given->at);
        texts_ += '\0';
        const size_t kept = cut.kept;
        if (kept < value.size())
            warn(std::string(name_of(field)) + " is " + std::to_string(value.size()) +
                 " bytes; the provider keeps the first " + std::to_string(kept) + ", up to " +
                 quoted(end_of(value.substr(0, kept))) + ", and drops " +
                 quoted(start_of(value.substr(kept))));
        if (cut.invalid != std::string_view::npos)
            warn(std::string(name_of(field)) + " is not valid UTF-8 (byte " +
                 std::to_string(cut.invalid + 1) +
                 " of the value): clients see U+FFFD in place of the invalid bytes");
    }

    // The number the reader takes from `value`, with the warnings about it;
    // `element` counts from 1 in a list, 0 for a plain number.
    // `published` is the JQ_PUBLISHED_* type of the number.
    int32_t number(const char *key, size_t element, int published, std::string_view value)
    {
        const JobQueueNumber n = JobQueue_read_number(value);
        const std::string_view trailing = n.digits ? value.substr(n.end) : std::string_view();
        // Named only for a warning: most numbers give none.
        auto name = [&] {
            return element == 0 ? std::string(key)
                                : std::string(key) + " element " + std::to_string(element);
        };
        if (!n.digits) {
            warn(name() + " " + quoted(value) + " is not a number: the provider reads 0");
            return n.value;
        }
        if (!trailing.empty())
            warn(name() + ": " + quoted(trailing) +
                 " after the number is ignored; the provider reads " + std::to_string(n.value));
        if (n.clamped)
            warn(name() + " " + quoted(value) + " is out of the 32-bit range: clamped to " +
                 std::to_string(n.value));
        if (published == JQ_PUBLISHED_UINT16 && (n.value < 0 || n.value > 65535))
            warn(name() + " " + std::to_string(n.value) + " is published as uint16, i.e. " +
                 std::to_string(static_cast<uint16_t>(n.value)));
        if (published == JQ_PUBLISHED_UINT32 && n.value < 0)
            warn(name() + " " + std::to_string(n.value) + " is published as uint32, i.e. " +
                 std::to_string(static_cast<uint32_t>(n.value)));
        return n.value;
    }

    void list(std::string_view value, Given *given)
    {
        const JobQueueListElements elements(std::string(value).c_str());
        given->at = lists_.size();
        given->count = static_cast<uint32_t>(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            lists_.push_back(static_cast<uint16_t>(
                number("OperationalStatus", i + 1, JQ_PUBLISHED_UINT16, elements[i])));
        if (elements.size() == kMostListValues) cut_list(value, elements);
    }

    // A count holds at most 65535 values, so a splitter that gives that many
    // may have dropped the rest. The elements stand in the value in order:
    // past the last one, anything but blanks and a closing brace was dropped.
    void cut_list(std::string_view value, const JobQueueListElements &elements)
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
             ", up to " + quoted(end_of(value.substr(0, end))) + ", and drops " +
             quoted(start_of(rest)));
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

}  // namespace

int check_file(const std::string &path, bool quiet, FILE *out, FILE *err)
{
    std::string error;
    jobqueue_io::UniqueFd file;
    if (!open_regular_file(path, &file, &error)) {
        if (!quiet) fprintf(err, "%s: error: cannot read: %s\n", path.c_str(), error.c_str());
        return kUsage;
    }
    // The reader's records and this checker's reading of the lines meet only
    // in Checker::finish, so the lines are read on a thread of their own
    // while the reader reads the file here (or in lines.get() below, when no
    // thread can be started).
    Checker checker;
    std::future<bool> lines = std::async(std::launch::async | std::launch::deferred, [&] {
        JobQueueLineReader reader(file.get());
        char *line;
        size_t size;
        int got;
        while ((got = reader.next(&line, &size)) == 1) checker.line(std::string_view(line, size));
        if (got < 0) error = strerror(errno);
        return got == 0;
    });
    QueueList records;
    const bool read = read_job_queue_file(path.c_str(), &records.head) == 0;
    if (!lines.get()) {
        if (!quiet) fprintf(err, "%s: error: cannot read: %s\n", path.c_str(), error.c_str());
        return kUsage;
    }
    if (!read || !checker.finish(records.head)) {
        if (!quiet)
            fprintf(err, "%s: error: cannot read (or changed while being read)\n", path.c_str());
        return kUsage;
    }
    std::vector<Warning> &warnings = checker.warnings();
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Warning &a, const Warning &b) { return a.line < b.line; });
    // Who else may change which file a change replaces, and what the rename
    // would fail on, judged as a change does.
    const std::string refusal = JobQueue_change_refusal(path.c_str());
    const size_t warningCount = warnings.size() + (refusal.empty() ? 0 : 1);
    if (quiet) return warningCount == 0 ? kClean : kWarnedOrRefused;

    size_t index = 0;
    {
        Listing listing(out);
        for (const JobQueueNode *node = records.head; node != nullptr; node = node->next, ++index)
            print_queue(listing, path, checker.headerLine(index), *node->entry);
    }
    for (const Warning &w : warnings)
        fprintf(err, "%s:%zu: warning: %s\n", path.c_str(), w.line, w.text.c_str());
    if (!refusal.empty())
        fprintf(err, "%s: warning: a state change will be refused: %s\n", path.c_str(),
                refusal.c_str());
    fprintf(out, "%s: %zu job queue%s, %zu warning%s\n", path.c_str(), index, index == 1 ? "" : "s",
            warningCount, warningCount == 1 ? "" : "s");
    return warningCount == 0 ? kClean : kWarnedOrRefused;
}

}  // namespace jobqueue_config
