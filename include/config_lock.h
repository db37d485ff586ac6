// The configuration lock, held by every read-modify-write of the file.
#ifndef JOBQUEUE_CONFIG_LOCK_H
#define JOBQUEUE_CONFIG_LOCK_H

// Seconds a writer waits for the configuration lock (build setting).
unsigned JobQueue_lock_timeout();

// The configuration lock, held by every read-modify-write of the file: an
// exclusive lock on "<config>.lock" beside the configuration, then on the
// configuration file itself, which is re-checked to be the file the path
// names (only a lock holder replaces it). Waits at most timeoutSeconds.
// The file's own lock is what holds writers apart: where the lock file is
// anything but a private file of root's or ours (planted where others may
// create entries), it is left alone and only the file's own lock is taken.
// A path the path rule refuses is not locked, nor followed.
class JobQueueConfigLock {
public:
    explicit JobQueueConfigLock(const char *configPath,
                                unsigned timeoutSeconds = JobQueue_lock_timeout());
    ~JobQueueConfigLock();
    JobQueueConfigLock(const JobQueueConfigLock &) = delete;
    JobQueueConfigLock &operator=(const JobQueueConfigLock &) = delete;
    bool locked() const { return configFile_ >= 0; }
    // Not locked because the configuration is missing or no regular file.
    bool unreadable() const { return unreadable_; }
    // Not locked otherwise: the errno of the call that failed, ETIMEDOUT when
    // another holder kept a lock past the timeout, 0 when the path rule refused.
    int error() const { return error_; }

private:
    int error_ = 0;
    int lockFile_ = -1;
    int configFile_ = -1;
    bool unreadable_ = false;
};

// Whether the configuration lock is held by an ancestor of this process: a
// program that a lock holder started and waits for (a state change's
// handler, and whatever that runs) would wait for the lock in vain.
bool JobQueue_lock_held_by_ancestor(const char *configPath);

#endif  // JOBQUEUE_CONFIG_LOCK_H
