// The trace switched by DEBUG_PROVIDER: its lines, where they go, and what a
// trace write may never do to the broker (block on a full output, die of a
// signal it raised, mix the lines of concurrent writers).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jobqueue_trace.h"
#include "output_file_cases.h"
#include "provider_fixture.h"
#include "store_test_util.h"

using testbroker::Result;

namespace {

struct TraceLine {
    std::string file;
    int line;
    int pid;
    bool entering;
    std::string name;
};

class Trace : public ProviderTest {
protected:
    void TearDown() override
    {
        unsetenv("DEBUG_PROVIDER");
        ProviderTest::TearDown();
    }

    // Runs an action with stdout captured; answers every line it wrote.
    template <typename Action>
    std::vector<std::string> capture(Action action)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        action();
        fflush(stdout);
        std::istringstream out(::testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }

    // "<file>(<line>) [pid: <pid>] - Entering <name>" or "... - Leaving  <name>".
    static bool parse_line(const std::string &text, TraceLine *out)
    {
        size_t open = text.find('('), close = text.find(") [pid: ");
        size_t dash = text.find("] - ");
        if (open == std::string::npos || close == std::string::npos || dash == std::string::npos ||
            open == 0 || close < open)
            return false;
        std::string rest = text.substr(dash + 4);
        bool entering = rest.rfind("Entering ", 0) == 0;
        if (!entering && rest.rfind("Leaving  ", 0) != 0) return false;
        std::string name = rest.substr(9);
        if (name.empty() || name.find(' ') != std::string::npos) return false;
        out->file = text.substr(0, open);
        out->line = std::atoi(text.substr(open + 1, close - open - 1).c_str());
        out->pid = std::atoi(text.substr(close + 8, dash - close - 8).c_str());
        out->entering = entering;
        out->name = name;
        return std::to_string(out->line) == text.substr(open + 1, close - open - 1) &&
               std::to_string(out->pid) == text.substr(close + 8, dash - close - 8);
    }

    // The reader's line about a file it could not read, beside the pairs:
    // "<file>(<line>) [pid: <pid>] - Cannot read <path>: <cause>".
    static bool is_note(const std::string &text)
    {
        size_t dash = text.find("] - ");
        return text.find(") [pid: ") != std::string::npos && dash != std::string::npos &&
               text.compare(dash + 4, 12, "Cannot read ") == 0;
    }

    static std::vector<std::string> notes(const std::vector<std::string> &lines)
    {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), is_note);
        return found;
    }

    // The entering and leaving lines; notes are left to notes().
    static std::vector<TraceLine> parse(const std::vector<std::string> &lines)
    {
        std::vector<TraceLine> parsed;
        for (const std::string &line : lines) {
            if (is_note(line)) continue;
            TraceLine l;
            EXPECT_TRUE(parse_line(line, &l)) << "not a trace line: '" << line << "'";
            parsed.push_back(l);
        }
        return parsed;
    }

    // Each entering line is closed by a leaving line of the same name, nested.
    static void expect_balanced(const std::vector<TraceLine> &lines, pid_t pid = getpid())
    {
        std::vector<std::string> open;
        for (const TraceLine &l : lines) {
            EXPECT_EQ(l.pid, pid);
            if (l.entering) {
                open.push_back(l.name);
            } else {
                ASSERT_FALSE(open.empty()) << "leaving " << l.name << " without entering";
                EXPECT_EQ(open.back(), l.name);
                open.pop_back();
            }
        }
        EXPECT_TRUE(open.empty());
    }

    CMPIStatus cleanup() { return instanceMI->ft->cleanup(instanceMI, context, 0); }
};

TEST_F(Trace, OnlyTheExactValueYesTurnsItOn)
{
    for (const char *value :
         {static_cast<const char *>(nullptr), "", "yes", "Y", "YES ", " YES", "YESS", "NO"}) {
        if (value)
            setenv("DEBUG_PROVIDER", value, 1);
        else
            unsetenv("DEBUG_PROVIDER");
        std::vector<std::string> out = capture([&] {
            cleanup();
            Result result = broker->newResult();
            enumInstances(result, classPath());
        });
        EXPECT_TRUE(out.empty()) << "DEBUG_PROVIDER=" << (value ? value : "(unset)") << ": "
                                 << out[0];
    }
}

TEST_F(Trace, CleanupWritesOnePairDifferingOnlyInWordAndLine)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    std::vector<std::string> out = capture([&] { cleanup(); });
    ASSERT_EQ(out.size(), 2u);
    std::vector<TraceLine> lines = parse(out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].file, "cmpiKelmar_JobQueueProvider.cpp");
    EXPECT_TRUE(lines[0].entering);
    EXPECT_FALSE(lines[1].entering);
    EXPECT_EQ(lines[0].name, "Kelmar_JobQueueProviderCleanup");
    EXPECT_NE(lines[0].line, lines[1].line);
    std::string expected = out[0];
    expected.replace(expected.find("Entering"), 8, "Leaving ");
    expected.replace(expected.find('(') + 1, std::to_string(lines[0].line).size(),
                     std::to_string(lines[1].line));
    EXPECT_EQ(out[1], expected);
}

TEST_F(Trace, EachOperationTracesUnderItsName)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    Result result = broker->newResult();
    CMPIObjectPath *path = queuePath("print");
    std::vector<Case> cases = {
        {"Kelmar_JobQueueProviderCreateInstance",
         [&] {
             instanceMI->ft->createInstance(instanceMI, context, result.cmpi(), path, nullptr);
         }},
        {"Kelmar_JobQueueProviderSetInstance",
         [&] {
             instanceMI->ft->modifyInstance(instanceMI, context, result.cmpi(), path, nullptr,
                                            nullptr);
         }},
        {"Kelmar_JobQueueProviderDeleteInstance",
         [&] { instanceMI->ft->deleteInstance(instanceMI, context, result.cmpi(), path); }},
        {"Kelmar_JobQueueProviderExecQuery",
         [&] { instanceMI->ft->execQuery(instanceMI, context, result.cmpi(), path, "q", "WQL"); }},
    };
    for (const Case &c : cases) {
        std::vector<TraceLine> lines = parse(capture(c.call));
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].name, c.name);
        expect_balanced(lines);
    }
    // Neither the method table's cleanup nor the factories trace.
    EXPECT_TRUE(capture([&] {
                    methodMI->ft->cleanup(methodMI, context, 0);
                    library().createInstanceMI(broker->cmpi(), context, nullptr);
                    library().createMethodMI(broker->cmpi(), context, nullptr);
                }).empty());
}

