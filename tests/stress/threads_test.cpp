// Many threads of one broker enumerate, get and change state at once for a
// fixed number of rounds: every read sees every queue, each thread reads its
// own last change back, and every change that answered 0 is in the final file.
#include <algorithm>
#include <atomic>
#include <thread>

#include "fake_device.h"
#include "stress_support.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
// Thread t changes queue t and no other, so it can predict its next read. The last two, q8 and q9,
// must still hold 1 at the end, which shows that changes do not spill over to neighbours.
constexpr int kQueues = kThreads + 2;  // two queues nobody changes

std::string queue(int q)
{
    return "q" + std::to_string(q);
}

TEST(Stress, ThreadsEnumerateGetAndChangeAtOnce)
{
    reset_fake_device();
    test_support::make_directories(stress::config_dir());
    std::string config = "# stress\n[Device]\nModel = x\n";
    for (int q = 0; q < kQueues; ++q)
        config +=
            "[CIM_JobQueue]\nName=" + queue(q) +
            "\nSystemCreationClassName=S\nCreationClassName=C\nEnabledState=1\nRequestedState=1\n";
    config += "[Network]\naddress=10.0.0.1\n";
    test_support::write_file(stress::config_path(), config);

    testbroker::Broker broker;
    // One session serves all threads on purpose: they share its context and interfaces, so the
    // provider is entered concurrently through the same handles.
    stress::Session session(broker);
    std::vector<std::string> all;
    for (int q = 0; q < kQueues; ++q) all.push_back(queue(q));

    // Workers only count failures, in atomics because they run in parallel; the assertions follow
    // in the main thread after the joins.
    std::atomic<int> badEnumerations{0}, badGets{0}, badChanges{0};
    auto worker = [&](int t) {
        for (int round = 1; round <= kRounds; ++round) {
            size_t count = 0;
            if (!session.enumNames(&count) || count != kQueues) ++badEnumerations;
            std::vector<std::string> names;
            if (!session.enumInstances(&names) || names != all) ++badEnumerations;
            // A round expects what the thread wrote in the round before. Thread 3 first reads the
            // initial 1, writes 301, expects 301 in round 2, and ends by writing 320. Since rounds
            // stay below 100, the threads' ranges do not overlap, and a value from another
            // thread's queue would be noticed.
            int expected = round == 1 ? 1 : 100 * t + round - 1;
            if (session.getRequestedState(queue(t)) != expected) ++badGets;
            if (session.requestStateChange(queue(t), static_cast<CMPIUint16>(100 * t + round)) != 0)
                ++badChanges;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    // The workers use this function's locals by reference, and the final file is settled only when
    // the last of them has ended, so the joins must precede the checks.
    for (std::thread &th : threads) th.join();

    EXPECT_EQ(badEnumerations.load(), 0) << "of " << 2 * kThreads * kRounds << " enumerations";
    EXPECT_EQ(badGets.load(), 0) << "reads of a thread's own last change";
    EXPECT_EQ(badChanges.load(), 0);
    std::vector<std::string> expected;
    for (int q = 0; q < kQueues; ++q) {
        // The last round decides: q3 ends as "q3=320/320", q0 as "q0=20/20", and the untouched q8
        // as "q8=1/1". Both states are expected to be equal because a change sets the two
        // together.
        std::string last = q < kThreads ? std::to_string(100 * q + kRounds) : "1";
        expected.push_back(queue(q) + "=" + last + "/" + last);
    }
    EXPECT_EQ(stress::states_in_file(), expected);
    // Byte for byte the original but for the state values.
    std::string edited = "# stress\n[Device]\nModel = x\n";
    // Unlike the parsed states above, this comparison also catches reordered sections, altered
    // spacing, or damage to the lines around the queues.
    for (int q = 0; q < kQueues; ++q) {
        std::string last = q < kThreads ? std::to_string(100 * q + kRounds) : "1";
        edited += "[CIM_JobQueue]\nName=" + queue(q) +
                  "\nSystemCreationClassName=S\nCreationClassName=C\nEnabledState=" + last +
                  "\nRequestedState=" + last + "\n";
    }
    edited += "[Network]\naddress=10.0.0.1\n";
    EXPECT_EQ(test_support::read_file(stress::config_path()), edited);
    EXPECT_TRUE(stress::leftovers().empty());
}

}  // namespace
