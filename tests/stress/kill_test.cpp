// A process changing states in a loop is killed with SIGKILL, again and
// again, at moments it reports itself: between two changes, while the
// device is asked, just before and just after the new file replaces the
// old, and at a random moment within the next changes. Afterwards the
// configuration is byte for byte the original with exactly the changes that
// completed. The writer says where it is through a pipe, so every kill lands
// where it is meant to, however slow the machine.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <thread>

#include "temporary_name.h"
#include "config_editor.h"
#include "config_lock.h"
#include "path_rule.h"
#include "fake_device.h"
#include "stress_support.h"
#include "test_support.h"

namespace {

constexpr int kKills = 50;
constexpr int kQueues = 4;

const char kPreamble[] = "# device job queues\nversion = 3\n";
const char kDevice[] = "[Device]\nModel = example-printer\n";
const char kNetwork[] = "[Network]\r\nAddress = 192.0.2.10\r\n";

std::string queue(int q)
{
    return "q" + std::to_string(q);
}

// The whole configuration with these states: a change edits the two state
// values of its queue and nothing else.
std::string config_with(const std::vector<int> &states)
{
    std::string config = kPreamble;
    config += kDevice;
    for (int q = 0; q < kQueues; ++q) {
        std::string state = std::to_string(states[q]);
        config += "[CIM_JobQueue]\nName=" + queue(q) +
                  "\nSystemCreationClassName=S\nCreationClassName=C\nEnabledState=" + state +
                  "\nRequestedState=" + state + "\n";
    }
    return config + kNetwork;
}

// Where the writer is when it is killed. It stops there (or, for AnyMoment,
// goes on) once `finishedBefore` changes have finished.
enum class KillPoint {
    BetweenChanges,  // the last change returned, the next not begun
    InTheDeviceCall,
    BeforeTheRename,  // the new file written, the old one still in place
    AfterTheRename,   // the new file in place, the call not returned yet
    AnyMoment,        // a random moment within about two changes' time
};
constexpr KillPoint kPoints[] = {KillPoint::BetweenChanges, KillPoint::InTheDeviceCall,
                                 KillPoint::BeforeTheRename, KillPoint::AfterTheRename,
                                 KillPoint::AnyMoment};

const char *name_of(KillPoint point)
{
    switch (point) {
    case KillPoint::BetweenChanges: return "between changes";
    case KillPoint::InTheDeviceCall: return "in the device call";
    case KillPoint::BeforeTheRename: return "before the rename";
    case KillPoint::AfterTheRename: return "after the rename";
    case KillPoint::AnyMoment: return "at any moment";
    }
    return "?";
}

// What the child has begun and finished, in memory it shares with the test.
struct Progress {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<long long> lastChangeNanos{0};
};

CMPIUint16 value_of(int round, int i)
{
    return static_cast<CMPIUint16>(1 + (round * 1000 + i) % 65000);
}

// Bytes the child writes to the test.
constexpr char kAtThePoint = 'P';
constexpr char kPointMissed = 'M';  // the change ended without passing the point

// The child's i-th change sets queue i % kQueues to value_of(round, i).
[[noreturn]] void change_forever(int round, KillPoint point, int finishedBefore, Progress *progress,
                                 int report)
{
    auto tell = [report](char what) {
        while (write(report, &what, 1) < 0 && errno == EINTR) {
        }
    };
    auto stop_here = [&] {
        tell(kAtThePoint);
        for (;;) pause();
    };
    // The hooks act only in the change after `finishedBefore` others.
    auto in_target_change = [&] { return progress->started == finishedBefore + 1; };
    FakeDevice &device = fake_device();
    if (point == KillPoint::InTheDeviceCall)
        device.onStateChange = [&] {
            if (in_target_change()) stop_here();
        };
    if (point == KillPoint::BeforeTheRename)
        device.beforeRename = [&] {
            if (in_target_change()) stop_here();
        };
    if (point == KillPoint::AfterTheRename)
        device.afterRename = [&] {
            if (in_target_change()) stop_here();
        };

    testbroker::Broker broker;
    stress::Session session(broker);
    using Clock = std::chrono::steady_clock;
    for (int i = 0;; ++i) {
        if (i == finishedBefore && point == KillPoint::BetweenChanges) stop_here();
        if (i == finishedBefore + 1 && point != KillPoint::AnyMoment) {
            tell(kPointMissed);
            _exit(4);
        }
        progress->started = i + 1;
        Clock::time_point start = Clock::now();
        if (session.requestStateChange(queue(i % kQueues), value_of(round, i)) != 0) _exit(3);
        progress->lastChangeNanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        progress->finished = i + 1;
        if (i + 1 == finishedBefore && point == KillPoint::AnyMoment) tell(kAtThePoint);
        if (i % 16 == 15) broker.endRequest();
    }
}

// The queues' states after the first `done` changes of a round.
std::vector<int> after(std::vector<int> values, int round, int done)
{
    for (int i = std::max(0, done - kQueues); i < done; ++i)
        values[i % kQueues] = value_of(round, i);
    return values;
}

TEST(Stress, KilledWriterLeavesAnIntactConfiguration)
{
    reset_fake_device();
    test_support::make_directories(stress::config_dir());
    std::string config = config_with(std::vector<int>(kQueues, 0));
    test_support::write_file(stress::config_path(), config);
    stress::library();  // loaded before the fork, as a broker would have it

    // The random moments only vary where a kill lands; every outcome is checked.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    void *shared =
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *progress = new (shared) Progress;

    std::vector<int> values(kQueues, 0);
    int completed = 0, interrupted = 0, temporaries = 0;
    for (int round = 0; round < kKills; ++round) {
        const KillPoint point = kPoints[round % std::size(kPoints)];
        const int finishedBefore = 1 + (round / static_cast<int>(std::size(kPoints))) % kQueues;
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + name_of(point) + " after " +
                     std::to_string(finishedBefore) + " changes");
        progress->started = 0;
        progress->finished = 0;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            change_forever(round, point, finishedBefore, progress, report[1]);
        }
        close(report[1]);
        // The child writes before it stops or goes on; nothing means it died.
        char heard = 0;
        ssize_t got;
        while ((got = read(report[0], &heard, 1)) < 0 && errno == EINTR) {
        }
        close(report[0]);
        if (got == 1 && heard == kAtThePoint && point == KillPoint::AnyMoment) {
            // Up to two changes' time later: sometimes between, mostly within one.
            long long change = std::max(progress->lastChangeNanos.load(), 1000LL);
            std::uniform_int_distribution<long long> delay(0, 2 * change);
            std::this_thread::sleep_for(std::chrono::nanoseconds(delay(random)));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1) << "the writer ended before the point, status " << status;
        ASSERT_EQ(heard, kAtThePoint) << "a change ended without passing the point";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
        int finished = progress->finished, started = progress->started;
        ASSERT_GE(finished, finishedBefore);

