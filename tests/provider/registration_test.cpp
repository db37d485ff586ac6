// The factories, the two tables, the cleanups and the refused operations.
#include "provider_fixture.h"

using testbroker::Broker;
using testbroker::Result;
using testbroker::Service;

namespace {

using Registration = ProviderTest;

TEST_F(Registration, TablesAdvertiseCmpi100AndTheirNames)
{
    // No per-object data hangs on hdl, and each table's name is the kind of MI put before the name
    // the library was loaded by.
    EXPECT_EQ(instanceMI->hdl, nullptr);
    EXPECT_EQ(instanceMI->ft->ftVersion, 100);
    EXPECT_EQ(instanceMI->ft->miVersion, 100);
    EXPECT_STREQ(instanceMI->ft->miName, "instanceKelmar_JobQueueProvider");
    EXPECT_EQ(methodMI->hdl, nullptr);
    EXPECT_EQ(methodMI->ft->ftVersion, 100);
    EXPECT_EQ(methodMI->ft->miVersion, 100);
    EXPECT_STREQ(methodMI->ft->miName, "methodKelmar_JobQueueProvider");
}

// Both factories hand out one object however often they are called, so the broker is state of the
// library: the latest factory call decides which broker serves the calls made through that object.
TEST_F(Registration, FactoriesReturnTheSameObjectAndKeepTheLastBroker)
{
    Broker other;
    // Starts as a failure, so the OK checked below must have been written by the factory; the
    // method factory is then given no status at all.
    CMPIStatus status = {CMPI_RC_ERR_FAILED, nullptr};
    EXPECT_EQ(library().createInstanceMI(other.cmpi(), other.newContext(), &status), instanceMI);
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    EXPECT_EQ(library().createMethodMI(other.cmpi(), other.newContext(), nullptr), methodMI);

    // The refusal's message is made by the broker the factory saw last.
    Result result = broker->newResult();
    // The fixture's broker may have made strings already, so its count is compared with this one,
    // while `other` is new and must show exactly one.
    unsigned before = broker->calls(Service::NewString);
    CMPIStatus refused =
        instanceMI->ft->deleteInstance(instanceMI, context, result.cmpi(), nullptr);
    EXPECT_EQ(refused.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(other.calls(Service::NewString), 1u);
    EXPECT_EQ(broker->calls(Service::NewString), before);
    EXPECT_EQ(message(refused), "CIM_ERR_NOT_SUPPORTED");
    // Hand the provider back its own broker before `other` goes away.
    library().createInstanceMI(broker->cmpi(), context, nullptr);
    library().createMethodMI(broker->cmpi(), context, nullptr);
}

TEST_F(Registration, CleanupsSucceedWithoutMessage)
{
    // Both values of terminating are tried, and the method MI gets a null context, since cleanup
    // must not depend on either.
    for (CMPIBoolean terminating : {CMPIBoolean{0}, CMPIBoolean{1}}) {
        CMPIStatus status = instanceMI->ft->cleanup(instanceMI, context, terminating);
        EXPECT_EQ(status.rc, CMPI_RC_OK);
        EXPECT_EQ(status.msg, nullptr);
        status = methodMI->ft->cleanup(methodMI, nullptr, terminating);
        EXPECT_EQ(status.rc, CMPI_RC_OK);
        EXPECT_EQ(status.msg, nullptr);
    }
}

TEST_F(Registration, RefusedOperationsAnswerNotSupportedAndDeliverNothing)
{
    // The refusal must not depend on the path: null and the path of an existing queue give the
    // same answer. The last two calls below also leave out the context and the other arguments.
    CMPIObjectPath *paths[] = {nullptr, queuePath("print")};
    for (CMPIObjectPath *path : paths) {
        Result result = broker->newResult();
        CMPIInstance *instance = CMNewInstance(broker->cmpi(), classPath(), nullptr);
        const char *props[] = {"Name", nullptr};
        CMPIStatus statuses[] = {
            instanceMI->ft->createInstance(instanceMI, context, result.cmpi(), path, instance),
            instanceMI->ft->modifyInstance(instanceMI, context, result.cmpi(), path, instance,
                                           props),
            instanceMI->ft->deleteInstance(instanceMI, context, result.cmpi(), path),
            instanceMI->ft->execQuery(instanceMI, context, result.cmpi(), path,
                                      "SELECT * FROM CIM_JobQueue", "WQL"),
            instanceMI->ft->createInstance(instanceMI, nullptr, result.cmpi(), path, nullptr),
            instanceMI->ft->execQuery(instanceMI, nullptr, result.cmpi(), path, nullptr, nullptr),
        };
        for (const CMPIStatus &status : statuses) {
            EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
            EXPECT_EQ(message(status), "CIM_ERR_NOT_SUPPORTED");
        }
        // Six refused calls share this result, so a delivery from any of them would show here.
        EXPECT_TRUE(result.events().empty());
    }
    EXPECT_EQ(readConfig(), kThreeQueues);
}

}  // namespace
