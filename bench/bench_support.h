// Configuration generation and the broker session the benchmarks share.
#pragma once

#include <memory>
#include <string>

#include "cmpidt.h"
#include "cmpift.h"
#include "null_broker.h"
#include "test_broker.h"

namespace bench {

// Writes a configuration of `queues` job queues (q0 ... q<n-1>, in the
// example file's layout) with a preamble and one other section.
void write_config(const std::string &path, long queues);
std::string queue_name(long q);
// A fresh directory under $TMPDIR (or /tmp), removed with its files at exit.
const std::string &temp_dir();

// The system name every queue carries, as the provider asks the platform.
const std::string &system_name();

// The benchmark's own provider copy, loaded once, and one broker session as
// root. Making a session points the provider at its broker.
struct Session {
    Session();
    testbroker::Broker broker;
    CMPIContext *context;
    CMPIInstanceMI *instanceMI;
    CMPIMethodMI *methodMI;

    // A fresh context as root, for a request after endRequest() released the last.
    void newRequest();
    CMPIObjectPath *classPath();
    CMPIObjectPath *queuePath(const std::string &name);
    CMPIStatus enumNames(testbroker::Result &result);
    CMPIStatus enumInstances(testbroker::Result &result);
    CMPIStatus getInstance(testbroker::Result &result, const std::string &name);
    CMPIStatus requestStateChange(testbroker::Result &result, const std::string &name,
                                  CMPIUint16 state);
};

// The same provider through a broker that keeps nothing.
struct NullSession {
    NullSession();
    NullBroker broker;
    CMPIInstanceMI *instanceMI;

    CMPIStatus enumNames(const CMPIResult *result);
    CMPIStatus enumInstances(const CMPIResult *result);
};

}  // namespace bench
