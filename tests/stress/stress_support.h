// A broker session with the stress copy of the provider, and the calls the
// stress tests make through it. One Broker serves every thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobQueue.h"
#include "cmpimacs.h"
#include "test_broker.h"

namespace stress {

inline std::string config_path()
{
    return STRESS_CONFIG;
}
inline std::string config_dir()
{
    return config_path().substr(0, config_path().rfind('/'));
}

const testbroker::ProviderLibrary &library();

struct Session {
    explicit Session(testbroker::Broker &b);
    testbroker::Broker &broker;
    CMPIContext *context;
    CMPIInstanceMI *instanceMI;
    CMPIMethodMI *methodMI;

    CMPIObjectPath *queuePath(const std::string &name);
    // Names delivered, or nullopt-like empty with ok=false on a failed call.
    bool enumNames(size_t *count);
    bool enumInstances(std::vector<std::string> *names);
    // RequestedState of the one queue, or -1 on failure.
    int getRequestedState(const std::string &name);
    // The method's return value, or -1 when the call failed.
    long requestStateChange(const std::string &name, CMPIUint16 state);
};

// "name=enabled/requested" for every queue of the file, in order; {"unreadable"} on failure.
std::vector<std::string> states_in_file();
// Entries of the configuration directory other than the file and its lock.
std::vector<std::string> leftovers();

}  // namespace stress
