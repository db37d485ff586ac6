// A process changing states in a loop is killed with SIGKILL at random
// moments: afterwards the configuration is byte for byte the original with
// exactly the changes that completed.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>

#include "cmpiKelmar_JobQueue.h"
#include "fake_device.h"
#include "stress_support.h"
#include "test_support.h"

namespace {

constexpr int kKills = 50;
constexpr int kQueues = 4;
constexpr int kMaxDelayMicros = 20000;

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

// What the child has begun and finished, in memory it shares with the test.
struct Progress {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
};

CMPIUint16 value_of(int round, int i)
{
    return static_cast<CMPIUint16>(1 + (round * 1000 + i) % 65000);
}

// The child's i-th change sets queue i % kQueues to value_of(round, i).
[[noreturn]] void change_forever(int round, Progress *progress)
{
    testbroker::Broker broker;
    stress::Session session(broker);
    for (int i = 0;; ++i) {
        progress->started = i + 1;
        if (session.requestStateChange(queue(i % kQueues), value_of(round, i)) != 0) _exit(3);
        progress->finished = i + 1;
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

    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, kMaxDelayMicros);

    void *shared =
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *progress = new (shared) Progress;

    std::vector<int> values(kQueues, 0);
    int completed = 0, interrupted = 0, temporaries = 0;
    for (int round = 0; round < kKills; ++round) {
        progress->started = 0;
        progress->finished = 0;
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) change_forever(round, progress);
        // The moment is random within the changes, not within the child's
        // start, which an emulator or a busy machine may stretch past any
        // fixed delay: the kill waits until one change has finished.
        int reaped = 0;
        while (progress->started < 2 && reaped == 0) {
            reaped = waitpid(child, nullptr, WNOHANG);
            usleep(100);
        }
        ASSERT_EQ(reaped, 0) << "the child stopped before its second change";
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;
        int finished = progress->finished, started = progress->started;

        JobQueueNode *list = nullptr;
        ASSERT_EQ(read_job_queue_file(stress::config_path().c_str(), &list), 0)
            << "round " << round;
        std::vector<int> found;
        std::vector<std::string> names;
        for (JobQueueNode *n = list; n; n = n->next) {
            names.push_back(n->entry->Name);
            found.push_back(n->entry->RequestedState);
            EXPECT_EQ(n->entry->EnabledState, n->entry->RequestedState) << n->entry->Name;
        }
        free_JobQueue_list(list);
        ASSERT_EQ(names, (std::vector<std::string>{"q0", "q1", "q2", "q3"})) << "round " << round;

        // Every finished change is there; the interrupted one, if any, is
        // there whole or not at all.
        std::vector<int> before = after(values, round, finished);
        if (started > finished && found != before) {
            ASSERT_EQ(found, after(values, round, started)) << "round " << round;
            ++completed;
        } else {
            ASSERT_EQ(found, before) << "round " << round << ", " << finished << " finished";
        }
        if (started > finished) ++interrupted;
        values = found;
        completed += finished;

        EXPECT_EQ(test_support::read_file(stress::config_path()), config_with(found))
            << "round " << round;
        // A kill between creating the temporary file and the rename leaves it.
        for (const std::string &name : stress::leftovers()) {
            EXPECT_EQ(name.rfind(".JobQueue.ini.", 0), 0u) << name;
            EXPECT_EQ(name.size(), sizeof ".JobQueue.ini.XXXXXX" - 1) << name;
            unlink((stress::config_dir() + "/" + name).c_str());
            ++temporaries;
        }
    }
    munmap(shared, sizeof(Progress));
    // Otherwise the test never caught a change in flight.
    EXPECT_GT(completed, 0);
    EXPECT_GT(interrupted, 0);
    RecordProperty("changes_completed", completed);
    RecordProperty("temporary_files_left", temporaries);
    RecordProperty("kills_during_a_change", interrupted);
    printf("%d kills (%d during a change), %d changes completed, %d temporary files left behind\n",
           kKills, interrupted, completed, temporaries);
}

}  // namespace
