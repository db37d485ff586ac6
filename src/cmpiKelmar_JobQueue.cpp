// CIM objects built from job queue records, and the configuration rewriter.
//
// The rewriter never edits the configuration in place: the new file is
// written to a temporary file created exclusively in the configuration's own
// directory, flushed to disk, and renamed over the old one, so a reader sees
// either the old file or the new one and a failed write leaves the old file
// as it was.

#include "cmpiKelmar_JobQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "cmpimacs.h"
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

// ---- Rewriter -----------------------------------------------------------

namespace {

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The lines of the old file that the rewrite keeps, exactly as they were:
// those before the first section header, and those of sections that are not
// job queue sections. Headers are recognised as the reader recognises them,
// so what the reader takes for a job queue section is never kept twice and
// nothing it takes for another section is lost.
struct KeptLines {
    std::string preamble;
    std::string sections;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

int read_kept_lines(const char *path, KeptLines *kept)
{
    File file(fopen(path, "rb"));
    if (!file) return 1;
    // The new file takes the old one's mode and owner; without them, no rewrite.
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0) return 1;
    kept->mode = info.st_mode & 07777;
    kept->owner = info.st_uid;
    kept->group = info.st_gid;
    std::string content;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, got);
    if (ferror(file.get())) return 1;

    bool seenHeader = false;
    bool inJobQueue = false;
    std::string scratch;
    std::string_view rest(content);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end == rest.npos ? rest.npos : end + 1);
        rest.remove_prefix(line.size());
        scratch.assign(line.substr(0, line.find_first_of("\r\n")));
        int kind = JobQueue_line_kind(scratch.data());
        if (kind != JQ_LINE_OTHER) {
            seenHeader = true;
            inJobQueue = kind == JQ_LINE_JOB_QUEUE_HEADER;
        }
        if (!seenHeader)
            kept->preamble.append(line);
        else if (!inJobQueue)
            kept->sections.append(line);
    }
    return 0;
}

// A text value is written bare unless the reader would change it: blanks at
// either end, or a pair of surrounding quotes, are protected by quoting.
bool needs_quotes(const char *text)
{
    size_t length = strlen(text);
    if (length == 0) return false;
    auto blank = [](char c) { return strchr(" \t\r\n\v\f", c) != nullptr; };
    return blank(text[0]) || blank(text[length - 1]) ||
           (length >= 2 && text[0] == '"' && text[length - 1] == '"');
}

bool write_text(FILE *out, const char *key, const char *text)
{
    const char *quote = needs_quotes(text) ? "\"" : "";
    return fprintf(out, "\t%s \t= \t%s%s%s\n", key, quote, text, quote) >= 0;
}

bool write_number(FILE *out, const char *key, int32_t number)
{
    return fprintf(out, "\t%s \t= \t%d\n", key, static_cast<int>(number)) >= 0;
}

bool write_entry(FILE *out, const JobQueueEntry *entry)
{
    bool ok = fprintf(out, "[%s]\n", _ClassName) >= 0 &&
              write_text(out, "SystemCreationClassName", entry->SystemCreationClassName) &&
              write_text(out, "CreationClassName", entry->CreationClassName) &&
              write_text(out, "SystemName", entry->SystemName) &&
              write_text(out, "Name", entry->Name) &&
              write_text(out, "ElementName", entry->ElementName) &&
              write_text(out, "QueueStatusInfo", entry->QueueStatusInfo) &&
              write_number(out, "EnabledState", entry->EnabledState) &&
              write_number(out, "RequestedState", entry->RequestedState) &&
              write_number(out, "HealthState", entry->HealthState) &&
              write_number(out, "MaxJobsOnQueue", entry->MaxJobsOnQueue) &&
              write_number(out, "QueueStatus", entry->QueueStatus);
    if (!ok || entry->OperationalStatusCount == 0 || entry->OperationalStatus == nullptr) return ok;
    // In the comma-separated list syntax the reader splits.
    if (fputs("\tOperationalStatus \t= \t", out) < 0) return false;
    for (uint16_t i = 0; i < entry->OperationalStatusCount; ++i)
        if (fprintf(out, i == 0 ? "%d" : ",%d", static_cast<int>(entry->OperationalStatus[i])) < 0)
            return false;
    return fputc('\n', out) != EOF;
}