        JobQueueNode *list = nullptr;
        ASSERT_EQ(read_job_queue_file(stress::config_path().c_str(), &list), 0);
        std::vector<int> found;
        std::vector<std::string> names;
        for (JobQueueNode *n = list; n; n = n->next) {
            names.push_back(n->entry->Name);
            found.push_back(n->entry->RequestedState);
            EXPECT_EQ(n->entry->EnabledState, n->entry->RequestedState) << n->entry->Name;
        }
        free_JobQueue_list(list);
        ASSERT_EQ(names, (std::vector<std::string>{"q0", "q1", "q2", "q3"}));

        // Every finished change is there; the interrupted one, if any, is
        // there whole or not at all.
        std::vector<int> before = after(values, round, finished);
        switch (point) {
        case KillPoint::BetweenChanges:
            EXPECT_EQ(started, finished);
            EXPECT_EQ(found, before);
            break;
        case KillPoint::InTheDeviceCall:
        case KillPoint::BeforeTheRename:
            EXPECT_EQ(started, finished + 1);
            EXPECT_EQ(found, before) << "a change is in the file before its rename";
            break;
        case KillPoint::AfterTheRename:
            EXPECT_EQ(started, finished + 1);
            EXPECT_EQ(found, after(values, round, started)) << "the renamed file is not in place";
            break;
        case KillPoint::AnyMoment: break;
        }
        if (started > finished && found != before) {
            ASSERT_EQ(found, after(values, round, started));
            ++completed;
        } else {
            ASSERT_EQ(found, before) << finished << " finished";
        }
        if (started > finished) ++interrupted;
        values = found;
        completed += finished;

        EXPECT_EQ(test_support::read_file(stress::config_path()), config_with(found));
        // A kill between creating the temporary file and the rename leaves it.
        for (const std::string &name : stress::leftovers()) {
            EXPECT_TRUE(jobqueue_temporary::is_temporary_of(name, "JobQueue.ini")) << name;
            unlink((stress::config_dir() + "/" + name).c_str());
            ++temporaries;
        }
    }
    munmap(shared, sizeof(Progress));
    RecordProperty("changes_completed", completed);
    RecordProperty("temporary_files_left", temporaries);
    RecordProperty("kills_during_a_change", interrupted);
    printf("%d kills (%d during a change), %d changes completed, %d temporary files left behind\n",
           kKills, interrupted, completed, temporaries);
}

}  // namespace