TEST_F(Trace, NestedCallsTraceInsideTheirCaller)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    Result result = broker->newResult();
    std::vector<TraceLine> lines = parse(capture([&] { enumInstances(result, classPath()); }));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().name, "Kelmar_JobQueueProviderEnumInstances");
    EXPECT_TRUE(lines.front().entering);
    EXPECT_EQ(lines.back().name, "Kelmar_JobQueueProviderEnumInstances");
    EXPECT_FALSE(lines.back().entering);
    EXPECT_EQ(lines[1].name, "enum_all_JobQueue");
    EXPECT_EQ(lines[2].name, "ProcessJobQueueIniFile");
    expect_balanced(lines);
    std::map<std::string, int> entered;
    for (const TraceLine &l : lines)
        if (l.entering) ++entered[l.name];
    EXPECT_EQ(entered["AppendJobQueueList"], 3);
    EXPECT_EQ(entered["_makeInst_JobQueue"], 3);
    EXPECT_GT(entered["FillJobQueueValues"], 0);
}

// Untraced, the names enumeration reads only the keys; traced, it reads the
// file as the instance enumeration does, line for line of the trace.
TEST_F(Trace, BothEnumerationsTraceTheSameReading)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    auto reading = [](const std::vector<std::string> &out, const char *operation,
                      const char *builder) {
        std::vector<std::string> names;
        for (const TraceLine &l : parse(out))
            if (l.name != operation && l.name != builder)
                names.push_back((l.entering ? "+" : "-") + l.name);
        return names;
    };
    Result instances = broker->newResult();
    Result paths = broker->newResult();
    std::vector<std::string> byInstances =
        reading(capture([&] { enumInstances(instances, classPath()); }),
                "Kelmar_JobQueueProviderEnumInstances", "_makeInst_JobQueue");
    std::vector<std::string> byNames =
        reading(capture([&] { enumNames(paths, classPath()); }),
                "Kelmar_JobQueueProviderEnumInstanceNames", "_makePath_JobQueue");
    EXPECT_GT(std::count(byNames.begin(), byNames.end(), "+FillJobQueueValues"), 3);
    EXPECT_EQ(byNames, byInstances);
}

// A lookup (getInstance, and the state change's) reads the file as an
// enumeration does: inside its get_JobQueue_data pair, the trace shows the
// same reading, one AppendJobQueueList pair per queue, wherever the match is.
TEST_F(Trace, ALookupTracesTheReadingOfEveryQueue)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    auto names = [](const std::vector<TraceLine> &lines, size_t from, size_t to) {
        std::vector<std::string> out;
        for (size_t i = from; i < to; ++i)
            out.push_back((lines[i].entering ? "+" : "-") + lines[i].name);
        return out;
    };
    Result all = broker->newResult();
    std::vector<TraceLine> enumeration = parse(capture([&] { enumInstances(all, classPath()); }));
    auto first = std::find_if(enumeration.begin(), enumeration.end(),
                              [](const TraceLine &l) { return l.name == "enum_all_JobQueue"; });
    auto last = std::find_if(enumeration.rbegin(), enumeration.rend(),
                             [](const TraceLine &l) { return l.name == "enum_all_JobQueue"; });
    ASSERT_NE(first, enumeration.end());
    const std::vector<std::string> reading =
        names(enumeration, first - enumeration.begin(), enumeration.rend() - last);
    ASSERT_EQ(std::count(reading.begin(), reading.end(), "+AppendJobQueueList"), 3);

    struct Case {
        const char *what;
        std::function<CMPIStatus(Result &)> call;
    };
    const Case cases[] = {
        {"getInstance of the first", [&](Result &r) { return getInstance(r, queuePath("print")); }},
        {"getInstance of the last", [&](Result &r) { return getInstance(r, queuePath("fax")); }},
        {"state change of the first",
         [&](Result &r) {
             return invoke(r, queuePath("print"), "RequestStateChange", stateArgs(3));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(kThreeQueues);
        Result result = broker->newResult();
        CMPIStatus status = {CMPI_RC_OK, nullptr};
        std::vector<TraceLine> lines = parse(capture([&] { status = c.call(result); }));
        EXPECT_EQ(status.rc, CMPI_RC_OK);
        expect_balanced(lines);
        auto enter = std::find_if(lines.begin(), lines.end(),
                                  [](const TraceLine &l) { return l.name == "get_JobQueue_data"; });
        ASSERT_NE(enter, lines.end());
        auto leave = std::find_if(enter + 1, lines.end(),
                                  [](const TraceLine &l) { return l.name == "get_JobQueue_data"; });
        ASSERT_NE(leave, lines.end());
        EXPECT_EQ(names(lines, enter - lines.begin() + 1, leave - lines.begin()), reading);
    }
}

// A state change traces its steps under the names of the functions they
// stand for: the lookup, then under the lock the read of the whole file as
// an enumeration traces it, then the rewrite with its pass over the file;
// the device is asked after these, and the rename is not traced.
TEST_F(Trace, AStateChangeTracesTheReadAndTheRewriteUnderTheLock)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    auto names = [](const std::vector<TraceLine> &lines) {
        std::vector<std::string> out;
        for (const TraceLine &l : lines) out.push_back((l.entering ? "+" : "-") + l.name);
        return out;
    };
    Result all = broker->newResult();
    std::vector<std::string> reading =
        names(parse(capture([&] { enumInstances(all, classPath()); })));
    reading.erase(std::remove_if(reading.begin(), reading.end(),
                                 [](const std::string &n) {
                                     return n.find("Kelmar_JobQueueProviderEnumInstances") !=
                                                std::string::npos ||
                                            n.find("_makeInst_JobQueue") != std::string::npos;
                                 }),
                  reading.end());
    ASSERT_EQ(reading.front(), "+enum_all_JobQueue");

    Result result = broker->newResult();
    std::vector<TraceLine> lines = parse(capture([&] {
        EXPECT_EQ(invoke(result, queuePath("scan"), "RequestStateChange", stateArgs(9)).rc,
                  CMPI_RC_OK);
    }));
    expect_balanced(lines);
    std::vector<std::string> steps = names(lines);
    auto lookupEnd = std::find(steps.begin(), steps.end(), "-get_JobQueue_data");
    ASSERT_NE(lookupEnd, steps.end());
    std::vector<std::string> expected = {"+Kelmar_JobQueueProviderInvokeMethod",
                                         "+get_JobQueue_data"};
    expected.insert(expected.end(), reading.begin(), reading.end());
    expected.push_back("-get_JobQueue_data");
    expected.insert(expected.end(), reading.begin(), reading.end());
    for (const char *step : {"+Edit_JobQueue_Ini", "+FillINIFile", "-FillINIFile",
                             "-Edit_JobQueue_Ini", "-Kelmar_JobQueueProviderInvokeMethod"})
        expected.push_back(step);
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(store_test::read_states(configPath()),
              (std::vector<std::string>{"print=2/2", "scan=9/9", "fax=2/2"}));

    // Written while the device works: the commit reads and rewrites the file
    // as it is then, and traces both steps again, balanced, before the end.
    writeConfig(kThreeQueues);
    fake_device().onStateChange = [this] { writeConfig(std::string(kThreeQueues) + "# new\n"); };
    Result again = broker->newResult();
    lines = parse(capture([&] {
        EXPECT_EQ(invoke(again, queuePath("scan"), "RequestStateChange", stateArgs(9)).rc,
                  CMPI_RC_OK);
    }));
    fake_device().onStateChange = nullptr;
    expect_balanced(lines);
    steps = names(lines);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "+enum_all_JobQueue"), 3);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "+Edit_JobQueue_Ini"), 2);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 5, steps.end()),
              std::vector<std::string>(expected.end() - 5, expected.end()));
    EXPECT_NE(readConfig().find("# new\n"), std::string::npos);
    EXPECT_EQ(store_test::read_states(configPath()),
              (std::vector<std::string>{"print=2/2", "scan=9/9", "fax=2/2"}));
}

