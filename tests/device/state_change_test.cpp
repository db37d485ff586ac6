// change_state: the built-in states and the handler program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_impl.h"
#include "host_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using jobqueue_device::change_state;

using test_support::TempDir;

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// False when pid names no process or only a zombie.
bool is_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class ChangeStateHandler : public ::testing::Test {
protected:
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755) {
        std::string path = dir_.file(name);
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
        out.close();
        EXPECT_TRUE(out) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    TempDir dir_{DEVICE_TEST_DIR};
};

TEST_F(ChangeStateHandler, ExitStatusGivesTheAnswer) {
    struct Case {
        const char *label;
        std::string handler;
        int expected;
    };
    const Case cases[] = {
        {"exit 0", script("ok", "exit 0"), 0},
        {"exit 2", script("unsupported", "exit 2"), CPL_STATE_CHANGE_NOT_SUPPORTED},
        {"exit 1", script("one", "exit 1"), CPL_STATE_CHANGE_FAILED},
        {"exit 5", script("five", "exit 5"), CPL_STATE_CHANGE_FAILED},
        {"exit 7", script("seven", "exit 7"), CPL_STATE_CHANGE_FAILED},
        {"killed", script("killed", "kill -KILL $$"), CPL_STATE_CHANGE_FAILED},
        {"terminated", script("terminated", "kill -TERM $$\nexit 0"), CPL_STATE_CHANGE_FAILED},
        {"missing", dir_.file("no-such-handler"), CPL_STATE_CHANGE_FAILED},
        {"not executable", script("plain", "exit 0", 0644), CPL_STATE_CHANGE_FAILED},
        {"a directory", dir_.file("."), CPL_STATE_CHANGE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(change_state(c.handler.c_str(), 30, "queue", 2), c.expected);
    }
}

TEST_F(ChangeStateHandler, NameArrivesAsOneArgumentWithoutAShell) {
    std::string out = dir_.file("args.out");
    std::string marker = dir_.file("executed");
    std::string handler =
        script("args", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + out + "'\nexit 0");
    std::string name = "q 1; touch " + marker + " $(touch " + marker + ") `touch " + marker +
                       "` | > \"x\" 'y' *";
    ASSERT_EQ(change_state(handler.c_str(), 30, name.c_str(), 9), 0);
    EXPECT_EQ(read_file(out), "2\n" + name + "\n9\n");
    EXPECT_FALSE(fs::exists(marker));

    ASSERT_EQ(change_state(handler.c_str(), 30, "", 65535), 0);
    EXPECT_EQ(read_file(out), "2\n\n65535\n");
}

TEST_F(ChangeStateHandler, StandardInputIsDevNull) {
    std::string handler =
        script("stdin", "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] && exit 0\nexit 5");
    // Give this process a stdin that is not /dev/null for the call.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int savedStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
    int result = change_state(handler.c_str(), 30, "queue", 2);
    if (savedStdin >= 0) {
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
    } else {
        close(STDIN_FILENO);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(result, 0);
}

TEST_F(ChangeStateHandler, HandlerPastTheTimeoutIsKilledWithItsChildren) {
    std::string pidFile = dir_.file("pid");
    std::string childFile = dir_.file("child");
    std::string handler = script("hang", "sleep 30 &\necho $! > '" + childFile + "'\necho $$ > '" +
                                             pidFile + "'\nwait\nexit 0");
    EXPECT_EQ(change_state(handler.c_str(), 1, "queue", 2), CPL_STATE_CHANGE_FAILED);

    std::optional<std::string> pidText = read_file(pidFile);
    std::optional<std::string> childText = read_file(childFile);
    ASSERT_TRUE(pidText && childText) << "the handler did not start";
    pid_t pid = std::stoi(*pidText);
    pid_t child = std::stoi(*childText);
    // Reaped: not even a zombie is left.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The handler's own child was killed too; its new parent reaps it when it will.
    bool childGone = false;
    for (int i = 0; i < 100 && !childGone; ++i) {
        childGone = !is_running(child);
        if (!childGone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(childGone);
    if (!childGone) kill(child, SIGKILL);
}

TEST_F(ChangeStateHandler, IgnoredSigchldReportsFailureInsteadOfHanging) {
    std::string handler = script("ok", "exit 0");
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    int result = change_state(handler.c_str(), 30, "queue", 2);
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(result, CPL_STATE_CHANGE_FAILED);
}

TEST_F(ChangeStateHandler, ConcurrentCallsEachGetTheirOwnChild) {
    std::string ok = script("ok", "sleep 0.2\nexit 0");
    std::string unsupported = script("unsupported", "sleep 0.1\nexit 2");
    std::vector<int> results(8, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = change_state((i % 2 ? unsupported : ok).c_str(), 30, "queue", 3);
        });
    }
    for (auto &t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], i % 2 ? CPL_STATE_CHANGE_NOT_SUPPORTED : 0) << "call " << i;
    }
}

TEST(ChangeState, NullNameFails) {
    EXPECT_EQ(change_state(nullptr, 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
    EXPECT_EQ(change_state("", 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
    EXPECT_EQ(change_state("/bin/true", 30, nullptr, 2), CPL_STATE_CHANGE_FAILED);
}

TEST(ChangeState, WithoutHandlerOnlyBuiltInStates) {
    struct Case {
        CMPIUint16 state;
        int expected;
    };
    const Case cases[] = {
        {2, 0}, {3, 0}, {9, 0},
        {0, CPL_STATE_CHANGE_NOT_SUPPORTED}, {1, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {4, CPL_STATE_CHANGE_NOT_SUPPORTED}, {8, CPL_STATE_CHANGE_NOT_SUPPORTED},
        {10, CPL_STATE_CHANGE_NOT_SUPPORTED}, {65535, CPL_STATE_CHANGE_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        EXPECT_EQ(change_state("", 30, "queue", c.state), c.expected);
        EXPECT_EQ(change_state(nullptr, 30, "queue", c.state), c.expected);
    }
}

}  // namespace
