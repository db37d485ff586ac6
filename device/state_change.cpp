// Applies a job queue state, through the configured handler program if any.
//
// The broker is multithreaded and owns its signal dispositions, so the
// handler is spawned without a shell and waited for by polling its own pid:
// no signal handlers, no SIGCHLD games.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "device_impl.h"
#include "host_support.h"

extern char **environ;

namespace jobqueue_device {
namespace {

constexpr CMPIUint16 kEnabled = 2;
constexpr CMPIUint16 kDisabled = 3;
constexpr CMPIUint16 kQuiesce = 9;
constexpr int kHandlerNotSupported = 2;  // handler exit status: state not supported

class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t *get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_;
};

int builtin_state(CMPIUint16 state) {
    switch (state) {
    case kEnabled:
    case kDisabled:
    case kQuiesce: return 0;
    default: return CPL_STATE_CHANGE_NOT_SUPPORTED;
    }
}

void kill_and_reap(pid_t pid) {
    // The handler has its own process group: take its children along.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int run_handler(const char *handler, unsigned timeoutSeconds, const char *name,
                CMPIUint16 state) {
    std::string stateText = std::to_string(state);

    SpawnActions actions;
    if (!actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
        return CPL_STATE_CHANGE_FAILED;
    }
    // The child starts with default dispositions and no blocked signals,
    // whatever the broker set for itself; the broker's own stay untouched.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!attributes.ok() ||
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETPGROUP) != 0 ||
        posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
        posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
        posix_spawnattr_setpgroup(attributes.get(), 0) != 0) {
        return CPL_STATE_CHANGE_FAILED;
    }

    char *argv[] = {const_cast<char *>(handler), const_cast<char *>(name), stateText.data(),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, handler, actions.get(), attributes.get(), argv, environ) != 0) {
        return CPL_STATE_CHANGE_FAILED;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            // ECHILD: the host ignores SIGCHLD, so the child was reaped
            // for us and its exit status is lost.
            if (errno != ECHILD) kill_and_reap(pid);
            return CPL_STATE_CHANGE_FAILED;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap(pid);
            return CPL_STATE_CHANGE_FAILED;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }

    if (!WIFEXITED(status)) return CPL_STATE_CHANGE_FAILED;
    switch (WEXITSTATUS(status)) {
    case 0: return 0;
    case kHandlerNotSupported: return CPL_STATE_CHANGE_NOT_SUPPORTED;
    default: return CPL_STATE_CHANGE_FAILED;
    }
}

}  // namespace

int change_state(const char *handler, unsigned timeoutSeconds, const char *name,
                 CMPIUint16 state) {
    if (name == nullptr) return CPL_STATE_CHANGE_FAILED;
    if (handler == nullptr || *handler == '\0') return builtin_state(state);
    try {
        return run_handler(handler, timeoutSeconds, name, state);
    } catch (const std::bad_alloc &) {
        return CPL_STATE_CHANGE_FAILED;
    }
}

}  // namespace jobqueue_device
