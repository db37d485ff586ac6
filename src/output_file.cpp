// Output files that the trace and the state handler's output append to.
//
// The provider is often root, and the file's name comes from the broker's
// environment: a link or file that another account put on the way must not
// lead its writes into a file of that account's choosing. So the path is
// walked with the path rule's walker, following only links that root or the
// broker's own account owns and never the last entry; an existing file is
// used only when it is a regular file of the broker's account or root with
// one link, on a file system that holds data (not /proc, /sys or the like,
// whose files act when written); a missing one is created exclusively, mode
// 0600. The descriptor is non-blocking, for appending, close-on-exec and
// above the standard streams.

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "file_io.h"
#include "path_rule.h"

namespace jobqueue_io {

namespace {

// File systems whose files are the kernel's controls and reports, not data:
// a write there changes a setting or does something.
bool kernel_file_system(const struct statfs &fs)
{
    constexpr uint32_t kConfigFs = 0x62656570;  // not in every linux/magic.h
    constexpr uint32_t kFuseControl = 0x65735543;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case NSFS_MAGIC:
    case kConfigFs:
    case kFuseControl: return true;
    default: return false;
    }
}

// The device file system: the one mounted at /dev (devtmpfs, or the tmpfs a
// container puts there), which reports itself as a tmpfs and so is known
// only by where it is mounted. A /dev that is no mount of its own is not it.
bool on_device_file_system(const struct stat &file)
{
    struct stat devices, root;
    return stat("/dev", &devices) == 0 && stat("/", &root) == 0 && devices.st_dev != root.st_dev &&
           file.st_dev == devices.st_dev;
}

bool holds_data(const struct stat &st, const struct statfs &fs)
{
    return !kernel_file_system(fs) && !on_device_file_system(st);
}

bool suitable(int fd)
{
    struct stat st;
    struct statfs fs;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           jobqueue_path::trusted_owner(st.st_uid) && fstatfs(fd, &fs) == 0 && holds_data(st, fs);
}

}  // namespace

UniqueFd open_output_file(const char *path)
{
    JobQueuePathWalk walk;
    if (JobQueue_walk_path(path, JobQueueLinkPolicy::TrustedButLast, &walk) != 0) return UniqueFd();
    const int at = walk.at();
    const char *entry = walk.entry.c_str();
    // Judged before anything is created there, and the file again once open
    // (something may be mounted over it).
    struct statfs directory;
    if ((walk.directory.get() >= 0 ? fstatfs(walk.directory.get(), &directory)
                                   : statfs("/", &directory)) != 0 ||
        !holds_data(walk.facts.directoryInfo, directory))
        return UniqueFd();

    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd;
    for (int attempt = 0; attempt < 2 && fd.get() < 0; ++attempt) {
        struct stat st;
        if (fstatat(at, entry, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Not even opened when it is no regular file: opening a device
            // or a FIFO can do something by itself.
            if (!S_ISREG(st.st_mode)) return UniqueFd();
            fd.reset(openat(at, entry, flags));
        } else if (errno == ENOENT) {
            // Another thread or process may create it first: then it is
            // opened as an existing file.
            fd.reset(openat(at, entry, flags | O_CREAT | O_EXCL, 0600));
            if (fd.get() < 0 && errno != EEXIST) return UniqueFd();
        } else {
            return UniqueFd();
        }
    }
    if (fd.get() < 0 || !suitable(fd.get()) || !lift_above_standard_streams(fd)) return UniqueFd();
    return fd;
}

}  // namespace jobqueue_io
