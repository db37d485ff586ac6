// Owned file descriptors, whole writes and the opening of a diagnostic output
// file, shared by the store, the trace and the reference device layer.
#ifndef JOBQUEUE_FILE_IO_H
#define JOBQUEUE_FILE_IO_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobqueue_io {

// A descriptor closed when it goes. Closing keeps errno, so a failure still
// reports the call that failed.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd &operator=(UniqueFd &&) = delete;

    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes now and reports the close error, which may carry a write error.
    bool close_checked() { return ::close(release()) == 0; }

private:
    int fd_;
};

// Descriptors 0 to 2 may be closed in a broker and so handed out again; one
// of ours must not stand where a standard stream belongs, or output meant for
// that stream would land in it. Moves fd above them (close-on-exec); false,
// with fd closed, when it cannot be moved.
inline bool lift_above_standard_streams(UniqueFd &fd)
{
    if (fd.get() > STDERR_FILENO) return true;
    fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    return fd.get() >= 0;
}

// Writes every byte, again after an interrupting signal; false on an error.
// Only write(2): safe in a child between fork and exec.
inline bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Output files that the trace and the state handler's output append to.
//
// The provider is often root, and the file's name comes from the broker's
// environment: a link or file that another account put on the way must not
// lead its writes into a file of that account's choosing. So the last
// component is never a link; a directory on the way may be one only when
// root or the broker's own account owns it (its target is read from the
// very link that was checked); an existing file is used only when it is a
// regular file of the broker's account or root with one link; a missing one
// is created exclusively, mode 0600. The descriptor is non-blocking, for
// appending, close-on-exec and above the standard streams; -1 for anything
// else, which the callers take as "no file".
namespace output_file_detail {

inline bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// One step of the walk: the entry name of dir, as a directory to go on
// from. Answers its descriptor; or -2 when name is a trusted link, with its
// target put in front of rest (what is left to resolve after name), to be
// resolved from where name was or, when absolute, from the root; or -1: the
// walk stops.
inline int enter(int dir, const char *name, char *rest, size_t restSize, int *links)
{
    int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return fd;
    char target[PATH_MAX];
    ssize_t size = -1;
    if (S_ISLNK(st.st_mode) && trusted_owner(st.st_uid) && ++*links <= 40)
        size = readlinkat(fd, "", target, sizeof target);
    close(fd);
    size_t restLength = strlen(rest);
    // A target as long as the buffer may have been cut.
    if (size <= 0 || static_cast<size_t>(size) >= sizeof target ||
        static_cast<size_t>(size) + 1 + restLength + 1 > restSize) {
        errno = ELOOP;
        return -1;
    }
    // rest becomes "<target>/<rest>"; the caller goes on from dir or from "/".
    memmove(rest + size + 1, rest, restLength + 1);
    memcpy(rest, target, static_cast<size_t>(size));
    rest[size] = '/';
    return -2;
}

// The entry name of the directory the walk stands in, as a (directory,
// name) pair for the *at calls; entry has room for NAME_MAX + 2 bytes. The
// root's entries are named "/name": user-mode emulators, which the cross
// tests run under, redirect an open of "/" itself to the emulated system's
// own root.
inline int entry_in(bool atRoot, int dir, const char *name, char *entry)
{
    size_t size = strlen(name) + 1;
    if (!atRoot) {
        memcpy(entry, name, size);
        return dir;
    }
    entry[0] = '/';
    memcpy(entry + 1, name, size);
    return AT_FDCWD;
}

}  // namespace output_file_detail

inline UniqueFd open_output_file(const char *path)
{
    using output_file_detail::enter;
    using output_file_detail::entry_in;
    if (path == nullptr || *path == '\0') return UniqueFd();
    char rest[2 * PATH_MAX];
    size_t length = strlen(path);
    if (length >= PATH_MAX || path[length - 1] == '/') return UniqueFd();
    memcpy(rest, path, length + 1);

    bool atRoot = rest[0] == '/';
    UniqueFd dir(atRoot ? -1 : open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    char name[NAME_MAX + 1];
    char entry[NAME_MAX + 2];
    for (;;) {
        if (!atRoot && dir.get() < 0) return UniqueFd();
        char *start = rest;
        while (*start == '/') ++start;
        char *slash = strchr(start, '/');
        size_t nameLength = slash != nullptr ? static_cast<size_t>(slash - start) : strlen(start);
        if (nameLength > NAME_MAX) return UniqueFd();
        memcpy(name, start, nameLength);
        name[nameLength] = '\0';
        const char *after = slash != nullptr ? slash : start + nameLength;
        while (*after == '/') ++after;
        if (slash == nullptr || *after == '\0') {
            // The last component. A link resolving to "dir/" ends here too:
            // that names a directory.
            if (slash != nullptr || nameLength == 0 || strcmp(name, ".") == 0 ||
                strcmp(name, "..") == 0)
                return UniqueFd();
            break;
        }
        memmove(rest, after, strlen(after) + 1);
        if (strcmp(name, ".") == 0 || (atRoot && strcmp(name, "..") == 0)) continue;
        int next =
            enter(entry_in(atRoot, dir.get(), name, entry), entry, rest, sizeof rest, &links);
        if (next == -2) {
            if (rest[0] == '/') {
                atRoot = true;
                dir.reset();
            }
            continue;
        }
        if (next < 0) return UniqueFd();
        dir.reset(next);
        atRoot = false;
    }
    const int at = entry_in(atRoot, dir.get(), name, entry);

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
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !output_file_detail::trusted_owner(st.st_uid) || !lift_above_standard_streams(fd))
        return UniqueFd();
    return fd;
}

}  // namespace jobqueue_io

#endif  // JOBQUEUE_FILE_IO_H
