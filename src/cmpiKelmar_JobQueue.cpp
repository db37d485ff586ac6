// CIM objects built from job queue records, the configuration editor and
// the configuration lock.
//
// The editor changes only the values it is asked to set; every other byte of
// the file stays. The new file is written to a temporary file created
// exclusively beside the file it replaces and flushed to disk; only then may
// it be renamed over it, so a reader sees either the old file or the new one,
// a failed write leaves the old file as it was, and a caller can still drop
// the change (when the device refuses it) after everything that can fail.

#include "cmpiKelmar_JobQueue.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmpimacs.h"
#include "file_io.h"
#include "host_support.h"
#include "jobqueue_trace.h"

static const char *const _ClassName = "CIM_JobQueue";

const char *const g_JQKeyList[JQ_KEY_COUNT] = {"Name", "SystemCreationClassName",
                                               "CreationClassName", "SystemName"};

// ---- Builders -----------------------------------------------------------

namespace {

// A new path of class CIM_JobQueue in the namespace of the request's path.
CMPIObjectPath *new_class_path(const CMPIBroker *broker, const CMPIObjectPath *objectPath,
                               CMPIStatus *status)
{
    CMPIString *nameSpace = objectPath ? CMGetNameSpace(objectPath, status) : nullptr;
    const char *nameSpaceText = nameSpace ? CMGetCharsPtr(nameSpace, nullptr) : nullptr;
    CMPIObjectPath *path =
        nameSpaceText ? CMNewObjectPath(broker, nameSpaceText, _ClassName, status) : nullptr;
    if (CMIsNullObject(path)) {
        CMSetStatusWithChars(broker, status, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
        return nullptr;
    }
    return path;
}

bool set_text(CMPIInstance *instance, const char *name, const char *text)
{
    return CMSetProperty(instance, name, text, CMPI_chars).rc == CMPI_RC_OK;
}

bool set_uint16(CMPIInstance *instance, const char *name, int32_t number)
{
    CMPIValue value;
    value.uint16 = static_cast<CMPIUint16>(number);
    return CMSetProperty(instance, name, &value, CMPI_uint16).rc == CMPI_RC_OK;
}

bool set_uint32(CMPIInstance *instance, const char *name, int32_t number)
{
    CMPIValue value;
    value.uint32 = static_cast<CMPIUint32>(number);
    return CMSetProperty(instance, name, &value, CMPI_uint32).rc == CMPI_RC_OK;
}

bool set_operational_status(const CMPIBroker *broker, CMPIInstance *instance,
                            const JobQueueEntry *entry, CMPIStatus *status)
{
    CMPIArray *array = CMNewArray(broker, entry->OperationalStatusCount, CMPI_uint16, status);
    if (CMIsNullObject(array)) return false;
    for (CMPICount i = 0; i < entry->OperationalStatusCount; ++i) {
        CMPIValue element;
        element.uint16 = static_cast<CMPIUint16>(entry->OperationalStatus[i]);
        CMSetArrayElementAt(array, i, &element, CMPI_uint16);
    }
    CMPIValue value;
    value.array = array;
    return CMSetProperty(instance, "OperationalStatus", &value, CMPI_uint16A).rc == CMPI_RC_OK;
}

}  // namespace

CMPIObjectPath *_makePath_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                   const CMPIObjectPath *objectPath, const JobQueueEntry *entry,
                                   CMPIStatus *status)
{
    (void)context;
    JQ_TRACE_ENTER("_makePath_JobQueue");
    CMPIObjectPath *path = new_class_path(broker, objectPath, status);
    if (path == nullptr) {
        JQ_TRACE_LEAVE("_makePath_JobQueue");
        return nullptr;
    }
    const char *const values[] = {entry->Name, entry->SystemCreationClassName,
                                  entry->CreationClassName, entry->SystemName};
    for (int i = 0; i < JQ_KEY_COUNT; ++i) {
        if (CMAddKey(path, g_JQKeyList[i], values[i], CMPI_chars).rc != CMPI_RC_OK) {
            JQ_TRACE_LEAVE("_makePath_JobQueue");
            return nullptr;
        }
    }
    JQ_TRACE_LEAVE("_makePath_JobQueue");
    return path;
}

