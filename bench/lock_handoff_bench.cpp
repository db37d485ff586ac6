// How long a writer waiting for the configuration lock takes to get it once
// the holder lets go, beside a blocking flock on the same file (the floor).
// A holder process takes the lock, holds it for a while so the waiter settles
// into its polling (a time drawn between one and two times the hold, so the
// release falls anywhere in the waiter's pause), and notes the moment it
// releases; the waiter notes the moment it has the lock. Both clocks are the
// system's monotonic clock.
//   jobqueue_bench_lock [rounds per hold time]   (default 20)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

bool write_all(int fd, const void *data, size_t size)
{
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

bool read_all(int fd, void *data, size_t size)
{
    return read(fd, data, size) == static_cast<ssize_t>(size);
}

// One round: a child holds the lock (taken by `take`, dropped by `drop`)
// for `hold`, the parent waits for it meanwhile. Answers the handoff in
// microseconds, or -1 when a step failed.
double handoff_us(const std::function<bool()> &take, const std::function<void()> &drop,
                  std::chrono::microseconds hold)
{
    int held[2], released[2];
    if (pipe(held) != 0) return -1;
    if (pipe(released) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(held[0]);
        close(released[0]);
        if (!take()) _exit(1);
        char mark = 'L';
        if (!write_all(held[1], &mark, 1)) _exit(1);
        usleep(static_cast<useconds_t>(hold.count()));
        drop();
        long long at = now_ns();
        _exit(write_all(released[1], &at, sizeof at) ? 0 : 1);
    }
    close(held[1]);
    close(released[1]);
    char mark = 0;
    bool ok = read_all(held[0], &mark, 1);
    long long acquired = 0;
    if (ok && take()) {
        acquired = now_ns();
        drop();
    } else {
        ok = false;
    }
    long long releasedAt = 0;
    ok = read_all(released[0], &releasedAt, sizeof releasedAt) && ok;
    close(held[0]);
    close(released[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(acquired - releasedAt) / 1000.0;
}

void report(const char *what, long holdMs, std::vector<double> samples)
{
    if (samples.empty()) {
        std::printf("%-22s hold %4ld-%4ld ms: failed\n", what, holdMs, 2 * holdMs);
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    std::printf("%-22s hold %4ld-%4ld ms: median %8.1f us  p90 %8.1f us  max %8.1f us\n", what,
                holdMs, 2 * holdMs, at(0.5), at(0.9), samples.back());
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const std::string path = bench::temp_dir() + "/JobQueue.ini";
    bench::write_config(path, 3);

    std::unique_ptr<JobQueueConfigLock> lock;
    auto takeLock = [&] {
        lock = std::make_unique<JobQueueConfigLock>(path.c_str(), JobQueue_lock_timeout());
        return lock->locked();
    };
    auto dropLock = [&] { lock.reset(); };

    int fd = -1;
    auto takeFlock = [&] {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
    };
    auto dropFlock = [&] {
        close(fd);
        fd = -1;
    };

    // Hold times that leave the waiter at each stage of its back-off.
    std::mt19937 random(1);
    for (long holdMs : {2L, 20L, 200L}) {
        std::uniform_int_distribution<long> holdUs(holdMs * 1000, holdMs * 2000);
        std::vector<double> polled, blocking;
        for (int i = 0; i < rounds; ++i) {
            const std::chrono::microseconds hold(holdUs(random));
            double us = handoff_us(takeLock, dropLock, hold);
            if (us >= 0) polled.push_back(us);
            us = handoff_us(takeFlock, dropFlock, hold);
            if (us >= 0) blocking.push_back(us);
        }
        report("configuration lock", holdMs, polled);
        report("blocking flock", holdMs, blocking);
    }
    return 0;
}