// Any one allocation of the store failing: the operation answers its own
// failure, its trace closes every pair, nothing stays allocated, and a state
// change never reaches the device.
TEST_F(Trace, RunningOutOfMemoryAnswersTheOperationsFailureAndClosesEveryPair)
{
    struct Case {
        const char *what;
        std::function<CMPIStatus(Result &)> call;
        CMPIrc rc;
        const char *message;
    };
    const Case cases[] = {
        {"enumerate names", [&](Result &r) { return enumNames(r, classPath()); },
         CMPI_RC_ERR_FAILED, "Enumerate Instance Names Failed"},
        {"enumerate instances", [&](Result &r) { return enumInstances(r, classPath()); },
         CMPI_RC_ERR_FAILED, "Enumerate Instances Failed"},
        {"get instance", [&](Result &r) { return getInstance(r, queuePath("scan")); },
         CMPI_RC_ERR_NOT_FOUND, "Get Instance Failed"},
        {"state change",
         [&](Result &r) {
             return invoke(r, queuePath("scan"), "RequestStateChange", stateArgs(3));
         },
         CMPI_RC_ERR_NOT_FOUND, "No Such Instance Found"},
    };
    FakeDevice &device = fake_device();
    for (bool traced : {false, true}) {
        if (traced) setenv("DEBUG_PROVIDER", "YES", 1);
        for (const Case &c : cases) {
            long failing = 0;
            for (;; ++failing) {
                SCOPED_TRACE(std::string(c.what) + (traced ? ", traced" : "") + ": allocation " +
                             std::to_string(failing) + " fails");
                writeConfig(kThreeQueues);
                device.stateChangeCalls = 0;
                device.allocationsBeforeFailure = failing;
                Result result = broker->newResult();
                CMPIStatus status = {CMPI_RC_OK, nullptr};
                std::vector<std::string> out = capture([&] { status = c.call(result); });
                std::vector<TraceLine> lines = parse(out);
                bool failed = device.allocationsBeforeFailure < 0;
                device.allocationsBeforeFailure = -1;
                EXPECT_EQ(device.liveAllocations, 0);
                expect_balanced(lines);
                EXPECT_EQ(lines.empty(), !traced);
                // A reading that ran out of memory says so, once; another
                // allocation failing (a builder's, a copy's) leaves no note.
                std::vector<std::string> said = notes(out);
                EXPECT_LE(said.size(), 1u);
                for (const std::string &note : said)
                    EXPECT_NE(note.find(": " + std::string(strerror(ENOMEM))), std::string::npos)
                        << note;
                if (!failed) {
                    EXPECT_EQ(status.rc, CMPI_RC_OK);
                    break;
                }
                EXPECT_EQ(status.rc, c.rc);
                EXPECT_EQ(message(status), c.message);
                EXPECT_EQ(device.stateChangeCalls, 0);
            }
            EXPECT_GT(failing, 0) << c.what;
        }
    }
}

