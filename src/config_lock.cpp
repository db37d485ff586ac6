// The configuration lock: the lock file beside the configuration, then the
// configuration file's own flock, both taken within a bound.

#include "config_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "path_rule.h"
#include "temporary_name.h"

using jobqueue_io::UniqueFd;
using jobqueue_path::base_name_of;
using jobqueue_path::directory_of;
using jobqueue_path::same_inode;
using jobqueue_path::trusted_owner;

// The build setting; copies of the store built without it (benchmarks,
// fuzzers) wait as long as the default of the shipped provider.
#ifndef JOBQUEUE_LOCK_TIMEOUT
#define JOBQUEUE_LOCK_TIMEOUT 60u
#endif

unsigned JobQueue_lock_timeout()
{
    return JOBQUEUE_LOCK_TIMEOUT;
}

namespace {

using Clock = std::chrono::steady_clock;

// Polls a non-blocking flock until the deadline: a lock that cannot be had
// fails the caller instead of freezing every later change. The pause between
// tries stays short, so a writer gets in within about a millisecond of the
// release; a try costs a system call, so polling that often is cheap even for
// a writer that waits the whole bound.
bool lock_before(int fd, Clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(2 * pause, std::chrono::milliseconds(2));
    }
}

// A lock file anyone else could open would let them hold the lock: it must be
// a regular file of ours (or root's), with one name, that only its owner may
// read.
bool private_lock_file(const struct stat &info)
{
    return S_ISREG(info.st_mode) && trusted_owner(info.st_uid) && info.st_nlink == 1 &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether a lock file that is not private may be replaced: it is root's or
// ours (left during integration, readable by others), or no other account
// can create entries in its directory, so no other account put it there.
bool may_replace_lock_file(const JobQueuePathFacts &lock)
{
    const struct stat &directory = lock.directoryInfo;
    return trusted_owner(lock.file.st_uid) ||
           (trusted_owner(directory.st_uid) && (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// Puts a new private lock file in place of one that is not. Writers that hold
// the old one also hold the configuration's own lock, which keeps them apart
// from us.
bool replace_lock_file(const std::string &lockPath)
{
    std::string temporary =
        jobqueue_temporary::pattern(directory_of(lockPath) + "/", base_name_of(lockPath));
    UniqueFd fd(jobqueue_temporary::create(&temporary, O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool ok = fchmod(fd.get(), 0600) == 0 && rename(temporary.c_str(), lockPath.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// The lock file, created when missing; -1 when what stands at its name is no
// lock file to trust and is not ours to replace (a directory, a FIFO, a link,
// another account's file where others may create entries). It is then left
// alone: the configuration file's own lock keeps writers apart without it.
int open_lock_file(const std::string &lockPath)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Beside the configuration, whose walk the path rule has judged.
        JobQueuePathWalk walk;
        if (JobQueue_walk_path(lockPath.c_str(), JobQueueLinkPolicy::FollowAllButLast, &walk) != 0)
            return -1;
        struct stat &named = walk.facts.file;
        if (walk.exists && !S_ISREG(named.st_mode)) return -1;
        UniqueFd fd(openat(walk.at(), walk.entry.c_str(),
                           O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                           0600));
        if (fd.get() >= 0) {
            if (fstat(fd.get(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
            if (private_lock_file(named)) return fd.release();
        } else if (errno != EACCES || !walk.exists) {
            return -1;
        }
        if (!may_replace_lock_file(walk.facts) || !replace_lock_file(lockPath)) return -1;
    }
    return -1;
}

// Locks the configuration file itself, and makes sure the path still names
// the file locked: a writer that got in meanwhile has replaced it by then,
// and the next one must lock the new file. The path is judged by the path
// rule on every round, before anything is opened through it.
int lock_config_file(const char *configPath, Clock::time_point deadline, bool *unreadable)
{
    for (;;) {
        JobQueuePathWalk walk;
        if (JobQueue_walk_path(configPath, JobQueueLinkPolicy::FollowAll, &walk) != 0 ||
            !walk.exists || !S_ISREG(walk.facts.file.st_mode)) {
            *unreadable = true;
            return -1;
        }
        if (!JobQueue_path_refusal(walk.facts, geteuid()).empty()) {
            errno = 0;  // no call failed: the path rule refuses
            return -1;
        }
        UniqueFd fd(openat(walk.at(), walk.entry.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat locked;
        if (fd.get() < 0 || fstat(fd.get(), &locked) != 0) {
            *unreadable = true;
            return -1;
        }
        if (same_inode(locked, walk.facts.file)) {
            if (!lock_before(fd.get(), deadline)) return -1;
            JobQueuePathFacts named;
            if (JobQueue_inspect_path(configPath, &named) == 0 && same_inode(locked, named.file))
                return fd.release();
        }
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

}  // namespace

JobQueueConfigLock::JobQueueConfigLock(const char *configPath, unsigned timeoutSeconds)
{
    try {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        // Judged before anything is created or opened beside it.
        JobQueuePathFacts facts;
        if (JobQueue_inspect_path(configPath, &facts) != 0 || !S_ISREG(facts.file.st_mode)) {
            unreadable_ = true;
            return;
        }
        if (!JobQueue_path_refusal(facts, geteuid()).empty()) return;
        UniqueFd lockFile(open_lock_file(std::string(configPath) + ".lock"));
        if (lockFile.get() >= 0 && !lock_before(lockFile.get(), deadline)) {
            error_ = errno;
            return;
        }
        UniqueFd configFile(lock_config_file(configPath, deadline, &unreadable_));
        if (configFile.get() < 0) {
            error_ = errno;
            return;
        }
        lockFile_ = lockFile.release();
        configFile_ = configFile.release();
    } catch (...) {  // no memory for a path: not locked
        error_ = ENOMEM;
    }
}

JobQueueConfigLock::~JobQueueConfigLock()
{
    // Closing the descriptors drops the locks.
    if (configFile_ >= 0) close(configFile_);
    if (lockFile_ >= 0) close(lockFile_);
}

namespace {

// The processes that hold a flock on one of the files, as /proc/locks lists
// them: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (waiters show "->").
std::vector<pid_t> flock_holders(const std::vector<struct stat> &files)
{
    std::vector<pid_t> holders;
    std::unique_ptr<FILE, int (*)(FILE *)> locks(fopen("/proc/locks", "re"), fclose);
    if (!locks) return holders;
    char line[256];
    while (fgets(line, sizeof line, locks.get()) != nullptr) {
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major_ = 0, minor_ = 0;
        unsigned long long inode = 0;
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major_,
                   &minor_, &inode) != 7 ||
            strcmp(kind, "FLOCK") != 0)
            continue;
        for (const struct stat &file : files)
            if (inode == file.st_ino && makedev(major_, minor_) == file.st_dev)
                holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

// The parent of a process, or 0 when it cannot be told.
pid_t parent_of(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::unique_ptr<FILE, int (*)(FILE *)> stat(fopen(path.c_str(), "re"), fclose);
    if (!stat) return 0;
    char text[1024];
    size_t size = fread(text, 1, sizeof text - 1, stat.get());
    text[size] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const char *close = strrchr(text, ')');
    long parent = 0;
    if (close == nullptr || sscanf(close + 1, " %*c %ld", &parent) != 1) return 0;
    return static_cast<pid_t>(parent);
}

}  // namespace

bool JobQueue_lock_held_by_ancestor(const char *configPath)
{
    try {
        JobQueuePathFacts facts;
        if (JobQueue_inspect_path(configPath, &facts) != 0 || !S_ISREG(facts.file.st_mode))
            return false;
        // The configuration file a holder locked may have been replaced
        // since (by an earlier run of ours); its lock file stays.
        std::vector<struct stat> files = {facts.file};
        struct stat lockFile;
        if (lstat((std::string(configPath) + ".lock").c_str(), &lockFile) == 0 &&
            S_ISREG(lockFile.st_mode))
            files.push_back(lockFile);
        const std::vector<pid_t> holders = flock_holders(files);
        if (holders.empty()) return false;
        // Our ancestors up to the first process, which holds no such lock.
        for (pid_t pid = getppid(), steps = 0; pid > 1 && steps < 4096;
             pid = parent_of(pid), ++steps)
            for (pid_t holder : holders)
                if (holder == pid) return true;
        return false;
    } catch (...) {  // no memory for a path: not known to be held by one
        return false;
    }
}
