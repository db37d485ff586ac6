// The path rule: a path is followed one entry at a time on descriptors,
// every link on the way recorded with the directory it sits in, and the
// facts are judged. The one walk serves every file a root broker opens by a
// name it was given: the configuration, its lock file and the output files.

#include "path_rule.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jobqueue_path {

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

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace jobqueue_path

using jobqueue_io::UniqueFd;
using jobqueue_path::directory_of;
using jobqueue_path::trusted_owner;

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// The kernel's own bound on links followed in one path.
constexpr int kMaxLinks = 40;

std::string joined(const std::string &directory, std::string_view name)
{
    return (directory == "/" ? directory : directory + "/") + std::string(name);
}

// The bytes of the link `fd` (O_PATH) stands for; false with errno set.
bool read_link(int fd, std::string *target)
{
    for (size_t size = 256;; size *= 2) {
        target->resize(size);
        ssize_t n = readlinkat(fd, "", target->data(), size);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < size) {
            target->resize(static_cast<size_t>(n));
            return true;
        }
    }
}

// Components of a path still to be followed, the next one last. A path that
// ends in a slash names a directory: a "." after its last name says so.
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
    if (!parts.empty() && path.back() == '/') parts.emplace_back(".");
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// Where the walk stands: a directory, held open, and its path without links.
struct Position {
    UniqueFd fd;  // none at the root (see JobQueuePathWalk::directory)
    std::string path;
    struct stat info;

    bool at_root() const { return fd.get() < 0; }
    // 0, or the errno of the stat.
    int go_to_root()
    {
        fd.reset();
        path = "/";
        return stat("/", &info) == 0 ? 0 : errno;
    }
    // An entry of this directory as a (directory, name) pair for the *at calls.
    int at(const std::string &name, std::string *entry) const
    {
        *entry = at_root() ? "/" + name : name;
        return at_root() ? AT_FDCWD : fd.get();
    }
};

}  // namespace

int JobQueuePathWalk::open_directory() const
{
    return directory.get() >= 0 ? openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int JobQueue_walk_path(const char *path, JobQueueLinkPolicy policy, JobQueuePathWalk *walk)
{
    try {
        if (path == nullptr || *path == '\0') return ENOENT;
        Position here;
        if (path[0] == '/') {
            if (int error = here.go_to_root()) return error;
        } else {
            std::unique_ptr<char, FreeDeleter> working(getcwd(nullptr, 0));
            if (!working) return errno;
            if (strcmp(working.get(), "/") == 0) {
                if (int error = here.go_to_root()) return error;
            } else {
                here.path = working.get();
                here.fd.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (here.fd.get() < 0 || fstat(here.fd.get(), &here.info) != 0) return errno;
            }
        }
        std::vector<std::string> pending;
        push_components(&pending, path);
        int linksFollowed = 0;
        std::string entry;
        while (!pending.empty()) {
            std::string name = std::move(pending.back());
            pending.pop_back();
            const bool last = pending.empty();
            if (name == ".") continue;
            if (name == "..") {
                // `here.path` holds no links, so its parent is its text's.
                if (here.at_root()) continue;
                std::string parent = directory_of(here.path);
                if (parent == "/") {
                    if (int error = here.go_to_root()) return error;
                    continue;
                }
                UniqueFd up(openat(here.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (up.get() < 0 || fstat(up.get(), &here.info) != 0) return errno;
                here.fd.reset(up.release());
                here.path = std::move(parent);
                continue;
            }
            if (name.size() > NAME_MAX) return ENAMETOOLONG;
            const int at = here.at(name, &entry);
            UniqueFd fd(openat(at, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat info;
            if (fd.get() < 0) {
                if (!last || errno != ENOENT) return errno;
                info = {};
            } else if (fstat(fd.get(), &info) != 0) {
                return errno;
            }
            const bool followed =
                S_ISLNK(info.st_mode) && (!last || policy == JobQueueLinkPolicy::FollowAll);
            if (followed) {
                if (policy == JobQueueLinkPolicy::TrustedButLast && !trusted_owner(info.st_uid))
                    return ELOOP;
                if (++linksFollowed > kMaxLinks) return ELOOP;
                std::string target;
                if (!read_link(fd.get(), &target)) return errno;
                if (target.empty()) return ENOENT;
                walk->facts.links.push_back({joined(here.path, name), info, here.path, here.info});
                if (target[0] == '/')
                    if (int error = here.go_to_root()) return error;
                push_components(&pending, target);
                continue;
            }
            if (!last) {
                if (!S_ISDIR(info.st_mode)) return ENOTDIR;
                here.fd.reset(fd.release());
                here.path = joined(here.path, name);
                here.info = info;
                continue;
            }
            walk->exists = fd.get() >= 0;
            walk->facts.target = joined(here.path, name);
            walk->facts.file = info;
            walk->facts.directory = std::move(here.path);
            walk->facts.directoryInfo = here.info;
            walk->directory.reset(here.fd.release());
            walk->entry = std::move(entry);
            return 0;
        }
        return EISDIR;
    } catch (...) {  // no memory for a path
        return ENOMEM;
    }
}

int JobQueue_inspect_path(const char *path, JobQueuePathFacts *facts)
{
    JobQueuePathWalk walk;
    int error = JobQueue_walk_path(path, JobQueueLinkPolicy::FollowAll, &walk);
    if (error == 0 && !walk.exists) error = ENOENT;
    *facts = error == 0 ? std::move(walk.facts) : JobQueuePathFacts{};
    return error;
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
        // Its group is the owner's choice: a member may swap the entries, but
        // all that is done there is exclusive creation, opens that follow no
        // link, and a rename; and a member's link is refused below.
        if ((info.st_mode & S_IWOTH) == 0 || (info.st_mode & S_ISVTX) != 0) return "";
        return what + " is writable by others without the sticky bit";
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