// A configuration that cannot be read: every operation answers its own
// failure as before, and the trace says once, inside the reading's pair,
// which file and why.
TEST_F(Trace, AFailedReadNamesTheFileAndItsCause)
{
    struct Operation {
        const char *what;
        std::function<CMPIStatus(Result &)> call;
        const char *message;
    };
    const Operation operations[] = {
        {"enumerate names", [&](Result &r) { return enumNames(r, classPath()); },
         "Enumerate Instance Names Failed"},
        {"enumerate instances", [&](Result &r) { return enumInstances(r, classPath()); },
         "Enumerate Instances Failed"},
        {"get instance", [&](Result &r) { return getInstance(r, queuePath("scan")); },
         "Get Instance Failed"},
        {"state change",
         [&](Result &r) {
             return invoke(r, queuePath("scan"), "RequestStateChange", stateArgs(3));
         },
         "No Such Instance Found"},
    };
    struct File {
        const char *what;
        std::function<void()> make;
        std::string cause;
    };
    const std::string path = configPath();
    const File files[] = {
        {"missing", [&] { removeConfig(); }, strerror(ENOENT)},
        {"a directory",
         [&] {
             removeConfig();
             ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << strerror(errno);
         },
         "not a regular file"},
        {"a FIFO",
         [&] {
             removeConfig();
             ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << strerror(errno);
         },
         "not a regular file"},
    };
    for (const File &file : files) {
        for (const Operation &op : operations) {
            for (bool traced : {false, true}) {
                SCOPED_TRACE(std::string(op.what) + ", the file " + file.what +
                             (traced ? ", traced" : ""));
                if (traced)
                    setenv("DEBUG_PROVIDER", "YES", 1);
                else
                    unsetenv("DEBUG_PROVIDER");
                file.make();
                Result result = broker->newResult();
                CMPIStatus status = {CMPI_RC_OK, nullptr};
                std::vector<std::string> out = capture([&] { status = op.call(result); });
                rmdir(path.c_str());
                unlink(path.c_str());
                EXPECT_NE(status.rc, CMPI_RC_OK);
                EXPECT_EQ(message(status), op.message);
                if (!traced) {
                    EXPECT_TRUE(out.empty()) << out[0];
                    continue;
                }
                std::vector<std::string> said = notes(out);
                ASSERT_EQ(said.size(), 1u);
                EXPECT_NE(said[0].find("JobQueue.cpp("), std::string::npos) << said[0];
                EXPECT_NE(said[0].find("] - Cannot read " + path + ": " + file.cause),
                          std::string::npos)
                    << said[0];
                EXPECT_EQ(said[0].substr(said[0].size() - file.cause.size()), file.cause);
                // Between the reading's entering and leaving lines.
                auto at = std::find(out.begin(), out.end(), said[0]);
                ASSERT_NE(at, out.begin());
                EXPECT_NE((at - 1)->find("Entering ProcessJobQueueIniFile"), std::string::npos);
                EXPECT_NE((at + 1)->find("Leaving  ProcessJobQueueIniFile"), std::string::npos);
                expect_balanced(parse(out));
            }
        }
    }
    writeConfig(kThreeQueues);
}

TEST_F(Trace, EveryReturnPathOfAStateChangeLeavesOnce)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    struct Case {
        const char *what;
        std::function<void()> prepare;
        const char *method;
        bool badPath;
        const char *nested;  // a call that must appear inside
    };
    const Case cases[] = {
        {"denied", [] { fake_device().permissionAnswer = 0; }, "RequestStateChange", false,
         nullptr},
        {"bad path", [] {}, "RequestStateChange", true, nullptr},
        {"other method", [] {}, "Reset", false, "get_JobQueue_data"},
        {"changed", [] {}, "RequestStateChange", false, "Edit_JobQueue_Ini"},
    };
    for (const Case &c : cases) {
        reset_fake_device();
        c.prepare();
        Result result = broker->newResult();
        CMPIObjectPath *path = c.badPath ? queuePath("print", nullptr) : queuePath("print");
        std::vector<TraceLine> lines =
            parse(capture([&] { invoke(result, path, c.method, stateArgs(3)); }));
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines.front().name, "Kelmar_JobQueueProviderInvokeMethod") << c.what;
        EXPECT_EQ(lines.back().name, "Kelmar_JobQueueProviderInvokeMethod") << c.what;
        expect_balanced(lines);
        if (c.nested) {
            bool seen = false;
            for (const TraceLine &l : lines) seen = seen || l.name == c.nested;
            EXPECT_TRUE(seen) << c.what << " shows " << c.nested;
        }
    }
}

// Each way out of a state change reports its own line in the leaving line,
// none the entering line's: the trace says where the call ended.
TEST_F(Trace, EachReturnOfAStateChangeReportsItsOwnLine)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    struct Case {
        const char *what;
        std::function<void()> prepare;
        const char *queue;  // nullptr: a path without keys
        const char *method;
        bool withArgument;
        std::optional<CMPIrc> rc;  // none: the key check's own
    };
    auto queueGone = [this] {
        fake_device().onSystemName = [this] {
            fake_device().onSystemName = nullptr;
            std::string next = configPath() + ".next";
            test_support::write_file(next, "[Other]\nx=1\n");
            rename(next.c_str(), configPath().c_str());
        };
    };
    const Case cases[] = {
        {"denied", [] { fake_device().permissionAnswer = 0; }, "print", "RequestStateChange", true,
         CMPI_RC_ERR_ACCESS_DENIED},
        {"bad path", [] {}, nullptr, "RequestStateChange", true, std::nullopt},
        {"no such queue", [] {}, "nosuch", "RequestStateChange", true, CMPI_RC_ERR_NOT_FOUND},
        {"other method", [] {}, "print", "Reset", true, CMPI_RC_ERR_NOT_SUPPORTED},
        {"no argument", [] {}, "print", "RequestStateChange", false, CMPI_RC_ERR_INVALID_PARAMETER},
        {"file gone before the lock",
         [this] { fake_device().onSystemName = [this] { removeConfig(); }; }, "print",
         "RequestStateChange", true, CMPI_RC_ERR_NOT_FOUND},
        {"queue gone before the lock", queueGone, "print", "RequestStateChange", true,
         CMPI_RC_ERR_NOT_FOUND},
        {"rename failed", [] { fake_device().renameAnswer = 1; }, "print", "RequestStateChange",
         true, CMPI_RC_ERR_FAILED},
        {"changed", [] {}, "print", "RequestStateChange", true, CMPI_RC_OK},
    };
    std::map<int, std::string> endedAt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(kThreeQueues);
        reset_fake_device();
        c.prepare();
        Result result = broker->newResult();
        CMPIObjectPath *path = c.queue ? queuePath(c.queue) : queuePath("print", nullptr);
        CMPIStatus status = {CMPI_RC_OK, nullptr};
        std::vector<TraceLine> lines = parse(capture([&] {
            status =
                invoke(result, path, c.method, c.withArgument ? stateArgs(3) : broker->newArgs());
        }));
        if (c.rc)
            EXPECT_EQ(status.rc, *c.rc) << message(status);
        else
            EXPECT_NE(status.rc, CMPI_RC_OK);
        ASSERT_GE(lines.size(), 2u);
        expect_balanced(lines);
        const TraceLine &enter = lines.front(), &leave = lines.back();
        EXPECT_EQ(leave.name, "Kelmar_JobQueueProviderInvokeMethod");
        EXPECT_EQ(leave.file, "cmpiKelmar_JobQueueProvider.cpp");
        EXPECT_NE(leave.line, enter.line);
        auto [at, fresh] = endedAt.emplace(leave.line, c.what);
        EXPECT_TRUE(fresh) << "ends at line " << leave.line << " as " << at->second << " does";
    }
    writeConfig(kThreeQueues);
}

