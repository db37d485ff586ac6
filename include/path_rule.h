// Who may change the configuration: the path rule that decides whether a
// process may replace the file a path names, and the small path facts the
// editor and the lock share with it.
#ifndef JOBQUEUE_PATH_RULE_H
#define JOBQUEUE_PATH_RULE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

//
// A change replaces the file: a new one is renamed over it. What decides
// whether that is safe is who else can change which file that is (swap an
// entry along the path, or a link), never who may write the file's bytes:
// the file's own mode, owner and group are its owner's business, and the new
// file keeps them.

// A symbolic link met while following a path, and the directory it sits in.
struct JobQueuePathLink {
    std::string path;
    struct stat link;  // lstat
    std::string directory;
    struct stat directoryInfo;
};

// What the path rule judges, found by following a path one entry at a time.
struct JobQueuePathFacts {
    std::vector<JobQueuePathLink> links;  // every link followed, in order
    std::string target;                   // the file itself, every link resolved
    struct stat file;                     // lstat of the target
    std::string directory;                // the target's directory, where the rename happens
    struct stat directoryInfo;
};

// 0 with the facts of `path` (relative to the working directory unless
// absolute), or the errno that stopped the walk (ENOENT, ENOTDIR, ELOOP, ...).
int JobQueue_inspect_path(const char *path, JobQueuePathFacts *facts);

// Why a process of effective uid `self` may not replace the file these facts
// describe; empty when it may. Refused: a directory the rename happens in, or
// one a followed link sits in, that belongs to an account other than root and
// `self`, or that others (everyone) can write without the sticky bit; a link
// that such another account owns in a directory where its group or others
// can create entries; a regular file with more than one hard link.
std::string JobQueue_path_refusal(const JobQueuePathFacts &facts, uid_t self);
// The same for the file at `path` and this process. Empty also when the path
// cannot be followed: reading the file then fails and says why.
std::string JobQueue_path_refusal(const char *path);

namespace jobqueue_path {

// The directory part of a path ("." without one, "/" for the root's entries).
std::string directory_of(std::string_view path);
std::string_view base_name_of(std::string_view path);
// Root or this process's effective account.
bool trusted_owner(uid_t owner);
// The same inode on the same device.
bool same_file(const struct stat &a, const struct stat &b);

}  // namespace jobqueue_path

#endif  // JOBQUEUE_PATH_RULE_H
