/*
 * Loads the provider library once for the whole process and gives each test its own broker,
 * context and pair of MIs to call it through. SetUp resets the fake device, writes the three-queue
 * file and only then runs the factories, so a test starts from a known file and device whatever
 * the one before did. The operation helpers go through the MIs' function tables, as a broker
 * would, and hand back the status while the delivered data stays in the caller's Result.
 */
#include "provider_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

using testbroker::Broker;
using testbroker::ProviderLibrary;
using testbroker::Result;

// Tests compare the file with this text byte for byte, and its states read as print=2/2, scan=3/3
// and fax=2/2, so an edit here also changes what they expect.
const char *const kThreeQueues =
    "# device job queues\n"
    "[Spooler]\nName=not-a-queue\n"
    "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\nCreationClassName=CIM_JobQueue\n"
    "Name=print\nElementName=\"Print queue\"\nEnabledState=2\nRequestedState=2\nHealthState=5\n"
    "MaxJobsOnQueue=100\nQueueStatus=1\nOperationalStatus=2\n"
    "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\nCreationClassName=CIM_JobQueue\n"
    "Name=scan\nEnabledState=3\nRequestedState=3\n"
    "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\nCreationClassName=CIM_JobQueue\n"
    "Name=fax\nEnabledState=2\nRequestedState=2\nOperationalStatus={2, 10}\n"
    "[Network]\naddress=10.0.0.1\n";

namespace {
std::unique_ptr<ProviderLibrary> g_library;
}

void ProviderTest::SetUpTestSuite()
{
    // GoogleTest runs this once for each suite built on the fixture; the early return keeps the
    // first loaded library in use for all of them.
    if (g_library) return;
    std::string error;
    g_library = ProviderLibrary::open(PROVIDER_LIBRARY, "Kelmar_JobQueueProvider", &error);
    ASSERT_TRUE(g_library) << error;
}

const ProviderLibrary &ProviderTest::library()
{
    return *g_library;
}

void ProviderTest::SetUp()
{
    // An assertion that failed in SetUpTestSuite only returns from that function, so a null
    // library is caught again here, before library() dereferences it.
    ASSERT_TRUE(g_library);
    reset_fake_device();
    unsetenv("DEBUG_PROVIDER");
    std::string dir = configPath().substr(0, configPath().rfind('/'));
    test_support::make_directories(dir);
    // Only its owner may change what stands in it, whatever the umask made it.
    chmod(dir.c_str(), 0755);
    writeConfig(kThreeQueues);
    broker = std::make_unique<Broker>();
    context = broker->newContext();
    CMPIStatus status = {CMPI_RC_OK, nullptr};
    instanceMI = library().createInstanceMI(broker->cmpi(), context, &status);
    methodMI = library().createMethodMI(broker->cmpi(), context, &status);
    ASSERT_NE(instanceMI, nullptr);
    ASSERT_NE(methodMI, nullptr);
}

void ProviderTest::TearDown()
{
    broker.reset();
    reset_fake_device();
}

void ProviderTest::writeConfig(const std::string &content) const
{
    test_support::write_file(configPath(), content);
}

void ProviderTest::removeConfig() const
{
    unlink(configPath().c_str());
}

CMPIObjectPath *ProviderTest::classPath(const char *ns, const char *cls)
{
    return broker->newObjectPath(ns, cls);
}

CMPIObjectPath *ProviderTest::queuePath(const char *name, const char *sccn, const char *ccn,
                                        const char *sn, const char *cls)
{
    CMPIObjectPath *path = broker->newObjectPath("root/cimv2", cls);
    const char *values[] = {name, sccn, ccn, sn};
    const char *keys[] = {"Name", "SystemCreationClassName", "CreationClassName", "SystemName"};
    // Values and keys pair up by index, so both arrays must keep the same order.
    for (int i = 0; i < 4; ++i)
        if (values[i] != nullptr) broker->addKey(path, keys[i], values[i]);
    return path;
}

CMPIStatus ProviderTest::enumNames(Result &result, const CMPIObjectPath *path)
{
    return instanceMI->ft->enumerateInstanceNames(instanceMI, context, result.cmpi(), path);
}

CMPIStatus ProviderTest::enumInstances(Result &result, const CMPIObjectPath *path)
{
    return instanceMI->ft->enumerateInstances(instanceMI, context, result.cmpi(), path, nullptr);
}

CMPIStatus ProviderTest::getInstance(Result &result, const CMPIObjectPath *path)
{
    return instanceMI->ft->getInstance(instanceMI, context, result.cmpi(), path, nullptr);
}

CMPIStatus ProviderTest::invoke(Result &result, const CMPIObjectPath *path, const char *method,
                                const CMPIArgs *in)
{
    return methodMI->ft->invokeMethod(methodMI, context, result.cmpi(), path, method, in,
                                      broker->newArgs());
}

CMPIArgs *ProviderTest::stateArgs(CMPIUint16 state)
{
    CMPIArgs *args = broker->newArgs();
    CMPIValue value;
    // The union member set here must match the CMPI_uint16 tag given to CMAddArg.
    value.uint16 = state;
    CMAddArg(args, "RequestedState", &value, CMPI_uint16);
    return args;
}

std::string ProviderTest::text(CMPIString *s)
{
    // Building a std::string from a null pointer is undefined, so a missing string and missing
    // characters both become a text that a failed comparison can print.
    const char *t = s ? CMGetCharsPtr(s, nullptr) : nullptr;
    return t ? t : "<null>";
}

CMPIData ProviderTest::property(const CMPIInstance *instance, const char *name)
{
    return CMGetProperty(instance, name, nullptr);
}

std::vector<std::string> ProviderTest::names(const Result &result)
{
    std::vector<std::string> found;
    for (const CMPIInstance *inst : result.instances())
        found.push_back(text(property(inst, "Name").value.string));
    return found;
}
