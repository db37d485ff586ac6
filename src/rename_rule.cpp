// The rename rule: what would make rename(2) fail to put the new file in
// place of the old one, found before anyone acts on the change. Each cause
// is one rename(2) documents, judged on the file that will be replaced and
// the directory the rename happens in.

#include "rename_rule.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_io.h"

// Older C library headers know statx but not this attribute (Linux 5.8).
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

using jobqueue_io::UniqueFd;
using jobqueue_path::same_inode;

// The inode flags (as chattr sets them); none where the file system keeps none.
int inode_flags(int fd)
{
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

// Whether the file is the root of a mount: a file mounted over the path
// (a bind mount) is not an entry of its directory that a rename can replace.
bool is_mount_point(int file, const struct stat &fileInfo, const struct stat &directoryInfo)
{
    struct statx info;
    if (statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Kernels before 5.8: only a mount from another file system shows.
    return fileInfo.st_dev != directoryInfo.st_dev;
}

std::string flag_refusal(int flags, const std::string &what, const char *consequence)
{
    if ((flags & FS_IMMUTABLE_FL) != 0) return what + " is immutable (chattr +i); " + consequence;
    if ((flags & FS_APPEND_FL) != 0) return what + " is append-only (chattr +a); " + consequence;
    return "";
}

}  // namespace

std::string JobQueue_rename_refusal(const JobQueuePathFacts &facts, int file, int directory,
                                    uid_t self)
{
    // Neither flag yields to privilege: root gets EPERM as anyone does.
    std::string why = flag_refusal(inode_flags(file), facts.target, "a rename cannot replace it");
    if (!why.empty()) return why;
    why = flag_refusal(inode_flags(directory), "the directory " + facts.directory,
                       "no file in it can be replaced");
    if (!why.empty()) return why;
    if (is_mount_point(file, facts.file, facts.directoryInfo))
        return facts.target +
               " is a mount point (a file mounted over it); a rename cannot replace it: mount "
               "its directory instead, or link the path to the file";
    // In a sticky directory only the file's owner, the directory's owner and
    // root may remove or replace an entry.
    if (self != 0 && (facts.directoryInfo.st_mode & S_ISVTX) != 0 && facts.file.st_uid != self &&
        facts.directoryInfo.st_uid != self)
        return facts.target + " belongs to another account (uid " +
               std::to_string(facts.file.st_uid) + ") in the sticky directory " + facts.directory +
               "; only its owner, the directory's owner or root may replace it";
    return "";
}

std::string JobQueue_change_refusal(const char *path)
{
    JobQueuePathFacts facts;
    if (JobQueue_inspect_path(path, &facts) != 0) return "";
    std::string why = JobQueue_path_refusal(facts, geteuid());
    if (!why.empty() || !S_ISREG(facts.file.st_mode)) return why;
    UniqueFd file(
        open(facts.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    UniqueFd directory(
        open(facts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || directory.get() < 0 || fstat(file.get(), &info) != 0 ||
        !same_inode(info, facts.file))
        return "";
    return JobQueue_rename_refusal(facts, file.get(), directory.get(), geteuid());
}