std::string directory_of(const char *path)
{
    std::string_view text(path);
    size_t slash = text.rfind('/');
    if (slash == text.npos) return ".";
    if (slash == 0) return "/";
    return std::string(text.substr(0, slash));
}

// A temporary file beside the target, removed unless it replaced the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const char *target)
    {
        // "<dir>/.<name>.XXXXXX": the name starts after the last slash, if any.
        std::string_view text(target);
        size_t name = text.rfind('/') + 1;  // 0 when there is no slash
        path_ = std::string(text.substr(0, name)) + "." + std::string(text.substr(name)) + ".XXXXXX";
        int fd = mkostemp(path_.data(), O_CLOEXEC);
        if (fd < 0) {
            path_.clear();
            return;
        }
        file_.reset(fdopen(fd, "wb"));
        if (!file_) close(fd);
    }
    ~TemporaryFile()
    {
        file_.reset();
        if (!path_.empty()) unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    FILE *file() const { return file_.get(); }
    const std::string &path() const { return path_; }
    // Flushes to disk and closes; false when any of it failed.
    bool finish()
    {
        FILE *file = file_.release();
        bool ok = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
        return fclose(file) == 0 && ok;
    }
    void committed() { path_.clear(); }

private:
    std::string path_;
    File file_;
};

int write_file(const char *path, JobQueueNode *list)
{
    KeptLines kept;
    if (read_kept_lines(path, &kept) != 0) return 1;

    TemporaryFile temporary(path);
    if (temporary.file() == nullptr) return 1;
    int fd = fileno(temporary.file());
    if (fchmod(fd, kept.mode) != 0) return 1;
    if (kept.owner != geteuid() || kept.group != getegid()) {
        // Keeping the owner needs privilege; without it the file stays ours.
        if (fchown(fd, kept.owner, kept.group) != 0 && errno != EPERM) return 1;
    }

    FILE *out = temporary.file();
    // Written by length: a NUL byte in the old file must not cut the preamble.
    if (fwrite(kept.preamble.data(), 1, kept.preamble.size(), out) != kept.preamble.size())
        return 1;
    // A preamble without a final line end must not run into the first header.
    if (!kept.preamble.empty() && kept.preamble.back() != '\n' && fputc('\n', out) == EOF) return 1;
    for (JobQueueNode *node = list; node != nullptr; node = node->next)
        if (node->entry != nullptr && !write_entry(out, node->entry)) return 1;
    if (fwrite(kept.sections.data(), 1, kept.sections.size(), out) != kept.sections.size())
        return 1;
    if (!temporary.finish()) return 1;

    if (rename_local(temporary.path().c_str(), path) != 0) return 1;
    temporary.committed();
    // The rename is only durable once the directory is on disk too; the file
    // has been replaced either way, so this cannot undo the change.
    Descriptor directory(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) fsync(directory.get());
    return 0;
}

}  // namespace

int write_job_queue_file(const char *path, JobQueueNode *list)
{
    try {
        return write_file(path, list);
    } catch (...) {  // no memory for the old file's lines
        return 1;
    }
}

int copy_kept_lines(const char *path, FILE *out)
{
    try {
        KeptLines kept;
        if (read_kept_lines(path, &kept) != 0) return 1;
        bool ok = fwrite(kept.preamble.data(), 1, kept.preamble.size(), out) == kept.preamble.size() &&
                  fwrite(kept.sections.data(), 1, kept.sections.size(), out) == kept.sections.size();
        return ok ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int Edit_JobQueue_Ini(JobQueueNode *list)
{
    JQ_TRACE_ENTER("Edit_JobQueue_Ini");
    int result = write_job_queue_file(JobQueue_config_path(), list);
    JQ_TRACE_LEAVE("Edit_JobQueue_Ini");
    return result;
}

int FillJobQueueINIFile(FILE *out)
{
    JQ_TRACE_ENTER("FillINIFile");
    int result = copy_kept_lines(JobQueue_config_path(), out);
    JQ_TRACE_LEAVE("FillINIFile");
    return result;
}

// ---- Lock ---------------------------------------------------------------

JobQueueConfigLock::JobQueueConfigLock(const char *configPath)
{
    std::string lockPath = std::string(configPath) + ".lock";
    Descriptor fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return;
    // flock locks belong to the open file, so two threads of one broker
    // exclude each other as two processes do.
    int result;
    do {
        result = flock(fd.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result == 0) fd_ = fd.release();
}

JobQueueConfigLock::~JobQueueConfigLock()
{
    if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
}
