/*
 * Drives the provider library through its function tables, as a broker would, and turns each
 * answer into a plain value a stress test can compare. A session makes one context and one
 * instance and one method interface, then reuses them for all its calls, while every call gets a
 * result object of its own. Calls through the session go to the provider, whereas the two free
 * functions at the end look at the configuration file and its directory directly, so a test can
 * compare both views.
 */
#include "stress_support.h"

#include "store_test_util.h"

#include <memory>

#include "test_support.h"

using testbroker::Broker;
using testbroker::Result;

namespace stress {

const testbroker::ProviderLibrary &library()
{
    // Loaded on first use and kept for the rest of the process. Initialization of a local static
    // is thread-safe, so threads that arrive together still load it once.
    static std::unique_ptr<testbroker::ProviderLibrary> loaded = [] {
        std::string error;
        auto lib =
            testbroker::ProviderLibrary::open(STRESS_PROVIDER, "Kelmar_JobQueueProvider", &error);
        if (!lib) ADD_FAILURE() << error;
        return lib;
    }();
    // Callers receive a reference and have no way to see a failed load, so the process stops here,
    // after the loader's message has been recorded.
    if (!loaded) abort();
    return *loaded;
}

Session::Session(Broker &b) : broker(b)
{
    context = broker.newContext();
    instanceMI = library().createInstanceMI(broker.cmpi(), context, nullptr);
    methodMI = library().createMethodMI(broker.cmpi(), context, nullptr);
    if (instanceMI == nullptr || methodMI == nullptr) abort();
}

CMPIObjectPath *Session::queuePath(const std::string &name)
{
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    broker.addKey(path, "Name", name);
    broker.addKey(path, "SystemCreationClassName", "S");
    broker.addKey(path, "CreationClassName", "C");
    // This is the system name the fake device reports after a reset; with another one the path
    // would not name the same queue.
    broker.addKey(path, "SystemName", "fake-system");
    return path;
}

bool Session::enumNames(size_t *count)
{
    Result result = broker.newResult();
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    CMPIStatus st =
        instanceMI->ft->enumerateInstanceNames(instanceMI, context, result.cmpi(), path);
    *count = result.paths().size();
    // An OK status alone is not enough: the provider must also have marked the result as complete.
    // The count is set in either case, so it means something only when this is true.
    return st.rc == CMPI_RC_OK && result.closed();
}

bool Session::enumInstances(std::vector<std::string> *names)
{
    Result result = broker.newResult();
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    CMPIStatus st =
        instanceMI->ft->enumerateInstances(instanceMI, context, result.cmpi(), path, nullptr);
    testbroker::Uncounted quiet;
    for (const CMPIInstance *inst : result.instances()) {
        CMPIData d = CMGetProperty(inst, "Name", nullptr);
        const char *t = d.value.string ? CMGetCharsPtr(d.value.string, nullptr) : nullptr;
        // A missing name becomes a visible placeholder, since building a std::string from a null
        // pointer is undefined; the comparison with the expected names then fails readably.
        names->push_back(t ? t : "<null>");
    }
    return st.rc == CMPI_RC_OK && result.closed();
}

int Session::getRequestedState(const std::string &name)
{
    Result result = broker.newResult();
    CMPIStatus st =
        instanceMI->ft->getInstance(instanceMI, context, result.cmpi(), queuePath(name), nullptr);
    // Exactly one instance has to arrive. The -1 cannot be mistaken for a state, because states
    // are unsigned 16-bit values.
    if (st.rc != CMPI_RC_OK || result.instances().size() != 1) return -1;
    testbroker::Uncounted quiet;
    CMPIData d = CMGetProperty(result.instances()[0], "RequestedState", nullptr);
    return d.type == CMPI_uint16 ? d.value.uint16 : -1;
}

long Session::requestStateChange(const std::string &name, CMPIUint16 state)
{
    Result result = broker.newResult();
    CMPIArgs *in = broker.newArgs();
    CMPIValue v;
    v.uint16 = state;
    CMAddArg(in, "RequestedState", &v, CMPI_uint16);
    CMPIStatus st = methodMI->ft->invokeMethod(methodMI, context, result.cmpi(), queuePath(name),
                                               "RequestStateChange", in, broker.newArgs());
    std::vector<CMPIData> data = result.data();
    // The method's own code must be the single value returned, typed as uint32. A refusal by the
    // method thus comes back as its nonzero code, and only a failed or malformed call as -1.
    if (st.rc != CMPI_RC_OK || data.size() != 1 || data[0].type != CMPI_uint32) return -1;
    return data[0].value.uint32;
}

std::vector<std::string> states_in_file()
{
    return store_test::read_states(config_path());
}

std::vector<std::string> leftovers()
{
    std::vector<std::string> names;
    // The lock file stays between calls and is not counted; other names, such as a temporary file
    // that was not renamed, are.
    for (const std::string &name : test_support::list_directory(config_dir()))
        if (name != "JobQueue.ini" && name != "JobQueue.ini.lock") names.push_back(name);
    return names;
}

}  // namespace stress
