// Writing to an output that must never hold the caller: the trace's and the
// state handler's output share this.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bounded_output.h"

namespace {

// A description of the broker's that could not be reopened non-blocking is
// written only when poll says it takes more. A pipe that polls writable may
// have room for less than a write: a blocking write of more than PIPE_BUF
// would then wait for the reader. The write runs in a child, so a write that
// blocks fails the test instead of hanging it.
TEST(BoundedOutput, APolledPipeWithRoomForLessThanAWriteDoesNotBlock)
{
    int out[2], result[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    // Full, in whole pages; then one page read: room for one page exactly.
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string page(PIPE_BUF, 'f');
    while (write(out[1], page.data(), page.size()) > 0) {
    }
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    char buffer[PIPE_BUF];
    ASSERT_EQ(read(out[0], buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        jobqueue_output::Sink sink;
        sink.kind = jobqueue_output::Kind::Polled;
        sink.fd = out[1];
        std::chrono::steady_clock::duration left{};  // the budget is spent
        const std::string data(4 * PIPE_BUF, 'd');
        size_t written = jobqueue_output::write_some_bounded(sink, data.data(), data.size(), left);
        (void)!write(result[1], &written, sizeof written);
        _exit(0);
    }
    close(result[1]);
    struct pollfd done = {result[0], POLLIN, 0};
    // Far above any machine's time for one write: only a blocked write misses it.
    int ready = poll(&done, 1, 60 * 1000);
    size_t written = 0;
    if (ready == 1) {
        EXPECT_EQ(read(result[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(result[0]);
    close(out[0]);
    close(out[1]);
    ASSERT_EQ(ready, 1) << "the write blocked on the full pipe";
    EXPECT_EQ(written, static_cast<size_t>(PIPE_BUF)) << "what fits goes; the rest is the caller's";
}

}  // namespace
