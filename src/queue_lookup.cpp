// The lookup of one job queue by its four keys, and where it was found.

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "JobQueue.h"
#include "jobqueue_trace.h"
#include "section_reader.h"
#include "store_internal.h"

using namespace jobqueue_store;

namespace {

// How much of the file a lookup reads.
enum class LookupReading {
    // Only what can decide the match (untraced): headers and the lines whose
    // key starts like one of the three keys the file gives, into a record on
    // the stack; the one section that matches is then read again from its
    // header, whole, into the record the caller gets.
    KeysThenMatch,
    // Every section whole up to the first match.
    UpToMatch,
    // Every section whole, as an enumeration does (traced), so that its
    // trace shows every queue's appending and assignments: the first match
    // is kept, and each later section is read into a record of its own and
    // dropped.
    EverySection,
};

// Holds one section at a time and stops at the first with the four keys.
class LookupSink {
public:
    LookupSink(const char *name, const char *systemCreationClassName, const char *creationClassName,
               const char *systemName, LookupReading reading)
        : name_(name),
          sccn_(systemCreationClassName),
          ccn_(creationClassName),
          systemName_(systemName),
          keysOnly_(reading == LookupReading::KeysThenMatch),
          readsAll_(reading == LookupReading::EverySection)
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
            return append_traced(&later_, systemName, &added);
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
        return append_traced(&node_, systemName, &added);
    }
    int assign(int field, std::string_view value)
    {
        if (matched_) return fill_traced(later_->entry, field, value, true);
        if (field == JQ_FIELD_NAME) keep_file_name(fileName_, value);
        if (!keysOnly_) return fill_traced(node_->entry, field, value, true);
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
        if (append_traced(&node_, keys_.SystemName, &added) != 0) return 1;
        if (lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) return 1;
        JobQueueLineReader reader(fd_);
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
            if (fill_traced(node_->entry, line.field, line.value, true) != 0) return 1;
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

}  // namespace

int find_job_queue_in_file(const char *path, const char *name, const char *systemCreationClassName,
                           const char *creationClassName, const char *systemName,
                           JobQueueEntry **found, JobQueuePlace *place)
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
    const LookupReading reading =
        jobqueue_trace::enabled() ? LookupReading::EverySection : LookupReading::KeysThenMatch;
    LookupSink sink(name, systemCreationClassName, creationClassName, systemName, reading);
    // Only an untraced lookup reads its match a second time, so a failure
    // there has no trace line to write.
    if (read_sections(path, sink) != 0 || sink.failed()) return 1;
    if (sink.changed()) {
        LookupSink whole(name, systemCreationClassName, creationClassName, systemName,
                         LookupReading::UpToMatch);
        if (read_sections(path, whole) != 0) return 1;
        return take_found(whole, found, place);
    }
    return take_found(sink, found, place);
}

bool JobQueue_place_unchanged(const JobQueuePlace &place, const struct stat &info)
{
    auto same_time = [](const struct timespec &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return place.known && place.device == info.st_dev && place.inode == info.st_ino &&
           place.size == info.st_size && same_time(place.modified, info.st_mtim) &&
           same_time(place.changed, info.st_ctim);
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
