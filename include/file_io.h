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

// Opens an output file that the trace and the state handler's output append
// to (src/output_file.cpp has the rule); -1 for a file that is unsuitable,
// which the callers take as "no file".
UniqueFd open_output_file(const char *path);

}  // namespace jobqueue_io

#endif  // JOBQUEUE_FILE_IO_H
