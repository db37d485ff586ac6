// A broker session with the provider built against the fake device: load the
// library once, then per test a fresh broker, context and MIs, and the
// library's configuration file written from the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmpimacs.h"
#include "fake_device.h"
#include "test_broker.h"
#include "test_support.h"

class ProviderTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static const testbroker::ProviderLibrary &library();
    static std::string configPath() { return PROVIDER_CONFIG; }
    void writeConfig(const std::string &content) const;
    void removeConfig() const;
    std::string readConfig() const { return test_support::read_file(configPath()); }

    CMPIObjectPath *classPath(const char *ns = "root/cimv2", const char *cls = "CIM_JobQueue");
    // A request path with the four keys; a null value leaves that key out.
    CMPIObjectPath *queuePath(const char *name, const char *sccn = "CIM_ComputerSystem",
                              const char *ccn = "CIM_JobQueue", const char *sn = "fake-system",
                              const char *cls = "CIM_JobQueue");

    // Operation calls with a fresh result each.
    CMPIStatus enumNames(testbroker::Result &result, const CMPIObjectPath *path);
    CMPIStatus enumInstances(testbroker::Result &result, const CMPIObjectPath *path);
    CMPIStatus getInstance(testbroker::Result &result, const CMPIObjectPath *path);
    CMPIStatus invoke(testbroker::Result &result, const CMPIObjectPath *path, const char *method,
                      const CMPIArgs *in);
    CMPIArgs *stateArgs(CMPIUint16 state);

    static std::string text(CMPIString *s);
    static std::string message(const CMPIStatus &status)
    {
        return testbroker::statusMessage(status);
    }
    // Name of every queue delivered as an instance, in order.
    static std::vector<std::string> names(const testbroker::Result &result);
    static CMPIData property(const CMPIInstance *instance, const char *name);

    std::unique_ptr<testbroker::Broker> broker;
    CMPIContext *context = nullptr;
    CMPIInstanceMI *instanceMI = nullptr;
    CMPIMethodMI *methodMI = nullptr;
};

// Three queues, a foreign section before and after them.
extern const char *const kThreeQueues;