CMPIInstance *_makeInst_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                 const CMPIObjectPath *objectPath, const char **properties,
                                 const JobQueueEntry *entry, CMPIStatus *status)
{
    (void)context;
    (void)properties;  // the broker applies the property filter
    JQ_TRACE_ENTER("_makeInst_JobQueue");
    CMPIObjectPath *path = new_class_path(broker, objectPath, status);
    if (path == nullptr) {
        JQ_TRACE_LEAVE("_makeInst_JobQueue");
        return nullptr;
    }
    CMPIInstance *instance = CMNewInstance(broker, path, status);
    if (CMIsNullObject(instance)) {
        CMSetStatusWithChars(broker, status, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed.");
        JQ_TRACE_LEAVE("_makeInst_JobQueue");
        return nullptr;
    }
    // Empty texts are set as empty texts: every property of the class is published.
    bool ok = set_text(instance, "Name", entry->Name) &&
              set_text(instance, "CreationClassName", entry->CreationClassName) &&
              set_text(instance, "SystemCreationClassName", entry->SystemCreationClassName) &&
              set_text(instance, "SystemName", entry->SystemName) &&
              set_text(instance, "ElementName", entry->ElementName) &&
              set_text(instance, "QueueStatusInfo", entry->QueueStatusInfo) &&
              set_uint16(instance, "RequestedState", entry->RequestedState) &&
              set_uint16(instance, "EnabledState", entry->EnabledState) &&
              set_uint32(instance, "MaxJobsOnQueue", entry->MaxJobsOnQueue) &&
              set_uint16(instance, "QueueStatus", entry->QueueStatus) &&
              set_uint16(instance, "HealthState", entry->HealthState);
    if (ok && entry->OperationalStatusCount > 0 && entry->OperationalStatus != nullptr)
        ok = set_operational_status(broker, instance, entry, status);
    JQ_TRACE_LEAVE("_makeInst_JobQueue");
    return ok ? instance : nullptr;
}

// ---- Editor -------------------------------------------------------------

namespace {

using jobqueue_io::UniqueFd;
using jobqueue_io::write_all;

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

std::string directory_of(std::string_view path)
{
    size_t slash = path.rfind('/');
    if (slash == path.npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string_view base_name_of(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == path.npos ? path : path.substr(slash + 1);
}

bool trusted_owner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string joined(const std::string &directory, std::string_view name)
{
    return (directory == "/" ? directory : directory + "/") + std::string(name);
}

// The target's link bytes; false with errno set.
bool read_link(const std::string &path, std::string *target)
{
    for (size_t size = 256;; size *= 2) {
        target->resize(size);
        ssize_t n = readlink(path.c_str(), target->data(), size);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < size) {
            target->resize(static_cast<size_t>(n));
            return true;
        }
    }
}

// Components of a path still to be followed, the next one last.
void push_components(std::vector<std::string> *pending, std::string_view path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == path.npos) slash = path.size();
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// The configuration as the editor found it: its bytes and the file they came
// from, which is the file the rename replaces (a symbolic link's target).
// A file's bytes, read straight into one block: no copy through a buffer
// and no zero-filling of memory that is overwritten at once. Out of memory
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
    UniqueFd directory;       // the target's directory
};

// The bytes of the file at `path`, once the path rule lets it be replaced.
// Nothing is opened through a link the rule refuses, and nothing but a
// regular file is opened at all: a FIFO or a device at the path cannot stall
// or move anything.
JobQueueEdit read_original(const char *path, Original *original)
{
    JobQueuePathFacts &facts = original->facts;
    if (JobQueue_inspect_path(path, &facts) != 0 || !S_ISREG(facts.file.st_mode))
        return JobQueueEdit::Unreadable;
    if (!JobQueue_path_refusal(facts, geteuid()).empty()) return JobQueueEdit::Failed;
    UniqueFd fd(
        open(facts.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return JobQueueEdit::Unreadable;
    // Replaced between the walk and the open: judged again, as it is now.
    if (!same_file(info, facts.file)) return JobQueueEdit::Failed;
    facts.file = info;
    if (!JobQueue_path_refusal(facts, geteuid()).empty()) return JobQueueEdit::Failed;

    original->directory.reset(
        open(facts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat directory;
    if (original->directory.get() < 0 || fstat(original->directory.get(), &directory) != 0 ||
        !same_file(directory, facts.directoryInfo))
        return JobQueueEdit::Failed;
    if (!original->content.read_all(fd.get(), static_cast<size_t>(info.st_size)))
        return JobQueueEdit::Unreadable;
    return JobQueueEdit::Done;
}

// mkostemp names: "." + the file's name + "." + six letters or digits.
bool is_temporary_of(std::string_view entry, std::string_view name)
{
    auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return entry.size() == name.size() + 8 && entry[0] == '.' &&
           entry.compare(1, name.size(), name) == 0 && entry[name.size() + 1] == '.' &&
           std::all_of(entry.end() - 6, entry.end(), letter_or_digit);
}

// Temporary files of writers killed before their rename. Only a lock holder
// writes one, and only beside the file it replaces, so while we hold the
// lock none of them is in use. Only regular files of root's or ours are
// taken: anything else of that name is not a writer's leftover.
void remove_leftover_temporaries(int directory, std::string_view name)
{
    UniqueFd listed(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (listed.get() < 0) return;
    std::unique_ptr<DIR, int (*)(DIR *)> entries(fdopendir(listed.get()), closedir);
    if (!entries) return;
    listed.release();
    rewinddir(entries.get());
    while (const struct dirent *entry = readdir(entries.get())) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        struct stat info;
        if (fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && trusted_owner(info.st_uid))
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
// the section whose header is the line at `from`.
SectionEdits find_section(std::string_view content, const char *const keys[JQ_KEY_COUNT],
                          const JobQueueSetting *settings, size_t count, size_t from = 0,
                          bool onlyFirst = false)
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
        return inJobQueue && JobQueue_has_keys(&entry, keys[0], keys[1], keys[2], keys[3]);
    };
    JobQueueLine line;
    size_t position = from;
    while (position < content.size()) {
        size_t newline = content.find('\n', position);
        size_t next = newline == content.npos ? content.size() : newline + 1;
        JobQueue_parse_line(content.substr(position, next - position), &line);
        if (onlyFirst && position == from && line.kind != JQ_LINE_JOB_QUEUE_HEADER) break;
        if (line.kind == JQ_LINE_JOB_QUEUE_HEADER || line.kind == JQ_LINE_OTHER_HEADER) {
            if (section_matches() || (onlyFirst && position != from)) break;
            inJobQueue = JobQueue_opens_queue(line, inOtherSection);
            inOtherSection = !inJobQueue;
            if (inJobQueue) {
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
            if (JobQueue_is_key_field(line.field) && !line.value.empty())
                JobQueue_fill_value(&entry, line.field, line.value);
        }
        position = next;
    }
    if (section_matches()) {
        edits = std::move(current);
        edits.found = true;
    }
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
        path_ = target.substr(0, target.size() - name.size()) + "." + std::string(name) + ".XXXXXX";
        fd_.reset(mkostemp(path_.data(), O_CLOEXEC));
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

// The original's owner and group (as far as we may give them), then its mode:
// a change of owner clears the set-id bits.
bool keep_owner_and_mode(int fd, const struct stat &original)
{
    if (original.st_uid != geteuid() || original.st_gid != getegid()) {
        // Without privilege the file stays ours, in the original's group when
        // we are a member of it.
        if (fchown(fd, original.st_uid, original.st_gid) != 0) {
            if (errno != EPERM) return false;
            if (fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0 && errno != EPERM)
                return false;
        }
    }
    return fchmod(fd, original.st_mode & 07777) == 0;
}

// *error is the errno of the call that failed.
JobQueueEdit write_edited(Original &original, const SectionEdits &edits,
                          const JobQueueSetting *settings, size_t count,
                          JobQueuePendingEdit *pending, int *error)
{
    auto failed = [error](int cause) {
        *error = cause;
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
    if (!keep_owner_and_mode(fd, original.facts.file)) return failed(errno);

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
    // Moved, not copied: a copy that ran out of memory after the releases
    // would leave the new file behind and its directory's descriptor open.
    pending->adopt(temporary.release(), std::move(original.facts.target),
                   original.directory.release());
    return JobQueueEdit::Done;
}

}  // namespace

// ---- Who may change the file --------------------------------------------

int JobQueue_inspect_path(const char *path, JobQueuePathFacts *facts)
{
    try {
        *facts = JobQueuePathFacts{};
        if (path == nullptr || *path == '\0') return ENOENT;
        std::string directory = "/";
        if (path[0] != '/') {
            std::unique_ptr<char, FreeDeleter> working(getcwd(nullptr, 0));
            if (!working) return errno;
            directory = working.get();
        }
        struct stat directoryInfo;
        if (stat(directory.c_str(), &directoryInfo) != 0) return errno;
        std::vector<std::string> pending;
        push_components(&pending, path);
        int linksFollowed = 0;
        while (!pending.empty()) {
            std::string name = std::move(pending.back());
            pending.pop_back();
            if (name == ".") continue;
            if (name == "..") {
                // `directory` holds no links, so its parent is its text's.
                directory = directory_of(directory);
                if (stat(directory.c_str(), &directoryInfo) != 0) return errno;
                continue;
            }
            std::string entry = joined(directory, name);
            struct stat info;
            if (lstat(entry.c_str(), &info) != 0) return errno;
            if (S_ISLNK(info.st_mode)) {
                if (++linksFollowed > 40) return ELOOP;  // the kernel's own bound
                std::string target;
                if (!read_link(entry, &target)) return errno;
                facts->links.push_back({entry, info, directory, directoryInfo});
                if (!target.empty() && target[0] == '/') {
                    directory = "/";
                    if (stat(directory.c_str(), &directoryInfo) != 0) return errno;
                }
                push_components(&pending, target);
                continue;
            }
            if (!pending.empty()) {
                if (!S_ISDIR(info.st_mode)) return ENOTDIR;
                directory = std::move(entry);
                directoryInfo = info;
                continue;
            }
            facts->target = std::move(entry);
            facts->file = info;
            facts->directory = std::move(directory);
            facts->directoryInfo = directoryInfo;
            return 0;
        }
        return EISDIR;
    } catch (...) {  // no memory for a path
        return ENOMEM;
    }
}

std::string JobQueue_path_refusal(const JobQueuePathFacts &facts, uid_t self)
{
    auto trusted = [self](uid_t owner) { return owner == 0 || owner == self; };
    auto others_create_entries = [](const struct stat &d) {
        return (d.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    };
    auto directory_refusal = [&](const std::string &path, const struct stat &info,
                                 const std::string &holding) -> std::string {
        std::string what = "the directory " + path + holding;
        if (!trusted(info.st_uid))
            return what + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        if (!others_create_entries(info) || (info.st_mode & S_ISVTX) != 0) return "";
        const char *who = (info.st_mode & S_IWGRP) == 0   ? "others"
                          : (info.st_mode & S_IWOTH) == 0 ? "its group"
                                                          : "its group and others";
        return what + " is writable by " + who + " without the sticky bit";
    };
    for (const JobQueuePathLink &link : facts.links) {
        std::string why = directory_refusal(link.directory, link.directoryInfo,
                                            " (holding the symbolic link " + link.path + ")");
        if (!why.empty()) return why;
        if (!trusted(link.link.st_uid) && others_create_entries(link.directoryInfo))
            return "the symbolic link " + link.path + " belongs to another account (uid " +
                   std::to_string(link.link.st_uid) +
                   ") in a directory others can create entries in";
    }
    std::string why = directory_refusal(facts.directory, facts.directoryInfo, "");
    if (!why.empty()) return why;
    if (S_ISREG(facts.file.st_mode) && facts.file.st_nlink > 1)
        return facts.target + " has " + std::to_string(facts.file.st_nlink) +
               " hard links; replacing it would split them";
    return "";
}

std::string JobQueue_path_refusal(const char *path)
{
    JobQueuePathFacts facts;
    if (JobQueue_inspect_path(path, &facts) != 0) return "";
    return JobQueue_path_refusal(facts, geteuid());
}

// ---- Editor -------------------------------------------------------------

void JobQueuePendingEdit::adopt(std::string temporary, std::string target, int directory)
{
    discard();
    temporary_ = std::move(temporary);
    target_ = std::move(target);
    directory_ = directory;
}

void JobQueuePendingEdit::discard()
{
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    if (directory_ >= 0) close(directory_);
    directory_ = -1;
}

JobQueueEdit JobQueuePendingEdit::commit()
{
    if (temporary_.empty()) return JobQueueEdit::Failed;
    errno = 0;  // a device layer's rename may fail without setting it
    if (rename_local(temporary_.c_str(), target_.c_str()) != 0) {
        int cause = errno;
        discard();
        errno = cause;
        return JobQueueEdit::Failed;
    }
    temporary_.clear();
    // The rename is only durable once the directory is on disk too; the file
    // has been replaced either way, so this cannot undo the change.
    if (directory_ >= 0) fsync(directory_);
    discard();
    return JobQueueEdit::Done;
}

JobQueueEdit prepare_job_queue_edit(const char *path, const char *const keys[JQ_KEY_COUNT],
                                    const JobQueueSetting *settings, size_t count,
                                    const JobQueuePlace *place, JobQueuePendingEdit *pending,
                                    JobQueueEditFailure *failure)
{
    JobQueueEditFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = JobQueueEditFailure{};
    pending->discard();
    try {
        for (int i = 0; i < JQ_KEY_COUNT; ++i)
            if (keys[i] == nullptr) return JobQueueEdit::NoQueue;
        Original original;
        JobQueueEdit read = read_original(path, &original);
        if (read != JobQueueEdit::Done) return read;
        remove_leftover_temporaries(original.directory.get(), base_name_of(original.facts.target));
        const std::string_view content = original.content;
        SectionEdits edits;
        // Only the section the lookup found is read again when the file is
        // the one it read; anything unexpected there means a full search.
        if (place != nullptr && JobQueue_same_file(*place, original.facts.file) &&
            place->offset < content.size() &&
            (place->offset == 0 || content[place->offset - 1] == '\n'))
            edits = find_section(content, keys, settings, count, place->offset, true);
        if (!edits.found) edits = find_section(content, keys, settings, count);
        if (!edits.found) return JobQueueEdit::NoQueue;
        return write_edited(original, edits, settings, count, pending, &failure->error);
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
    JobQueueEdit committed = pending.commit();
    if (committed != JobQueueEdit::Done && failure != nullptr) failure->error = errno;
    return committed;
}

JobQueueEdit Edit_JobQueue_Ini(const char *const keys[JQ_KEY_COUNT], int32_t state,
                               const JobQueuePlace *place, JobQueuePendingEdit *pending)
{
    JQ_TRACE_ENTER("Edit_JobQueue_Ini");
    JobQueueEdit result = JobQueueEdit::Failed;
    try {
        std::string value = std::to_string(state);
        const JobQueueSetting settings[] = {{"EnabledState", value.c_str()},
                                            {"RequestedState", value.c_str()}};
        result = prepare_job_queue_edit(JobQueue_config_path(), keys, settings, 2, place, pending);
    } catch (...) {  // no memory for the value
    }
    JQ_TRACE_LEAVE("Edit_JobQueue_Ini");
    return result;
}

// ---- Lock ---------------------------------------------------------------

// The build setting; copies of the store built without it (benchmarks,
// fuzzers) wait as long as the default of the shipped provider.
#ifndef JOBQUEUE_LOCK_TIMEOUT
#define JOBQUEUE_LOCK_TIMEOUT 60u
#endif

unsigned JobQueue_lock_timeout()
{
    return JOBQUEUE_LOCK_TIMEOUT;
}

namespace {

using Clock = std::chrono::steady_clock;

// Polls a non-blocking flock until the deadline: a lock that cannot be had
// fails the caller instead of freezing every later change.
bool lock_before(int fd, Clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
}

// A lock file anyone else could open would let them hold the lock: it must be
// a regular file of ours (or root's), with one name, that only its owner may
// read.
bool private_lock_file(const struct stat &info)
{
    return S_ISREG(info.st_mode) && trusted_owner(info.st_uid) && info.st_nlink == 1 &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether a lock file that is not private may be replaced: it is root's or
// ours (left during integration, readable by others), or no other account
// can create entries in its directory, so no other account put it there.
bool may_replace_lock_file(const std::string &lockPath, const struct stat &entry)
{
    if (trusted_owner(entry.st_uid)) return true;
    struct stat directory;
    return stat(directory_of(lockPath).c_str(), &directory) == 0 &&
           trusted_owner(directory.st_uid) && (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Puts a new private lock file in place of one that is not. Writers that hold
// the old one also hold the configuration's own lock, which keeps them apart
// from us.
bool replace_lock_file(const std::string &lockPath)
{
    std::string temporary =
        directory_of(lockPath) + "/." + std::string(base_name_of(lockPath)) + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool ok = fchmod(fd.get(), 0600) == 0 && rename(temporary.c_str(), lockPath.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// The lock file, created when missing; -1 when what stands at its name is no
// lock file to trust and is not ours to replace (a directory, a FIFO, a link,
// another account's file where others may create entries). It is then left
// alone: the configuration file's own lock keeps writers apart without it.
int open_lock_file(const std::string &lockPath)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat named;
        bool exists = lstat(lockPath.c_str(), &named) == 0;
        if (exists && !S_ISREG(named.st_mode)) return -1;
        UniqueFd fd(open(lockPath.c_str(),
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
        if (fd.get() >= 0) {
            if (fstat(fd.get(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
            if (private_lock_file(named)) return fd.release();
        } else if (errno != EACCES || !exists) {
            return -1;
        }
        if (!may_replace_lock_file(lockPath, named) || !replace_lock_file(lockPath)) return -1;
    }
    return -1;
}

// Locks the configuration file itself, and makes sure the path still names
// the file locked: a writer that got in meanwhile has replaced it by then,
// and the next one must lock the new file. The path is judged by the path
// rule on every round, before anything is opened through it.
int lock_config_file(const char *configPath, Clock::time_point deadline, bool *unreadable)
{
    for (;;) {
        JobQueuePathFacts facts;
        if (JobQueue_inspect_path(configPath, &facts) != 0 || !S_ISREG(facts.file.st_mode)) {
            *unreadable = true;
            return -1;
        }
        if (!JobQueue_path_refusal(facts, geteuid()).empty()) {
            errno = 0;  // no call failed: the path rule refuses
            return -1;
        }
        UniqueFd fd(
            open(facts.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat locked;
        if (fd.get() < 0 || fstat(fd.get(), &locked) != 0) {
            *unreadable = true;
            return -1;
        }
        if (same_file(locked, facts.file)) {
            if (!lock_before(fd.get(), deadline)) return -1;
            JobQueuePathFacts named;
            if (JobQueue_inspect_path(configPath, &named) == 0 && same_file(locked, named.file))
                return fd.release();
        }
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

}  // namespace

JobQueueConfigLock::JobQueueConfigLock(const char *configPath, unsigned timeoutSeconds)
{
    try {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        // Judged before anything is created or opened beside it.
        JobQueuePathFacts facts;
        if (JobQueue_inspect_path(configPath, &facts) != 0 || !S_ISREG(facts.file.st_mode)) {
            unreadable_ = true;
            return;
        }
        if (!JobQueue_path_refusal(facts, geteuid()).empty()) return;
        UniqueFd lockFile(open_lock_file(std::string(configPath) + ".lock"));
        if (lockFile.get() >= 0 && !lock_before(lockFile.get(), deadline)) {
            error_ = errno;
            return;
        }
        UniqueFd configFile(lock_config_file(configPath, deadline, &unreadable_));
        if (configFile.get() < 0) {
            error_ = errno;
            return;
        }
        lockFile_ = lockFile.release();
        configFile_ = configFile.release();
    } catch (...) {  // no memory for a path: not locked
        error_ = ENOMEM;
    }
}

JobQueueConfigLock::~JobQueueConfigLock()
{
    // Closing the descriptors drops the locks.
    if (configFile_ >= 0) close(configFile_);
    if (lockFile_ >= 0) close(lockFile_);
}
