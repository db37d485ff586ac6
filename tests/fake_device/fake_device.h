// A test double of the device support layer, built as a shared library that
// both a test binary and the provider built for tests link against, so the
// test sets the answers the loaded provider gets. Text helpers and the
// default key check use the reference implementations.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cmpidt.h"

struct FakeDevice {
    // When set, CheckForValidObjectPath reports this code and message instead
    // of checking the path.
    std::optional<CMPIrc> keyCheckFailure;
    std::string keyCheckMessage = "fake key check failure";

    bool systemNameFails = false;
    std::string systemName = "fake-system";
    // Runs inside CPL_GetSPSystemName, which a read of the configuration
    // calls once, at its first job queue section.
    std::function<void()> onSystemName;

    int userAnswer = 0;  // result of GetUserForAuthentication
    CMPIUint32 user = 1000;
    int permissionAnswer = 4;   // result of CPL_IsOperationSupported
    int stateChangeAnswer = 0;  // result of CPL_ChangeJobQueueState
    // Runs inside CPL_ChangeJobQueueState, as a device might touch the
    // configuration while it applies a state.
    std::function<void()> onStateChange;
    // When set, rename_local answers it without replacing anything.
    std::optional<int> renameAnswer;
    // Run inside rename_local just before and just after the file is
    // replaced, so a test can act at either moment.
    std::function<void()> beforeRename;
    std::function<void()> afterRename;

    // A replacement layer's text rule: ExtractValue also removes one pair of
    // surrounding single quotes.
    bool extractStripsSingleQuotes = false;

    // The store's allocations (in the copies built with the allocation hook):
    // how many more succeed before one fails (that one only); -1: none fails.
    std::atomic<long> allocationsBeforeFailure{-1};
    std::atomic<long> allocations{0};      // taken since the reset
    std::atomic<long> liveAllocations{0};  // taken and not given back since the reset

    // What the provider asked; guarded by mutex, as the provider may be
    // called from several threads.
    std::mutex mutex;
    int permissionCalls = 0;
    int lastOperation = 0;
    CMPIUint32 lastPermissionUser = 0;
    int stateChangeCalls = 0;
    int systemNameCalls = 0;
    size_t lastSystemNameSize = 0;
    std::string lastStateChangeName;
    CMPIUint16 lastStateChangeState = 0;
};

// The one shared instance.
__attribute__((visibility("default"))) FakeDevice &fake_device();
// Back to the defaults above, counters cleared.
__attribute__((visibility("default"))) void reset_fake_device();
