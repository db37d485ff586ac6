// The configuration editor.
//
// The editor changes only the values it is asked to set; every other byte of
// the file stays. The new file is written to a temporary file created
// exclusively beside the file it replaces and flushed to disk; only then may
// it be renamed over it, so a reader sees either the old file or the new one,
// a failed write leaves the old file as it was, and a caller can still drop
// the change (when the device refuses it) after everything that can fail.

#include "config_editor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "file_attributes.h"
#include "file_io.h"
#include "host_support.h"
#include "jobqueue_trace.h"
#include "path_rule.h"
#include "rename_rule.h"
#include "temporary_name.h"

namespace {

using jobqueue_file::keep_extended_attributes;
using jobqueue_file::keep_owner_and_mode;
using jobqueue_io::UniqueFd;
using jobqueue_io::write_all;
using jobqueue_path::base_name_of;
using jobqueue_path::same_inode;
using jobqueue_path::trusted_owner;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// While alive, `signal` is blocked in this thread; one it raised meanwhile is
// consumed, so a file-size limit turns into a failed write instead of the
// broker being killed. One that was pending before stays pending.
class SignalHeld {
public:
    explicit SignalHeld(int signal) : signal_(signal)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal_);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        wasPending_ = pending();
    }
    ~SignalHeld()
    {
        if (!wasPending_ && pending()) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signal_);
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalHeld(const SignalHeld &) = delete;
    SignalHeld &operator=(const SignalHeld &) = delete;

private:
    bool pending() const
    {
        sigset_t set;
        return sigpending(&set) == 0 && sigismember(&set, signal_) == 1;
    }
    int signal_;
    sigset_t old_;
    bool wasPending_ = false;
};

// throws, as a std::string would.
class FileBytes {
public:
    // false on a read error.
    bool read_all(int fd, size_t expected)
    {
        size_t capacity = expected + 1;  // the end of the file is seen without growing
        grow(capacity);
        for (;;) {
            if (size_ == capacity) grow(capacity *= 2);
            ssize_t n = read(fd, data_.get() + size_, capacity - size_);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            size_ += static_cast<size_t>(n);
        }
    }
    operator std::string_view() const { return {data_.get(), size_}; }

private:
    void grow(size_t capacity)
    {
        auto *grown = static_cast<char *>(realloc(data_.get(), capacity));
        if (grown == nullptr) throw std::bad_alloc();
        data_.release();
        data_.reset(grown);
    }
    std::unique_ptr<char, FreeDeleter> data_;
    size_t size_ = 0;
};

struct Original {
    FileBytes content;
    JobQueuePathFacts facts;  // facts.file: as fstat saw the file that was read
    UniqueFd file;            // the file that was read, for its attributes
    UniqueFd directory;       // the target's directory
    // Whether a write after the read is sure to change the file's change
    // time (see compare_with).
    bool timesTell = false;
};

// Local file systems whose timestamps are the kernel's coarse clock itself,
// to the nanosecond: ext2/3/4, XFS, Btrfs, F2FS, tmpfs.
bool stamps_from_the_clock(int fd)
{
    struct statfs info;
    if (fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
        return true;
    default: return false;
    }
}

