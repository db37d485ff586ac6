// The fake device layer: answers set by the test, calls recorded. Only the
// C entry points and the control functions are exported.
#pragma GCC visibility push(default)
#include "host_support.h"
#pragma GCC visibility pop

#include "fake_device.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "device_impl.h"

// The instance is built on the first call, and C++ makes that safe when several threads arrive
// together. Test and provider meet here: the test sets fields, and the entry points below copy
// what they need under the mutex and run the test's hooks with it released, so a hook may use the
// fake again without deadlock.
FakeDevice &fake_device()
{
    static FakeDevice device;
    return device;
}

// FakeDevice holds a mutex and atomics and so can't be assigned from a fresh object. Fields are
// reset one by one, and a new field needs its own line here. Call it between tests: memory taken
// before the reset and freed after it drives liveAllocations below zero.
void reset_fake_device()
{
    FakeDevice &d = fake_device();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.keyCheckFailure.reset();
    d.keyCheckMessage = "fake key check failure";
    d.systemNameFails = false;
    d.systemName = "fake-system";
    d.onSystemName = nullptr;
    d.userAnswer = 0;
    d.user = 1000;
    d.permissionAnswer = CPL_OPERATION_GRANTED;
    d.stateChangeAnswer = 0;
    d.onStateChange = nullptr;
    d.renameAnswer.reset();
    d.beforeRename = nullptr;
    d.afterRename = nullptr;
    d.extractStripsSingleQuotes = false;
    d.allocationsBeforeFailure = -1;
    d.allocations = 0;
    d.liveAllocations = 0;
    d.permissionCalls = 0;
    d.systemNameCalls = 0;
    d.lastSystemNameSize = 0;
    d.lastOperation = 0;
    d.lastPermissionUser = 0;
    d.stateChangeCalls = 0;
    d.lastStateChangeName.clear();
    d.lastStateChangeState = 0;
}

// The forced failure is copied under the lock, and both the reference check and the broker call
// run after its release.
int CheckForValidObjectPath(const CMPIBroker *broker, const CMPIObjectPath *objectPath,
                            const char *const *keyNames, CMPIString **keyValues, int keyCount,
                            CMPIStatus *status)
{
    FakeDevice &d = fake_device();
    std::optional<CMPIrc> failure;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        failure = d.keyCheckFailure;
        message = d.keyCheckMessage;
    }
    if (!failure) {
        return jobqueue_device::check_object_path(broker, objectPath, keyNames, keyValues, keyCount,
                                                  status);
    }
    if (status != nullptr) {
        status->rc = *failure;
        // The message needs a broker to create it. Without one the code is still reported, with a
        // null message.
        status->msg =
            broker != nullptr ? broker->eft->newString(broker, message.c_str(), nullptr) : nullptr;
    }
    return 1;
}

int GetUINT16Value(CMPIData data, CMPIUint16 *value)
{
    return jobqueue_device::get_uint16_value(data, value);
}

int GetArrayCount(const char *text, char ***elements, CMPIUint16 *count)
{
    return jobqueue_device::get_array_count(text, elements, count);
}

// The reference rule runs first, so a single-quoted text inside double quotes loses both pairs
// when the option is on.
char *ExtractValue(char *text)
{
    char *value = jobqueue_device::extract_value(text);
    FakeDevice &d = fake_device();
    bool singleQuotes;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        singleQuotes = d.extractStripsSingleQuotes;
    }
    size_t n = value != nullptr ? std::strlen(value) : 0;
    // The length test comes first: it keeps null and empty values from being indexed, and stops a
    // lone quote from counting as both ends of a pair.
    if (singleQuotes && n >= 2 && value[0] == '\'' && value[n - 1] == '\'') {
        // Cut the end before moving the start, as n - 1 counts from the old start. For 'a' n is 3,
        // so index 2 becomes the terminator and the result then starts at the a.
        value[n - 1] = '\0';
        ++value;
    }
    return value;
}

// The allocation hook of the store built for tests.
extern "C" __attribute__((visibility("default"))) bool jobqueue_allocation_fails()
{
    FakeDevice &d = fake_device();
    long before = d.allocationsBeforeFailure.load();
    // A failed exchange reloads before, so each caller takes its own number even when threads
    // race. Starting from 2, two calls succeed, the third sees 0 and fails, and the counter rests
    // at -1, where the loop no longer changes it.
    while (before >= 0 && !d.allocationsBeforeFailure.compare_exchange_weak(before, before - 1)) {
    }
    if (before == 0) return true;
    // Reached only by allocations that are let through, so a forced failure is not counted.
    ++d.allocations;
    return false;
}

extern "C" __attribute__((visibility("default"))) void jobqueue_allocation_counted(int change)
{
    fake_device().liveAllocations += change;
}

char *RexSkipWhiteSpaces(char *text)
{
    return jobqueue_device::skip_white_spaces(text);
}

char *RexSkipTrailingWhiteSpaces(char *text)
{
    return jobqueue_device::skip_trailing_white_spaces(text);
}

int rename_local(const char *from, const char *to)
{
    FakeDevice &d = fake_device();
    std::function<void()> before, after;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // A fixed answer returns before the hooks are copied, so neither hook runs in that case.
        if (d.renameAnswer) return *d.renameAnswer;
        before = d.beforeRename;
        after = d.afterRename;
    }
    if (before) before();
    int result = jobqueue_device::rename_local(from, to);
    if (after) after();
    return result;
}

int GetUserForAuthentication(const CMPIBroker *, const CMPIContext *, CMPIUint32 *user)
{
    FakeDevice &d = fake_device();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The user is written only on success. On failure the caller's variable keeps its old value.
    if (d.userAnswer == 0 && user != nullptr) *user = d.user;
    return d.userAnswer;
}

int CPL_IsOperationSupported(CMPIUint32 user, int operation)
{
    FakeDevice &d = fake_device();
    std::lock_guard<std::mutex> lock(d.mutex);
    ++d.permissionCalls;
    d.lastOperation = operation;
    d.lastPermissionUser = user;
    return d.permissionAnswer;
}

int CPL_GetSPSystemName(char *buffer, size_t size)
{
    // A call without a usable buffer is refused before the hook and is not counted.
    if (buffer == nullptr || size == 0) return 1;
    FakeDevice &d = fake_device();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        hook = d.onSystemName;
    }
    // The hook runs before the answer is read, so it can change the name or the failure flag for
    // this same call.
    if (hook) hook();
    std::lock_guard<std::mutex> lock(d.mutex);
    ++d.systemNameCalls;
    d.lastSystemNameSize = size;
    buffer[0] = '\0';
    if (d.systemNameFails) return 1;
    // With size 5 the default name is cut to 4 characters, "fake", leaving room for the
    // terminator.
    size_t length = std::min(d.systemName.size(), size - 1);  // terminated within size
    std::memcpy(buffer, d.systemName.data(), length);
    buffer[length] = '\0';
    return 0;
}

int CPL_ChangeJobQueueState(const char *name, CMPIUint16 state)
{
    FakeDevice &d = fake_device();
    std::function<void()> hook;
    int answer;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        ++d.stateChangeCalls;
        d.lastStateChangeName = name != nullptr ? name : "";
        d.lastStateChangeState = state;
        hook = d.onStateChange;
        // The answer is fixed before the hook runs, so a hook that changes stateChangeAnswer
        // affects only later calls.
        answer = d.stateChangeAnswer;
    }
    if (hook) hook();
    return answer;
}
