// The path rule: a path is followed one entry at a time, every link on the
// way recorded with the directory it sits in, and the facts are judged.

#include "path_rule.h"

#include <errno.h>
#include <stdlib.h>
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

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace jobqueue_path

using jobqueue_path::directory_of;

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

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

}  // namespace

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