// ---- Where the lines go and what writing them may not do -----------------

// Exit codes of a child running provider calls.
enum ChildCode {
    kChildOk = 0,
    kCallFailed = 10,
    kFlagsChanged,    // standard output's file status flags differ after the call
    kSignalsChanged,  // a signal's pending or blocked state differs after the call
    kSetupFailed,
    kStillRunning = -1,
};

class TraceOutput : public Trace {
protected:
    void SetUp() override
    {
        Trace::SetUp();
        unsetenv("DEBUG_PROVIDER_FILE");
        if (heldUpAfter_.count() == 0) heldUpAfter_ = measure_held_up_after();
    }
    void TearDown() override
    {
        unsetenv("DEBUG_PROVIDER_FILE");
        Trace::TearDown();
    }

    // Starts body in a forked child whose standard output is `out` (when not
    // -1); its exit code is the body's answer.
    static pid_t start_child(int out, const std::function<int()> &body)
    {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(kSetupFailed);
            _exit(body());
        }
        return pid;
    }

    // A call whose output takes nothing does no more work than one whose
    // output takes everything: a child that runs a hundred times as long as a
    // traced state change does here with its output on /dev/null (at least
    // 20 seconds) is held up. Measured on this machine, so valgrind, an
    // emulator or a busy machine set their own bound.
    std::chrono::milliseconds measure_held_up_after()
    {
        using Clock = std::chrono::steady_clock;
        setenv("DEBUG_PROVIDER", "YES", 1);
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        Clock::time_point start = Clock::now();
        pid_t pid = start_child(devNull, [&] { return change_state_ok(); });
        close(devNull);
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        unsetenv("DEBUG_PROVIDER");
        writeConfig(kThreeQueues);  // as the change found it
        EXPECT_TRUE(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kChildOk)
            << "a traced state change with its output on /dev/null, status " << status;
        return std::max<std::chrono::milliseconds>(std::chrono::seconds(20), 100 * took);
    }

    // Answers the child's exit code, 128 + the signal that ended it, or
    // kStillRunning when it was held up (it is killed then): still running
    // at `heldUp`, or heldUpAfter_ from now.
    static int wait_child(pid_t pid, std::chrono::steady_clock::time_point heldUp = {})
    {
        using Clock = std::chrono::steady_clock;
        if (pid < 0) return kSetupFailed;
        if (heldUp == Clock::time_point{}) heldUp = Clock::now() + heldUpAfter_;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (Clock::now() >= heldUp) break;
            usleep(2 * 1000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return kStillRunning;
    }

    // Runs body in a child as start_child does and waits for it. The parent
    // closes its copy of `childOnly` once the child has one.
    static int in_child(int out, const std::function<int()> &body, int childOnly = -1)
    {
        pid_t pid = start_child(out, body);
        if (childOnly >= 0) close(childOnly);
        return wait_child(pid);
    }

    // In a child, for the tests that wait the trace's bound for a full
    // output out: the calls that follow go to the copy of the provider whose
    // bound is 100 ms, on the same configuration and device. The child ends
    // with _exit, as a process with a second copy of the library must
    // (LeakSanitizer's exit check trips over the copies' thread-local trace
    // state).
    bool use_short_trace_wait_copy()
    {
        static std::unique_ptr<testbroker::ProviderLibrary> copy;
        std::string error;
        copy = testbroker::ProviderLibrary::open(SHORT_TRACE_WAIT_PROVIDER_LIBRARY,
                                                 "Kelmar_JobQueueProvider", &error);
        if (!copy) return false;
        // Made untraced, as the fixture makes the first copy's: the output
        // holds only the calls the test makes.
        const char *traced = getenv("DEBUG_PROVIDER");
        std::string was = traced ? traced : "";
        unsetenv("DEBUG_PROVIDER");
        instanceMI = copy->createInstanceMI(broker->cmpi(), context, nullptr);
        methodMI = copy->createMethodMI(broker->cmpi(), context, nullptr);
        if (traced) setenv("DEBUG_PROVIDER", was.c_str(), 1);
        return instanceMI != nullptr && methodMI != nullptr;
    }

    int enumerate_ok()
    {
        Result result = broker->newResult();
        return enumInstances(result, classPath()).rc == CMPI_RC_OK ? kChildOk : kCallFailed;
    }

    int change_state_ok()
    {
        Result result = broker->newResult();
        CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
        return status.rc == CMPI_RC_OK ? kChildOk : kCallFailed;
    }

    // Writes without blocking until the descriptor takes no more; the
    // descriptor is left blocking, as a broker's standard output is.
    static size_t fill(int fd)
    {
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        std::string chunk(4096, 'x');
        size_t total = 0;
        for (size_t size = chunk.size(); size > 0; size /= 2) {
            ssize_t n;
            while ((n = write(fd, chunk.data(), size)) > 0) total += static_cast<size_t>(n);
        }
        fcntl(fd, F_SETFL, flags);
        return total;
    }

    static std::string drain(int fd)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }

    static std::vector<std::string> lines_of(const std::string &text)
    {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Descriptors of this process open on the file at `path`.
    static std::vector<int> descriptors_on(const std::string &path)
    {
        std::vector<int> found;
        struct stat target;
        if (stat(path.c_str(), &target) != 0) return found;
        DIR *dir = opendir("/proc/self/fd");
        if (dir == nullptr) return found;
        for (struct dirent *e; (e = readdir(dir)) != nullptr;) {
            int fd = atoi(e->d_name);
            struct stat st;
            if (e->d_name[0] == '.' || fd == dirfd(dir) || fstat(fd, &st) != 0) continue;
            if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) found.push_back(fd);
        }
        closedir(dir);
        return found;
    }

    static inline std::chrono::milliseconds heldUpAfter_{0};
};

