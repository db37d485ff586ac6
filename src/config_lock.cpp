// The configuration lock: the lock file beside the configuration, then the
// configuration file's own flock, both taken within a bound.

#include "config_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "file_io.h"
#include "path_rule.h"

using jobqueue_io::UniqueFd;
using jobqueue_path::base_name_of;
using jobqueue_path::directory_of;
using jobqueue_path::same_file;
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
bool may_replace_lock_file(const std::string &lockPath, const struct stat &entry)
{
    if (trusted_owner(entry.st_uid)) return true;
    struct stat directory;
    return stat(directory_of(lockPath).c_str(), &directory) == 0 &&
           trusted_owner(directory.st_uid) && (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Puts a new private lock file in place of one that is not. Writers that hold
// the old one also hold the configuration's own lock, which keeps them apart
// from us.
bool replace_lock_file(const std::string &lockPath)
{
    std::string temporary =
        directory_of(lockPath) + "/." + std::string(base_name_of(lockPath)) + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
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
        struct stat named;
        bool exists = lstat(lockPath.c_str(), &named) == 0;
        if (exists && !S_ISREG(named.st_mode)) return -1;
        UniqueFd fd(open(lockPath.c_str(),
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
        if (fd.get() >= 0) {
            if (fstat(fd.get(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
            if (private_lock_file(named)) return fd.release();
        } else if (errno != EACCES || !exists) {
            return -1;
        }
        if (!may_replace_lock_file(lockPath, named) || !replace_lock_file(lockPath)) return -1;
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
        JobQueuePathFacts facts;
        if (JobQueue_inspect_path(configPath, &facts) != 0 || !S_ISREG(facts.file.st_mode)) {
            *unreadable = true;
            return -1;
        }
        if (!JobQueue_path_refusal(facts, geteuid()).empty()) {
            errno = 0;  // no call failed: the path rule refuses
            return -1;
        }
        UniqueFd fd(
            open(facts.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat locked;
        if (fd.get() < 0 || fstat(fd.get(), &locked) != 0) {
            *unreadable = true;
            return -1;
        }
        if (same_file(locked, facts.file)) {
            if (!lock_before(fd.get(), deadline)) return -1;
            JobQueuePathFacts named;
            if (JobQueue_inspect_path(configPath, &named) == 0 && same_file(locked, named.file))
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