bool before(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The bytes of the file at `path`, once the path rule lets it be replaced.
// Nothing is opened through a link the rule refuses, and nothing but a
// regular file is opened at all: a FIFO or a device at the path cannot stall
// or move anything. The file and its directory are opened where the walk
// found them.
JobQueueEdit read_original(const char *path, Original *original)
{
    JobQueuePathWalk walk;
    JobQueuePathFacts &facts = walk.facts;
    if (JobQueue_walk_path(path, JobQueueLinkPolicy::FollowAll, &walk) != 0 || !walk.exists ||
        !S_ISREG(facts.file.st_mode))
        return JobQueueEdit::Unreadable;
    if (!JobQueue_path_refusal(facts, geteuid()).empty()) return JobQueueEdit::Failed;
    // Every write from now on is stamped with this clock's time or a later one.
    struct timespec readStart;
    clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
    UniqueFd &fd = original->file;
    fd.reset(openat(walk.at(), walk.entry.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return JobQueueEdit::Unreadable;
    // A file last changed in the tick this read began in could be written
    // again in that tick with the same change time: only its bytes can tell.
    original->timesTell = stamps_from_the_clock(fd.get()) && before(info.st_ctim, readStart);
    // Replaced between the walk and the open: judged again, as it is now.
    if (!same_inode(info, facts.file)) return JobQueueEdit::Failed;
    facts.file = info;
    if (!JobQueue_path_refusal(facts, geteuid()).empty()) return JobQueueEdit::Failed;

    original->directory.reset(walk.open_directory());
    struct stat directory;
    if (original->directory.get() < 0 || fstat(original->directory.get(), &directory) != 0 ||
        !same_inode(directory, facts.directoryInfo))
        return JobQueueEdit::Failed;
    // What the rename would fail on is refused now, before anyone acts on it.
    if (!JobQueue_rename_refusal(facts, fd.get(), original->directory.get(), geteuid()).empty())
        return JobQueueEdit::Failed;
    if (!original->content.read_all(fd.get(), static_cast<size_t>(info.st_size)))
        return JobQueueEdit::Unreadable;
    original->facts = std::move(facts);
    return JobQueueEdit::Done;
}

// Temporary files of writers killed before their rename. Only a lock holder
// writes one, and only beside the file it replaces, so while we hold the
// lock none of them is in use. Only names with the writers' mark are
// candidates, and of those only regular files of root's or ours with one
// link: anything else of that name is not a writer's leftover.
void remove_leftover_temporaries(int directory, std::string_view name)
{
    UniqueFd listed(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (listed.get() < 0) return;
    std::unique_ptr<DIR, int (*)(DIR *)> entries(fdopendir(listed.get()), closedir);
    if (!entries) return;
    listed.release();
    rewinddir(entries.get());
    while (const struct dirent *entry = readdir(entries.get())) {
        if (!jobqueue_temporary::is_temporary_of(entry->d_name, name)) continue;
        struct stat info;
        if (fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_nlink == 1 && trusted_owner(info.st_uid))
            unlinkat(directory, entry->d_name, 0);
    }
}

// One value to replace: bytes [begin, end) of the file become setting's value.
struct Replacement {
    size_t begin;
    size_t end;
    size_t setting;
};

// Where the first job queue section with the wanted keys needs its edits.
struct SectionEdits {
    bool found = false;
    std::vector<Replacement> replacements;
    std::vector<bool> present;
    size_t insertAt = 0;  // after the section's last assignment
};

// Finds the first job queue section whose keys, as the reader reads them,
// are `keys`, and in it the value of every line that assigns one of the
// settings' keys. Lines go through the reader's own line parser, so the
// editor and the reader cannot disagree on a line.
// The first matching section from `from`, a line start; with onlyFirst, only
// the section whose header is the line at `from`. Traced, every section is
// read to the end of the file as the reader reads it, so the trace shows
// each queue's appending and every assignment it stores.
SectionEdits find_section(std::string_view content, const char *const keys[JQ_KEY_COUNT],
                          const JobQueueSetting *settings, size_t count, bool traced,
                          size_t from = 0, bool onlyFirst = false)
{
    char systemName[sizeof JobQueueEntry{}.SystemName];
    JobQueue_system_name(systemName);

    // Each setting's field, so a line matches it as the reader would take it.
    std::vector<int> fields(count);
    for (size_t i = 0; i < count; ++i) fields[i] = JobQueue_find_key(settings[i].key);

    SectionEdits edits;
    SectionEdits current;
    bool inJobQueue = false;
    bool inOtherSection = false;
    JobQueueEntry entry{};

    auto section_matches = [&] {
        return !edits.found && inJobQueue &&
               JobQueue_has_keys(&entry, keys[0], keys[1], keys[2], keys[3]);
    };
    auto take_match = [&] {
        edits = std::move(current);
        edits.found = true;
    };
    JobQueueLine line;
    size_t position = from;
    while (position < content.size()) {
        size_t newline = content.find('\n', position);
        size_t next = newline == content.npos ? content.size() : newline + 1;
        JobQueue_parse_line(content.substr(position, next - position), &line);
        if (onlyFirst && position == from && line.kind != JQ_LINE_JOB_QUEUE_HEADER) break;
        if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
            if (section_matches()) {
                take_match();
                if (!traced) break;
            }
            if (onlyFirst && position != from) break;
            inJobQueue = JobQueue_opens_queue(line, inOtherSection);
            inOtherSection = !inJobQueue;
            if (inJobQueue) {
                if (traced) {
                    // The record this section is read into, as the reader appends one.
                    JQ_TRACE_ENTER("AppendJobQueueList");
                    JQ_TRACE_LEAVE("AppendJobQueueList");
                }
                current = SectionEdits{};
                current.present.assign(count, false);
                current.insertAt = next;
                entry = JobQueueEntry{};
                memcpy(entry.SystemName, systemName, sizeof systemName);
            }
        } else if (inJobQueue && line.kind == JQ_LINE_ASSIGNMENT) {
            current.insertAt = next;
            for (size_t i = 0; i < count; ++i) {
                if (fields[i] < 0 || line.field != fields[i]) continue;
                current.replacements.push_back(
                    {position + line.valueBegin, position + line.valueEnd, i});
                current.present[i] = true;
            }
            // Only the keys decide the match; traced, every value the reader
            // stores is passed through its store (the others into no record).
            if (!line.value.empty() && (JobQueue_is_key_field(line.field) || traced))
                JobQueue_fill_value(JobQueue_is_key_field(line.field) ? &entry : nullptr,
                                    line.field, line.value);
        }
        position = next;
    }
    if (section_matches()) take_match();
    return edits;
}

// The line end of the last ended line before `at`, for a line the editor adds
// there, so a CRLF file stays CRLF.
std::string_view line_end_before(std::string_view content, size_t at)
{
    size_t newline = content.substr(0, at).rfind('\n');
    if (newline != content.npos && newline > 0 && content[newline - 1] == '\r') return "\r\n";
    return "\n";
}

// A temporary file beside the target, removed unless it was handed on.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string &target)
    {
        std::string_view name = base_name_of(target);
        path_ = jobqueue_temporary::pattern(
            std::string_view(target).substr(0, target.size() - name.size()), name);
        fd_.reset(jobqueue_temporary::create(&path_, O_CLOEXEC));
        if (fd_.get() < 0) path_.clear();
    }
    ~TemporaryFile()
    {
        fd_.reset();
        if (!path_.empty()) unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return fd_.get(); }
    bool finish() { return fsync(fd_.get()) == 0 && fd_.close_checked(); }
    // Hands the file on: no longer removed here.
    std::string release()
    {
        std::string path;
        path.swap(path_);
        return path;
    }

private:
    std::string path_;
    UniqueFd fd_;
};

// The new file is handed to `*temporaryPath`; a failure is told why.
JobQueueEdit write_edited(const Original &original, const SectionEdits &edits,
                          const JobQueueSetting *settings, size_t count, std::string *temporaryPath,
                          JobQueueEditFailure *failure)
{
    auto failed = [failure](int cause) {
        failure->error = cause;
        return JobQueueEdit::Failed;
    };
    std::string_view content(original.content);
    std::string added;
    for (size_t i = 0; i < count; ++i) {
        if (edits.present[i]) continue;
        std::string_view end = line_end_before(content, edits.insertAt);
        if (added.empty() && edits.insertAt == content.size() && !content.empty() &&
            content.back() != '\n')
            added.append(end);
        added.append("\t").append(settings[i].key).append(" \t= \t").append(settings[i].value);
        added.append(end);
    }
    size_t newSize = content.size() + added.size();
    for (const Replacement &r : edits.replacements)
        newSize = newSize - (r.end - r.begin) + strlen(settings[r.setting].value);
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        newSize > limit.rlim_cur)
        return failed(EFBIG);

    TemporaryFile temporary(original.facts.target);
    if (temporary.fd() < 0) return failed(errno);
    int fd = temporary.fd();
    if (!keep_owner_and_mode(fd, original.facts.file) ||
        !keep_extended_attributes(original.file.get(), fd, &failure->attribute))
        return failed(errno);

    SignalHeld fileSizeLimit(SIGXFSZ);
    size_t done = 0;
    auto copy_to = [&](size_t at) {
        bool ok = write_all(fd, content.data() + done, at - done);
        done = at;
        return ok;
    };
    size_t r = 0;
    for (; r < edits.replacements.size(); ++r) {
        const Replacement &replacement = edits.replacements[r];
        if (replacement.begin > edits.insertAt) break;
        const char *value = settings[replacement.setting].value;
        if (!copy_to(replacement.begin) || !write_all(fd, value, strlen(value)))
            return failed(errno);
        done = replacement.end;
    }
    if (!copy_to(edits.insertAt) || !write_all(fd, added.data(), added.size()) ||
        !copy_to(content.size()))
        return failed(errno);
    if (!temporary.finish()) return failed(errno);
    // Swapped, not copied: a copy that ran out of memory after the release
    // would leave the new file behind.
    std::string released = temporary.release();
    temporaryPath->swap(released);
    return JobQueueEdit::Done;
}

// Whether the file at `path` is still, byte for byte, the one `original`
// was read from.
enum class Sameness { Same, Changed, Gone };

Sameness compare_with(const char *path, const Original &original)
{
    JobQueuePathFacts now;
    if (JobQueue_inspect_path(path, &now) != 0 || !S_ISREG(now.file.st_mode)) return Sameness::Gone;
    const std::string_view content(original.content);
    if (now.target != original.facts.target || !same_inode(now.file, original.facts.file) ||
        static_cast<size_t>(now.file.st_size) != content.size() ||
        !JobQueue_path_refusal(now, geteuid()).empty())
        return Sameness::Changed;
    UniqueFd fd(
        open(now.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Sameness::Gone;
    if (!same_inode(info, original.facts.file)) return Sameness::Changed;
    // Any change of the file sets its change time to the clock's time. A
    // file last changed before the tick its read began has a change time no
    // later write can repeat, so the times tell (as git tells a racily clean
    // index entry); otherwise, and where the file system's times are not the
    // clock's, the bytes decide.
    const struct stat &was = original.facts.file;
    if (original.timesTell) {
        auto same_time = [](const struct timespec &a, const struct timespec &b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return same_time(info.st_ctim, was.st_ctim) && same_time(info.st_mtim, was.st_mtim) &&
                       info.st_size == was.st_size
                   ? Sameness::Same
                   : Sameness::Changed;
    }
    char block[64 * 1024];
    size_t at = 0;
    for (;;) {
        ssize_t n = read(fd.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Sameness::Gone;
        }
        if (n == 0) return at == content.size() ? Sameness::Same : Sameness::Changed;
        if (at + static_cast<size_t>(n) > content.size() ||
            memcmp(block, content.data() + at, static_cast<size_t>(n)) != 0)
            return Sameness::Changed;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

// ---- Editor -------------------------------------------------------------

struct JobQueueEditState {
    // The request, kept to be applied again to a file that changed.
    std::string path;
    std::string keyTexts[JQ_KEY_COUNT];
    const char *keys[JQ_KEY_COUNT] = {};
    std::vector<std::string> texts;  // each setting's key and value
    std::vector<JobQueueSetting> settings;
    bool traced = false;  // the steps are traced as a state change's
    // What it was prepared from, and the new file.
    Original original;
    SectionEdits edits;
    std::string temporary;

    JobQueueEditState(const char *configPath, const char *const request[JQ_KEY_COUNT],
                      const JobQueueSetting *given, size_t count)
        : path(configPath)
    {
        for (int i = 0; i < JQ_KEY_COUNT; ++i) {
            keyTexts[i] = request[i];
            keys[i] = keyTexts[i].c_str();
        }
        texts.reserve(2 * count);
        for (size_t i = 0; i < count; ++i) {
            texts.emplace_back(given[i].key);
            texts.emplace_back(given[i].value);
        }
        for (size_t i = 0; i < count; ++i)
            settings.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    }
    ~JobQueueEditState() { drop_new_file(); }

    void drop_new_file()
    {
        if (!temporary.empty()) unlink(temporary.c_str());
        temporary.clear();
    }

    // The read: the path rule and the rename rule, the file's bytes, the
    // sweep and the search.
    JobQueueEdit read(const JobQueuePlace *place)
    {
        try {
            return read_and_search(place);
        } catch (...) {  // no memory for the file's bytes
            return JobQueueEdit::Failed;
        }
    }
    JobQueueEdit read_and_search(const JobQueuePlace *place)
    {
        drop_new_file();
        original.content = FileBytes{};
        original.facts = JobQueuePathFacts{};
        original.file.reset();
        original.directory.reset();
        edits = SectionEdits{};
        JobQueueEdit result = read_original(path.c_str(), &original);
        if (result != JobQueueEdit::Done) return result;
        remove_leftover_temporaries(original.directory.get(), base_name_of(original.facts.target));
        const std::string_view content = original.content;
        // Only the section the lookup found is read again when the file is
        // the one it read; anything unexpected there means a full search.
        if (!traced && place != nullptr && JobQueue_place_unchanged(*place, original.facts.file) &&
            place->offset < content.size() &&
            (place->offset == 0 || content[place->offset - 1] == '\n'))
            edits = find_section(content, keys, settings.data(), settings.size(), false,
                                 place->offset, true);
        if (!edits.found)
            edits = find_section(content, keys, settings.data(), settings.size(), traced);
        return edits.found ? JobQueueEdit::Done : JobQueueEdit::NoQueue;
    }

    JobQueueEdit write(JobQueueEditFailure *failure)
    {
        try {
            return write_edited(original, edits, settings.data(), settings.size(), &temporary,
                                failure);
        } catch (...) {  // no memory for an added line
            failure->error = ENOMEM;
            return JobQueueEdit::Failed;
        }
    }

    // The two steps, traced as a state change's when it is one.
    JobQueueEdit traced_read(const JobQueuePlace *place)
    {
        return traced_as("enum_all_JobQueue", "ProcessJobQueueIniFile",
                         [&] { return read(place); });
    }
    JobQueueEdit traced_write(JobQueueEditFailure *failure)
    {
        return traced_as("Edit_JobQueue_Ini", "FillINIFile", [&] { return write(failure); });
    }
    template <typename Step>
    JobQueueEdit traced_as(const char *outer, const char *inner, Step step)
    {
        if (!traced) return step();
        JQ_TRACE_ENTER(outer);
        JQ_TRACE_ENTER(inner);
        JobQueueEdit result = step();
        JQ_TRACE_LEAVE(inner);
        JQ_TRACE_LEAVE(outer);
        return result;
    }
};

JobQueuePendingEdit::JobQueuePendingEdit() = default;

JobQueuePendingEdit::~JobQueuePendingEdit()
{
    discard();
}

bool JobQueuePendingEdit::pending() const
{
    return state && !state->temporary.empty();
}

void JobQueuePendingEdit::discard()
{
    state.reset();
}

JobQueueEdit JobQueuePendingEdit::commit(JobQueueEditFailure *failure)
{
    JobQueueEditFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = JobQueueEditFailure{};
    if (!pending()) return JobQueueEdit::Failed;
    JobQueueEditState &s = *state;
    auto finished = [this](JobQueueEdit result) {
        discard();
        return result;
    };
    // A writer that ignores the lock and never stops writing cannot hold the
    // change forever: after this many rounds the file stays as it is.
    constexpr int kRounds = 8;
    try {
        for (int round = 0;; ++round) {
            switch (compare_with(s.path.c_str(), s.original)) {
            case Sameness::Gone: return finished(JobQueueEdit::Unreadable);
            case Sameness::Same: {
                errno = 0;  // a device layer's rename may fail without setting it
                if (rename_local(s.temporary.c_str(), s.original.facts.target.c_str()) != 0) {
                    failure->error = errno;
                    return finished(JobQueueEdit::Failed);
                }
                s.temporary.clear();
                // The rename is only durable once the directory is on disk
                // too; the file has been replaced either way, so this cannot
                // undo the change.
                fsync(s.original.directory.get());
                return finished(JobQueueEdit::Done);
            }
            case Sameness::Changed: break;
            }
            if (round == kRounds) return finished(JobQueueEdit::Failed);
            // Written meanwhile: the same edit on the file as it is now.
            JobQueueEdit read = s.traced_read(nullptr);
            if (read != JobQueueEdit::Done) return finished(read);
            JobQueueEdit written = s.traced_write(failure);
            if (written != JobQueueEdit::Done) return finished(written);
        }
    } catch (...) {  // no memory for the file's bytes
        failure->error = ENOMEM;
        return finished(JobQueueEdit::Failed);
    }
}

namespace {

// Starts a change: the request kept, then the read.
JobQueueEdit start_edit(const char *path, const char *const keys[JQ_KEY_COUNT],
                        const JobQueueSetting *settings, size_t count, bool traced,
                        const JobQueuePlace *place, JobQueuePendingEdit *pending)
{
    pending->discard();
    for (int i = 0; i < JQ_KEY_COUNT; ++i)
        if (keys[i] == nullptr) return JobQueueEdit::NoQueue;
    // Found as a lookup finds it: by the published form of the keys.
    const JobQueuePublishedKeys published(keys);
    pending->state = std::make_unique<JobQueueEditState>(path, published.keys(), settings, count);
    pending->state->traced = traced;
    JobQueueEdit read = pending->state->traced_read(place);
    if (read != JobQueueEdit::Done) pending->discard();
    return read;
}

}  // namespace

JobQueueEdit prepare_job_queue_edit(const char *path, const char *const keys[JQ_KEY_COUNT],
                                    const JobQueueSetting *settings, size_t count,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending,
                                    JobQueueEditFailure *failure)
{
    JobQueueEditFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = JobQueueEditFailure{};
    try {
        JobQueueEdit read = start_edit(path, keys, settings, count, false, place, pending);
        if (read != JobQueueEdit::Done) return read;
        JobQueueEdit written = pending->state->write(failure);
        if (written != JobQueueEdit::Done) pending->discard();
        return written;
    } catch (...) {  // no memory for the file's bytes
        pending->discard();
        failure->error = ENOMEM;
        return JobQueueEdit::Failed;
    }
}

JobQueueEdit edit_job_queue_file(const char *path, const char *const keys[JQ_KEY_COUNT],
                                 const JobQueueSetting *settings, size_t count,
                                 const JobQueuePlace *place, JobQueueEditFailure *failure)
{
    JobQueuePendingEdit pending;
    JobQueueEdit prepared =
        prepare_job_queue_edit(path, keys, settings, count, place, &pending, failure);
    if (prepared != JobQueueEdit::Done) return prepared;
    return pending.commit(failure);
}

JobQueueEdit read_JobQueue_for_edit(const char *const keys[JQ_KEY_COUNT], int32_t state,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending)
{
    try {
        const std::string value = std::to_string(state);
        const JobQueueSetting settings[] = {{"EnabledState", value.c_str()},
                                            {"RequestedState", value.c_str()}};
        return start_edit(JobQueue_config_path(), keys, settings, 2, jobqueue_trace::enabled(),
                          place, pending);
    } catch (...) {  // no memory for the request or the file's bytes
        pending->discard();
        return JobQueueEdit::Failed;
    }
}

JobQueueEdit Edit_JobQueue_Ini(JobQueuePendingEdit *pending)
{
    if (!pending->state) return JobQueueEdit::Failed;
    JobQueueEditFailure failure;
    JobQueueEdit written = JobQueueEdit::Failed;
    try {
        written = pending->state->traced_write(&failure);
    } catch (...) {  // no memory for an added line
    }
    if (written != JobQueueEdit::Done) pending->discard();
    return written;
}