// Standard output that takes nothing: the call returns once the wait bound
// is spent, its lines are dropped, and the broker's own descriptor keeps its
// flags. The outputs are tried at once, one child each, each held to the
// bound from its start.
TEST_F(TraceOutput, AFullOrStoppedStandardOutputNeverBlocksACall)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    struct Case {
        const char *what;
        bool readable;  // what got through can be read back
        bool optional;  // some containers have no pseudo-terminals
        std::function<bool(int *writeEnd, int *readEnd)> open;
    };
    const Case cases[] = {
        {"full pipe", true, false,
         [](int *w, int *r) {
             int p[2];
             if (pipe2(p, O_CLOEXEC) != 0) return false;
             *r = p[0], *w = p[1];
             return fill(*w) > 0;
         }},
        {"full stream socket", true, false,
         [](int *w, int *r) {
             int s[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return false;
             *r = s[0], *w = s[1];
             return fill(*w) > 0;
         }},
        // Output suspended (as by ^S): a blocking write would wait for ^Q.
        {"stopped terminal", false, true,
         [](int *w, int *r) {
             int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
             *r = master;
             if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
             *w = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
             return *w >= 0 && tcflow(*w, TCOOFF) == 0;
         }},
    };
    struct Running {
        const Case *c;
        int w, r;
        pid_t pid;
        std::chrono::steady_clock::time_point heldUp;
    };
    std::vector<Running> running;
    for (const Case &c : cases) {
        int w = -1, r = -1;
        if (!c.open(&w, &r)) {
            if (w >= 0) close(w);
            if (r >= 0) close(r);
            if (c.optional)
                std::cerr << "[  NOTE    ] " << c.what << ": not available here, not tried\n";
            else
                ADD_FAILURE() << c.what << ": cannot be set up";
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        pid_t pid = start_child(w, [&] {
            if (!use_short_trace_wait_copy()) return int(kSetupFailed);
            int flags = fcntl(STDOUT_FILENO, F_GETFL);
            int result = enumerate_ok();
            if (result == kChildOk && fcntl(STDOUT_FILENO, F_GETFL) != flags)
                result = kFlagsChanged;
            return result;
        });
        running.push_back({&c, w, r, pid, started + heldUpAfter_});
    }
    for (const Running &run : running) {
        EXPECT_EQ(wait_child(run.pid, run.heldUp), kChildOk) << run.c->what;
        if (run.c->readable) {
            std::string after = drain(run.r);
            EXPECT_EQ(after.find_first_not_of('x'), std::string::npos)
                << run.c->what << ": a line got into the full output";
        }
        close(run.w);
        close(run.r);
    }
}

// The output fills up while a traced state change holds the configuration
// lock: the traced call waits out its bound, drops the rest of its lines and
// returns, and an untraced change of another process, waiting for the lock
// longer than that bound, gets it.
TEST_F(TraceOutput, AnOutputFullUnderTheLockNeverHoldsUpOtherRequests)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    int out[2], locked[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(locked, O_CLOEXEC), 0);
    fake_device().onStateChange = [&] {
        fill(STDOUT_FILENO);
        (void)!write(locked[1], "L", 1);
    };
    pid_t traced = start_child(out[1], [&] {
        if (!use_short_trace_wait_copy()) return int(kSetupFailed);
        return change_state_ok();
    });
    close(locked[1]);
    struct pollfd wait = {locked[0], POLLIN, 0};
    char mark = 0;
    ASSERT_EQ(poll(&wait, 1, static_cast<int>(heldUpAfter_.count())), 1);
    ASSERT_EQ(read(locked[0], &mark, 1), 1) << "the traced call never reached the device";
    close(locked[0]);

    int untraced = in_child(-1, [&] {
        unsetenv("DEBUG_PROVIDER");
        fake_device().onStateChange = nullptr;
        return change_state_ok();
    });
    EXPECT_EQ(untraced, kChildOk) << "the traced change held the lock past the lock timeout";
    EXPECT_EQ(wait_child(traced), kChildOk);
    close(out[1]);
    std::string got = drain(out[0]);
    close(out[0]);
    size_t full = got.find('x');
    ASSERT_NE(full, std::string::npos);
    EXPECT_EQ(got.find_first_not_of('x', full), std::string::npos)
        << "a line got into the full output";
    EXPECT_NE(got.rfind("Entering Kelmar_JobQueueProviderInvokeMethod", full), std::string::npos)
        << "the lines before the output filled are missing";
}

