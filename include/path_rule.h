// Who may change the configuration: the path rule that decides whether a
// process may replace the file a path names, the one walker that follows a
// path for it (and for the lock and the output files), and the small path
// facts the editor and the lock share with it.
#ifndef JOBQUEUE_PATH_RULE_H
#define JOBQUEUE_PATH_RULE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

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

// Which symbolic links a walk follows.
enum class JobQueueLinkPolicy {
    // Every link, the last entry's too; each is recorded in the facts for
    // the path rule to judge (the configuration, often a link to a
    // persistent copy).
    FollowAll,
    // As FollowAll, but a link as the last entry is found, not followed (a
    // file beside the configuration: its lock file).
    FollowAllButLast,
    // Only links that root or this process's account owns, and never the
    // last entry (output files, whose name comes from the environment).
    TrustedButLast,
};

// Where a walk ended: the facts, and the target's directory held open, so
// that what is opened, created or judged there is the entry the walk found
// and not whatever a path names by then.
struct JobQueuePathWalk {
    JobQueuePathFacts facts;
    bool exists = false;  // the last entry is there; facts.file is its lstat
    // O_PATH descriptor of facts.directory; none for the root's own
    // entries, which are named "/name": user-mode emulators, which the
    // cross tests run under, redirect an open of "/" itself to the emulated
    // system's own root.
    jobqueue_io::UniqueFd directory;
    std::string entry;  // the last entry's name for the *at calls at at()

    int at() const { return directory.get() >= 0 ? directory.get() : AT_FDCWD; }
    // facts.directory opened for reading (to list or flush it); -1 with errno.
    int open_directory() const;
};

// Follows `path` (relative to the working directory unless absolute) one
// entry at a time on descriptors, every entry opened O_PATH | O_NOFOLLOW, so
// nothing on the way is opened as a file and a swapped entry cannot send the
// walk elsewhere. 0 when it reached the last entry's directory (the entry
// itself may be missing: exists), or the errno that stopped it (ENOENT,
// ENOTDIR, ELOOP for a link the policy does not follow or more than 40,
// EISDIR when the path names a directory, ...). `walk` is a fresh one.
int JobQueue_walk_path(const char *path, JobQueueLinkPolicy policy, JobQueuePathWalk *walk);

// 0 with the facts of the file `path` names, every link followed, or the
// errno that stopped the walk (ENOENT also for a missing file).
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
bool same_inode(const struct stat &a, const struct stat &b);

}  // namespace jobqueue_path

#endif  // JOBQUEUE_PATH_RULE_H
