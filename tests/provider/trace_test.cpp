// The trace switched by DEBUG_PROVIDER: its lines, where they go, and what a
// trace write may never do to the broker (block on a full output, die of a
// signal it raised, mix the lines of concurrent writers).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "provider_fixture.h"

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

    static std::vector<TraceLine> parse(const std::vector<std::string> &lines)
    {
        std::vector<TraceLine> parsed;
        for (const std::string &line : lines) {
            TraceLine l;
            EXPECT_TRUE(parse_line(line, &l)) << "not a trace line: '" << line << "'";
            parsed.push_back(l);
        }
        return parsed;
    }

    // Each entering line is closed by a leaving line of the same name, nested.
    static void expect_balanced(const std::vector<TraceLine> &lines)
    {
        std::vector<std::string> open;
        for (const TraceLine &l : lines) {
            EXPECT_EQ(l.pid, getpid());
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
    for (const char *value : {static_cast<const char *>(nullptr), "", "yes", "Y", "YES ", " YES",
                              "YESS", "NO"}) {
        if (value)
            setenv("DEBUG_PROVIDER", value, 1);
        else
            unsetenv("DEBUG_PROVIDER");
        std::vector<std::string> out = capture([&] {
            cleanup();
            Result result = broker->newResult();
            enumInstances(result, classPath());
        });
        EXPECT_TRUE(out.empty()) << "DEBUG_PROVIDER=" << (value ? value : "(unset)") << ": " << out[0];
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
         [&] { instanceMI->ft->createInstance(instanceMI, context, result.cmpi(), path, nullptr); }},
        {"Kelmar_JobQueueProviderSetInstance",
         [&] { instanceMI->ft->modifyInstance(instanceMI, context, result.cmpi(), path, nullptr, nullptr); }},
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
        {"denied", [] { fake_device().permissionAnswer = 0; }, "RequestStateChange", false, nullptr},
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


// ---- Where the lines go and what writing them may not do -----------------

// Exit codes of a child running provider calls.
enum ChildCode {
    kChildOk = 0,
    kCallFailed = 10,
    kFlagsChanged,     // standard output's file status flags differ after the call
    kSignalsChanged,   // a signal's pending or blocked state differs after the call
    kStillRunning = -1,
};

class TraceOutput : public Trace {
protected:
    void SetUp() override
    {
        Trace::SetUp();
        unsetenv("DEBUG_PROVIDER_FILE");
    }
    void TearDown() override
    {
        unsetenv("DEBUG_PROVIDER_FILE");
        Trace::TearDown();
    }

    // Runs body in a forked child whose standard output is `out` (when not -1),
    // with a generous bound; answers its exit code, 128 + the signal that
    // ended it, or kStillRunning (it is killed then).
    static int in_child(int out, const std::function<int()> &body)
    {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(99);
            _exit(body());
        }
        for (int waited = 0; waited < 600; ++waited) {  // 30 seconds
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            usleep(50 * 1000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return kStillRunning;
    }

    int enumerate_in_child()
    {
        Result result = broker->newResult();
        return enumInstances(result, classPath()).rc == CMPI_RC_OK ? kChildOk : kCallFailed;
    }

    int change_state_in_child()
    {
        Result result = broker->newResult();
        return invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3)).rc ==
                       CMPI_RC_OK
                   ? kChildOk
                   : kCallFailed;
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
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
        return all;
    }

    static std::vector<std::string> lines_of(const std::string &text)
    {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Descriptors of this process open on the file `target` is open on.
    static std::vector<int> descriptors_on(const struct stat &target)
    {
        std::vector<int> found;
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
};

// Standard output that nobody reads: the call returns, the lines are dropped,
// and the broker's own descriptor keeps its flags.
TEST_F(TraceOutput, AFullOrStoppedStandardOutputNeverBlocksACall)
{
    setenv("DEBUG_PROVIDER", "YES", 1);
    struct Case {
        const char *what;
        std::function<bool(int *writeEnd, int *readEnd)> open;
    };
    const Case cases[] = {
        {"full pipe",
         [](int *w, int *r) {
             int p[2];
             if (pipe2(p, O_CLOEXEC) != 0) return false;
             *r = p[0], *w = p[1];
             return fill(*w) > 0;
         }},
        {"full stream socket",
         [](int *w, int *r) {
             int s[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return false;
             *r = s[0], *w = s[1];
             return fill(*w) > 0;
         }},
        {"stopped terminal",
         [](int *w, int *r) {
             int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
             if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
             int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
             *r = master, *w = slave;
             return slave >= 0 && tcflow(slave, TCOOFF) == 0;
         }},
    };
    for (const Case &c : cases) {
        int w = -1, r = -1;
        ASSERT_TRUE(c.open(&w, &r)) << c.what;
        std::string before = c.what == std::string("stopped terminal") ? "" : drain_peek(r);
        int code = in_child(w, [&] {
            int flags = fcntl(STDOUT_FILENO, F_GETFL);
            int result = enumerate_in_child();
            if (result == kChildOk && fcntl(STDOUT_FILENO, F_GETFL) != flags) result = kFlagsChanged;
            return result;
        });
        EXPECT_EQ(code, kChildOk) << c.what;
        if (c.what != std::string("stopped terminal")) {
            std::string after = drain(r);
            EXPECT_EQ(after.find_first_not_of('x'), std::string::npos)
                << c.what << ": a line got through";
        }
        close(w);
        close(r);
    }
}

}  // namespace