// A trace write that fails with a signal's error (reader gone, file size
// limit reached) raises that signal; at its default disposition it would
// end the broker. The caller's signal mask and its pending signals come
// out as they went in, a SIGPIPE of the caller's own included.
TEST_F(TraceOutput, AWriteThatRaisesASignalNeverKillsTheCaller)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    test_support::TempDir dir;
    struct Case {
        const char *what;
        int signal;
        bool pendingBefore;  // the caller has its own, blocked and pending
        bool readerGoesMidCall;
        bool sizeLimit;
    };
    const Case cases[] = {
        {"reader gone before the call", SIGPIPE, false, false, false},
        {"reader gone during the call", SIGPIPE, false, true, false},
        {"reader gone during the call, caller's SIGPIPE pending", SIGPIPE, true, true, false},
        {"trace file at the size limit", SIGXFSZ, false, false, true},
        {"trace file at the size limit, caller's SIGXFSZ pending", SIGXFSZ, true, false, true},
    };
    for (const Case &c : cases) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        const int readEnd = p[0];
        std::string traceFile = dir.file("limited.trace");
        if (c.sizeLimit) {
            test_support::write_file(traceFile, "1234");
            setenv("DEBUG_PROVIDER_FILE", traceFile.c_str(), 1);
        } else {
            unsetenv("DEBUG_PROVIDER_FILE");
        }
        reset_fake_device();
        if (c.readerGoesMidCall) fake_device().onStateChange = [readEnd] { close(readEnd); };
        int code = in_child(
            p[1],
            [&] {
                signal(SIGPIPE, SIG_DFL);
                signal(SIGXFSZ, SIG_DFL);
                if (!c.readerGoesMidCall) close(readEnd);
                if (c.sizeLimit) {
                    struct rlimit limit = {4, 4};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return int(kSetupFailed);
                }
                if (c.pendingBefore) {
                    sigset_t one;
                    sigemptyset(&one);
                    sigaddset(&one, c.signal);
                    pthread_sigmask(SIG_BLOCK, &one, nullptr);
                    raise(c.signal);
                }
                sigset_t maskBefore, maskAfter, pendingBefore, pendingAfter;
                pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
                sigpending(&pendingBefore);
                // A state change calls the device, where the reader may go; the
                // size-limited case only reads, so that only the trace writes.
                int result = c.sizeLimit ? enumerate_ok() : change_state_ok();
                pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
                sigpending(&pendingAfter);
                for (int s : {SIGPIPE, SIGXFSZ, SIGTTOU})
                    if (sigismember(&maskBefore, s) != sigismember(&maskAfter, s) ||
                        sigismember(&pendingBefore, s) != sigismember(&pendingAfter, s))
                        result = kSignalsChanged;
                if (c.pendingBefore && !sigismember(&pendingAfter, c.signal))
                    result = kSignalsChanged;
                return result;
            },
            readEnd);
        close(p[1]);
        EXPECT_EQ(code, kChildOk) << c.what << " (" << 128 + c.signal << " is death by the signal)";
        if (c.sizeLimit) {
            EXPECT_EQ(test_support::read_file(traceFile), "1234") << c.what;
        }
    }
}

// The answer read on entry holds for the whole call: the device changes
// the environment in the middle of a state change, and the call is traced
// completely or not at all.
TEST_F(Trace, TheSwitchIsReadOnceWhenTheCallIsEntered)
{
    struct Case {
        const char *atEntry;  // nullptr: unset
        const char *midCall;
        bool traced;
    };
    const Case cases[] = {
        {"YES", nullptr, true},
        {"YES", "NO", true},
        {nullptr, "YES", false},
        {"no", "YES", false},
    };
    for (const Case &c : cases) {
        if (c.atEntry)
            setenv("DEBUG_PROVIDER", c.atEntry, 1);
        else
            unsetenv("DEBUG_PROVIDER");
        reset_fake_device();
        fake_device().onStateChange = [&] {
            if (c.midCall)
                setenv("DEBUG_PROVIDER", c.midCall, 1);
            else
                unsetenv("DEBUG_PROVIDER");
        };
        Result result = broker->newResult();
        std::vector<std::string> out = capture(
            [&] { invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3)); });
        std::string what = std::string(c.atEntry ? c.atEntry : "(unset)") + " then " +
                           (c.midCall ? c.midCall : "(unset)");
        if (!c.traced) {
            EXPECT_TRUE(out.empty()) << what << ": " << out.front();
            continue;
        }
        std::vector<TraceLine> lines = parse(out);
        ASSERT_GE(lines.size(), 4u) << what;
        expect_balanced(lines);
        EXPECT_EQ(lines.back().name, "Kelmar_JobQueueProviderInvokeMethod") << what;
        bool edited = false;  // the record, prepared under the lock
        for (const TraceLine &l : lines) edited = edited || l.name == "Edit_JobQueue_Ini";
        EXPECT_TRUE(edited) << what;
    }
}

// DEBUG_PROVIDER_FILE takes the lines instead of standard output when it
// names a new file, or a regular file of the broker's account (or root's)
// with one link, reached through no link another account owns. Anything
// else leaves them on standard output and the file as it was. Either way no
// descriptor on the file outlives the call.
TEST_F(TraceOutput, TheTraceFileTakesTheLinesOnlyWhenItIsSafeToWrite)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    test_support::TempDir dir;
    std::vector<std::string> expected = capture([&] {
        Result result = broker->newResult();
        enumInstances(result, classPath());
    });
    ASSERT_GT(expected.size(), 4u);
    std::string expectedText;
    for (const std::string &line : expected) expectedText += line + "\n";

    std::vector<std::string> skipped;
    std::vector<test_support::OutputFileCase> cases =
        test_support::output_file_cases(dir.path(), &skipped);
    for (const std::string &why : skipped) std::cerr << "[  NOTE    ] not tried: " << why << "\n";
    test_support::OutputFileCase empty;
    empty.what = "empty value";
    cases.push_back(empty);
    for (const test_support::OutputFileCase &c : cases) {
        setenv("DEBUG_PROVIDER_FILE", c.path.c_str(), 1);
        Result result = broker->newResult();
        std::vector<std::string> out = capture([&] { enumInstances(result, classPath()); });
        if (c.used) {
            EXPECT_TRUE(out.empty()) << c.what << ": " << out.front();
            test_support::expect_output_file_case(c, expectedText);
            EXPECT_TRUE(descriptors_on(c.path).empty()) << c.what << ": left open";
        } else {
            EXPECT_EQ(out, expected) << c.what;
            test_support::expect_output_file_case(c, "");
        }
    }
    test_support::release_output_file_cases(cases);
}

