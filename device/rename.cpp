// rename(2) that also moves a file to another file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "device_impl.h"
#include "file_io.h"
#include "temporary_name.h"

namespace jobqueue_device {
namespace {

using jobqueue_io::UniqueFd;
using jobqueue_io::write_all;

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!path_.empty()) {
            int saved = errno;
            ::unlink(path_.c_str());
            errno = saved;
        }
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const std::string &path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

bool copy_contents(int from, int to)
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

int move_across_file_systems(const char *from, const char *to)
{
    // A link or a directory cannot be moved by copying its contents.
    UniqueFd source(::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.get() < 0) return -1;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return -1;
    }

    std::string target(to);
    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // Beside the target, so the last step is a rename within one file system;
    // named as the provider's own, so a copy a kill interrupted is swept.
    std::string name = jobqueue_temporary::pattern(dir + "/", base);
    UniqueFd copy(jobqueue_temporary::create(&name, O_CLOEXEC));
    if (copy.get() < 0) return -1;
    TemporaryFile temporary(name);

    if (::fchmod(copy.get(), st.st_mode & 07777) != 0) return -1;
    if (!copy_contents(source.get(), copy.get())) return -1;
    if (::fsync(copy.get()) != 0) return -1;
    if (!copy.close_checked()) return -1;
    if (::rename(temporary.path().c_str(), to) != 0) return -1;
    temporary.keep();

    // Best effort: the new file is complete and in place already, and some
    // file systems refuse to sync a directory.
    UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());

    return ::unlink(from) == 0 ? 0 : -1;
}

}  // namespace

int rename_local(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (std::rename(from, to) == 0) return 0;
    if (errno != EXDEV) return -1;
    try {
        return move_across_file_systems(from, to);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

}  // namespace jobqueue_device
