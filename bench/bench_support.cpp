/*
 * Writes the configurations the benchmarks read and drives a provider library through its CMPI
 * function tables. Both session types create their MIs from one library, opened when the first
 * session is made. A Session call builds an object path from its broker, then passes it with the
 * current context and the caller's result to an MI; NullSession takes the same route with the
 * objects of its own broker. Setup failures are thrown as std::runtime_error, while provider calls
 * hand back their CMPIStatus for the caller to check.
 */
#include "bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "cmpimacs.h"
#include "host_support.h"

namespace bench {

// Numbering starts at 0, so the last of 1000 queues is "queue-999". Lookups rebuild the name here,
// which keeps them in step with the Name that write_config stores.
std::string queue_name(long q)
{
    return "queue-" + std::to_string(q);
}

// Replaces any existing file at the path. With zero queues the loop writes nothing and only the
// [Device] and [Network] sections remain.
void write_config(const std::string &path, long queues)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    fputs(
        "# Job queues of the device, generated for a benchmark.\n\n"
        "[Device]\nModel = example-printer\nFirmware = 1.4.2\n\n",
        f);
    for (long q = 0; q < queues; ++q)
        fprintf(f,
                "[CIM_JobQueue]\n"
                "\tSystemCreationClassName = CIM_ComputerSystem\n"
                "\tCreationClassName       = CIM_JobQueue\n"
                "\tName                    = %s\n"
                "\tElementName             = \"Queue %ld\"\n"
                "\tQueueStatusInfo         = Accepting jobs\n"
                "\tEnabledState            = 2\n"
                "\tRequestedState          = 2\n"
                "\tHealthState             = 5\n"
                "\tMaxJobsOnQueue          = 100\n"
                "\tQueueStatus             = 1\n"
                "\tOperationalStatus       = {2, 10}\n\n",
                queue_name(q).c_str(), q);
    fputs("[Network]\nAddress = 192.0.2.10\n", f);
    // stdio buffers the text, so an error such as a full disk may surface only when fclose flushes
    // it.
    if (fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

namespace {

struct TempDir {
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X
        // characters in place, so the pattern must be writable and is copied to path only
        // afterwards.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/jobqueue-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string path;
};

// If opening fails, the exception leaves the static uninitialized and the next call tries again.
// Once loaded, the library stays open until exit, so it outlasts sessions with automatic storage.
const testbroker::ProviderLibrary &library()
{
    static std::unique_ptr<testbroker::ProviderLibrary> loaded = [] {
        std::string error;
        auto lib =
            testbroker::ProviderLibrary::open(BENCH_PROVIDER, "Kelmar_JobQueueProvider", &error);
        if (!lib) throw std::runtime_error(error);
        return lib;
    }();
    return *loaded;
}

}  // namespace

const std::string &temp_dir()
{
    static TempDir dir;
    return dir.path;
}

const std::string &system_name()
{
    static const std::string name = [] {
        // The provider asks for 64 bytes.
        char text[64] = "";
        // A failed call gives an empty name. The last byte is then forced to zero, so the text
        // ends within the buffer even if all 64 bytes were filled.
        if (CPL_GetSPSystemName(text, sizeof text) != 0) text[0] = '\0';
        text[sizeof text - 1] = '\0';
        return std::string(text);
    }();
    return name;
}

Session::Session()
{
    // The context has to exist first, because both MI factories receive it.
    newRequest();
    instanceMI = library().createInstanceMI(broker.cmpi(), context, nullptr);
    methodMI = library().createMethodMI(broker.cmpi(), context, nullptr);
    if (instanceMI == nullptr || methodMI == nullptr) throw std::runtime_error("no MI");
}

void Session::newRequest()
{
    context = broker.newContext();
    broker.setPrincipal(context, std::string("root"));
}

CMPIObjectPath *Session::classPath()
{
    return broker.newObjectPath("root/cimv2", "CIM_JobQueue");
}

// Name selects the queue. The two class names repeat what write_config puts in each section, while
// SystemName comes from the platform because the file has no such key.
CMPIObjectPath *Session::queuePath(const std::string &name)
{
    CMPIObjectPath *path = classPath();
    broker.addKey(path, "Name", name);
    broker.addKey(path, "SystemCreationClassName", "CIM_ComputerSystem");
    broker.addKey(path, "CreationClassName", "CIM_JobQueue");
    broker.addKey(path, "SystemName", system_name());
    return path;
}

CMPIStatus Session::enumNames(testbroker::Result &result)
{
    return instanceMI->ft->enumerateInstanceNames(instanceMI, context, result.cmpi(), classPath());
}

CMPIStatus Session::enumInstances(testbroker::Result &result)
{
    return instanceMI->ft->enumerateInstances(instanceMI, context, result.cmpi(), classPath(),
                                              nullptr);
}

CMPIStatus Session::getInstance(testbroker::Result &result, const std::string &name)
{
    return instanceMI->ft->getInstance(instanceMI, context, result.cmpi(), queuePath(name),
                                       nullptr);
}

CMPIStatus Session::requestStateChange(testbroker::Result &result, const std::string &name,
                                       CMPIUint16 state)
{
    // The union member that is set must match the type passed to CMAddArg. The output arguments
    // are not kept: the method's own return value arrives in result, apart from the returned
    // status.
    CMPIArgs *in = broker.newArgs();
    CMPIValue v;
    v.uint16 = state;
    CMAddArg(in, "RequestedState", &v, CMPI_uint16);
    return methodMI->ft->invokeMethod(methodMI, context, result.cmpi(), queuePath(name),
                                      "RequestStateChange", in, broker.newArgs());
}

// Creates only an instance MI, since NullBroker supplies no factory for method arguments.
NullSession::NullSession()
{
    instanceMI = library().createInstanceMI(broker.cmpi(), broker.context(), nullptr);
    if (instanceMI == nullptr) throw std::runtime_error("no MI");
}

CMPIStatus NullSession::enumNames(const CMPIResult *result)
{
    return instanceMI->ft->enumerateInstanceNames(instanceMI, broker.context(), result,
                                                  broker.classPath());
}

CMPIStatus NullSession::enumInstances(const CMPIResult *result)
{
    return instanceMI->ft->enumerateInstances(instanceMI, broker.context(), result,
                                              broker.classPath(), nullptr);
}

}  // namespace bench