// Several processes with several threads each append to one trace file:
// every line whole and on its own, none lost.
TEST_F(TraceOutput, ConcurrentWritersNeverMixTheirLines)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    test_support::TempDir dir;
    const std::string path = dir.file("shared.trace");
    setenv("DEBUG_PROVIDER_FILE", path.c_str(), 1);
    {
        Result result = broker->newResult();
        ASSERT_EQ(enumInstances(result, classPath()).rc, CMPI_RC_OK);
    }
    const size_t perCall = lines_of(test_support::read_file(path)).size();
    ASSERT_GT(perCall, 4u);
    unlink(path.c_str());

    constexpr int kProcesses = 4, kThreads = 4, kCalls = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            std::atomic<int> failed{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    for (int i = 0; i < kCalls; ++i)
                        if (enumerate_ok() != kChildOk) ++failed;
                });
            for (std::thread &th : threads) th.join();
            _exit(failed.load() == 0 ? kChildOk : kCallFailed);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildOk) << status;
    }

    std::string content = test_support::read_file(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    std::map<int, size_t> perProcess;
    size_t whole = 0;
    for (const std::string &text : lines_of(content)) {
        TraceLine l;
        if (parse_line(text, &l)) {
            ++whole;
            ++perProcess[l.pid];
        } else {
            ADD_FAILURE() << "mixed or cut line: '" << text << "'";
        }
    }
    EXPECT_EQ(whole, perCall * kProcesses * kThreads * kCalls);
    EXPECT_EQ(perProcess.size(), static_cast<size_t>(kProcesses));
    for (const auto &[pid, count] : perProcess)
        EXPECT_EQ(count, perCall * kThreads * kCalls) << "pid " << pid;
}

// ---- A slow reader -------------------------------------------------------

// The output fills up before anyone reads it. A reader that starts only then
// and reads on gets every line, whole: the trace waits for it, in each of
// the threads that share the pipe.
TEST_F(TraceOutput, AReaderThatStartsLateGetsEveryLine)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    constexpr int kQueues = 2000;
    std::string config;
    for (int i = 0; i < kQueues; ++i)
        config +=
            "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\n"
            "CreationClassName=CIM_JobQueue\nName=q" +
            std::to_string(i) + "\nEnabledState=2\n";
    writeConfig(config);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        const int capacity = fcntl(p[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity, PIPE_BUF);
        pid_t child = start_child(p[1], [&] {
            std::atomic<int> failed{0};
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t)
                running.emplace_back([&] { failed += enumerate_ok() != kChildOk; });
            for (std::thread &t : running) t.join();
            return failed.load() == 0 ? int(kChildOk) : int(kCallFailed);
        });
        close(p[1]);

        // Nothing is read until the pipe cannot take another line whole.
        bool full = false;
        for (int polls = 0; polls < 60 * 1000 && !full; ++polls) {
            int queued = 0;
            ASSERT_EQ(ioctl(p[0], FIONREAD, &queued), 0);
            full = queued > capacity - PIPE_BUF;
            if (!full) usleep(1000);
        }
        EXPECT_TRUE(full) << "the trace never filled the pipe";
        std::string all;
        char buffer[65536];
        for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << strerror(errno);
            all.append(buffer, static_cast<size_t>(n));
        }
        close(p[0]);
        EXPECT_EQ(wait_child(child), kChildOk);

        std::vector<TraceLine> lines = parse(lines_of(all));
        ASSERT_FALSE(lines.empty());
        if (threads == 1) {
            EXPECT_EQ(lines.front().name, "Kelmar_JobQueueProviderEnumInstances");
            EXPECT_EQ(lines.back().name, "Kelmar_JobQueueProviderEnumInstances");
            expect_balanced(lines, child);
        }
        int appended = 0, left = 0;
        for (const TraceLine &l : lines) {
            appended += l.entering && l.name == "AppendJobQueueList";
            left += !l.entering && l.name == "Kelmar_JobQueueProviderEnumInstances";
        }
        EXPECT_EQ(appended, kQueues * threads);
        EXPECT_EQ(left, threads);
    }
}

// A full pipe nobody reads: the call returns, its lines dropped, and the
// first line that gets through once the pipe is drained says how many.
TEST_F(TraceOutput, LinesDroppedAtAPipeNobodyReadsAreCountedOnTheNextLine)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    const size_t perCall = capture([&] {
                               Result result = broker->newResult();
                               enumInstances(result, classPath());
                           }).size();
    ASSERT_GT(perCall, 4u);
    int out[2], done[2], drained[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(drained, O_CLOEXEC), 0);
    ASSERT_GT(fill(out[1]), 0u);
    pid_t child = start_child(out[1], [&] {
        if (!use_short_trace_wait_copy()) return int(kSetupFailed);
        int result = enumerate_ok();
        if (write(done[1], "1", 1) != 1) return int(kSetupFailed);
        char go = 0;
        if (read(drained[0], &go, 1) != 1) return int(kSetupFailed);
        if (cleanup().rc != CMPI_RC_OK) result = kCallFailed;
        return result;
    });
    close(out[1]);
    close(done[1]);
    close(drained[0]);

    struct pollfd returned = {done[0], POLLIN, 0};
    ASSERT_EQ(poll(&returned, 1, 60 * 1000), 1) << "the call into the full pipe never returned";
    char mark = 0;
    ASSERT_EQ(read(done[0], &mark, 1), 1) << "the child ended before its call returned";
    std::string before = drain(out[0]);
    EXPECT_EQ(before.find_first_not_of('x'), std::string::npos) << "a line got into the full pipe";
    ASSERT_EQ(write(drained[1], "1", 1), 1);
    EXPECT_EQ(wait_child(child), kChildOk);
    close(done[0]);
    close(drained[1]);

    std::vector<std::string> after = lines_of(drain(out[0]));
    close(out[0]);
    ASSERT_EQ(after.size(), 3u);
    const std::string notice = "[pid: " + std::to_string(child) + "] - Dropped " +
                               std::to_string(perCall) + " trace lines";
    EXPECT_EQ(after[0], notice);
    std::vector<TraceLine> cleanupLines = parse({after[1], after[2]});
    ASSERT_EQ(cleanupLines.size(), 2u);
    EXPECT_EQ(cleanupLines[0].name, "Kelmar_JobQueueProviderCleanup");
    expect_balanced(cleanupLines, child);
}

}  // namespace
