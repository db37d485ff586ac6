// Enumerating names and instances, and getting one instance.
#include <functional>
#include <optional>

#include "provider_fixture.h"

using testbroker::Fault;
using testbroker::Result;
using testbroker::Service;

namespace {

using Enumeration = ProviderTest;

// The type is checked before the string member is touched, so an absent or non-string key gives a
// readable "<missing>" in the failure text and no bad pointer is followed.
std::string key(const CMPIObjectPath *path, const char *name)
{
    CMPIData d = CMGetKey(path, name, nullptr);
    return d.type == CMPI_string ? ProviderTest::text(d.value.string) : "<missing>";
}

// The request names CIM_ManagedElement, yet every path must carry CIM_JobQueue: the namespace is
// taken from the request, the class name is not.
TEST_F(Enumeration, NamesOfThreeQueuesInSectionOrder)
{
    Result result = broker->newResult();
    CMPIStatus status = enumNames(result, classPath("root/device", "CIM_ManagedElement"));
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    std::vector<const CMPIObjectPath *> paths = result.paths();
    // Has to be fatal, because the loop below indexes three paths.
    ASSERT_EQ(paths.size(), 3u);
    const char *expected[] = {"print", "scan", "fax"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(key(paths[i], "Name"), expected[i]);
        EXPECT_EQ(key(paths[i], "SystemName"), "fake-system");
        EXPECT_EQ(key(paths[i], "SystemCreationClassName"), "CIM_ComputerSystem");
        EXPECT_EQ(key(paths[i], "CreationClassName"), "CIM_JobQueue");
        EXPECT_EQ(text(CMGetNameSpace(paths[i], nullptr)), "root/device");
        EXPECT_EQ(text(CMGetClassName(paths[i], nullptr)), "CIM_JobQueue");
    }
    EXPECT_EQ(result.doneCount(), 1);
    // Together with the count of one, this shows that the result was closed once and that nothing
    // was delivered after it.
    EXPECT_EQ(result.events().back().kind, testbroker::Event::Kind::Done);
}

TEST_F(Enumeration, InstancesOfThreeQueuesWithTheirValues)
{
    Result result = broker->newResult();
    EXPECT_EQ(enumInstances(result, classPath("root/other")).rc, CMPI_RC_OK);
    EXPECT_EQ(names(result), (std::vector<std::string>{"print", "scan", "fax"}));
    EXPECT_TRUE(result.closed());
    const CMPIInstance *print = result.instances()[0];
    // The full set is 12 properties. The scan queue below has 11, because an OperationalStatus
    // without values is left out, while an empty ElementName is still set.
    EXPECT_EQ(CMGetPropertyCount(print, nullptr), 12u);
    EXPECT_EQ(text(property(print, "ElementName").value.string), "Print queue");
    EXPECT_EQ(property(print, "HealthState").value.uint16, 5);
    EXPECT_EQ(property(print, "MaxJobsOnQueue").value.uint32, 100u);
    const CMPIInstance *scan = result.instances()[1];
    EXPECT_EQ(CMGetPropertyCount(scan, nullptr), 11u) << "no OperationalStatus without values";
    EXPECT_EQ(property(scan, "EnabledState").value.uint16, 3);
    EXPECT_EQ(text(property(scan, "ElementName").value.string), "") << "empty texts are published";
    // The namespace asked for must also reach the object path inside each instance, not only the
    // paths of a name enumeration.
    EXPECT_EQ(text(CMGetNameSpace(CMGetObjectPath(scan, nullptr), nullptr)), "root/other");
}

TEST_F(Enumeration, NoJobQueueSectionsDeliverNothingAndClose)
{
    writeConfig("# nothing here\n[Other]\nName=x\n");
    for (bool instances : {false, true}) {
        Result result = broker->newResult();
        CMPIStatus status =
            instances ? enumInstances(result, classPath()) : enumNames(result, classPath());
        EXPECT_EQ(status.rc, CMPI_RC_OK);
        // A single event together with closed() means the close was all there was: finding no
        // queues is a success, unlike being unable to read the file.
        ASSERT_EQ(result.events().size(), 1u);
        EXPECT_TRUE(result.closed());
    }
}

// Each failure of the enumerations: status, message, and whether the result
// was closed.
struct EnumFailure {
    const char *what;
    // Chooses the operation: true enumerates instances, false enumerates names.
    bool instances;
    // Runs before the request is made; empty when the case needs no preparation.
    std::function<void(ProviderTest &)> setup;
    // When this is empty no fault is armed, and the fault and skip of that row have no effect.
    std::optional<Service> service;
    Fault fault;
    // How many calls of the service succeed before the fault strikes: 0 hits the first call, 2 the
    // third.
    unsigned skip;
    const char *message;
    // Events expected in the result. As a failed enumeration is never closed, these are the
    // objects handed over before the failure.
    size_t delivered;
};

void PrintTo(const EnumFailure &c, std::ostream *os)
{
    *os << c.what;
}

class EnumerationFailures : public ProviderTest,
                            public ::testing::WithParamInterface<EnumFailure> {};

TEST_P(EnumerationFailures, FailWithoutClosingTheResult)
{
    const EnumFailure &f = GetParam();
    if (f.setup) f.setup(*this);
    // Built before the fault is armed, so that making the request cannot use up a skipped call or
    // fail in the provider's place.
    CMPIObjectPath *request = classPath();
    if (f.service) broker->fail(*f.service, f.fault, f.skip);
    Result result = broker->newResult();
    CMPIStatus status = f.instances ? enumInstances(result, request) : enumNames(result, request);
    // Faults are lifted before the status is examined, so the checks themselves run against a
    // working broker.
    broker->clearFaults();
    EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(message(status), f.message);
    EXPECT_FALSE(result.closed());
    EXPECT_EQ(result.events().size(), f.delivered);
}

const auto kMissingFile = [](ProviderTest &t) { t.removeConfig(); };

// The skip and delivered numbers follow from the calls made for each queue. A name path takes four
// keys, so names_key_refused with a skip of 5 lets the first path through and fails on the second
// key of the second: one delivered. With three properties let through, instances_property_refused
// fails inside the first instance, so none is delivered. A skip of 2 on NewInstance leaves two
// finished instances.
INSTANTIATE_TEST_SUITE_P(
    Table, EnumerationFailures,
    ::testing::Values(EnumFailure{"names_missing_file", false, kMissingFile, std::nullopt,
                                  Fault::NullObject, 0, "Enumerate Instance Names Failed", 0},
                      EnumFailure{"instances_missing_file", true, kMissingFile, std::nullopt,
                                  Fault::NullObject, 0, "Enumerate Instances Failed", 0},
                      EnumFailure{"names_second_path_not_made", false, nullptr,
                                  Service::NewObjectPath, Fault::NullObject, 1,
                                  "Failed to Add Keys", 1},
                      EnumFailure{"names_null_handle", false, nullptr, Service::NewObjectPath,
                                  Fault::NullHandle, 0, "Failed to Add Keys", 0},
                      EnumFailure{"names_key_refused", false, nullptr, Service::AddKey,
                                  Fault::FailStatus, 5, "Failed to Add Keys", 1},
                      EnumFailure{"instances_path_not_made", true, nullptr, Service::NewObjectPath,
                                  Fault::NullObject, 0, "Failed To Set Properties", 0},
                      EnumFailure{"instances_third_not_made", true, nullptr, Service::NewInstance,
                                  Fault::NullObject, 2, "Failed To Set Properties", 2},
                      EnumFailure{"instances_property_refused", true, nullptr, Service::SetProperty,
                                  Fault::FailStatus, 3, "Failed To Set Properties", 0},
                      EnumFailure{"instances_array_not_made", true, nullptr, Service::NewArray,
                                  Fault::NullObject, 0, "Failed To Set Properties", 0}),
    [](const ::testing::TestParamInfo<EnumFailure> &info) { return info.param.what; });

// ---- Get ---------------------------------------------------------------

using Get = ProviderTest;

TEST_F(Get, ReturnsTheNamedQueue)
{
    Result result = broker->newResult();
    CMPIStatus status = getInstance(result, queuePath("fax"));
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    EXPECT_EQ(names(result), std::vector<std::string>{"fax"});
    EXPECT_TRUE(result.closed());
    // The last section is used here, so the lookup has to pass over two queues that do not match.
    CMPIData ops = property(result.instances()[0], "OperationalStatus");
    ASSERT_EQ(ops.type, CMPI_uint16A);
    EXPECT_EQ(CMGetArrayCount(ops.value.array, nullptr), 2u);
    EXPECT_EQ(CMGetArrayElementAt(ops.value.array, 1, nullptr).value.uint16, 10);
}

// Both sections agree in every key, so only HealthState can tell which was taken: 1 from the
// first, 2 from the second.
TEST_F(Get, DuplicateSectionsGiveTheFirst)
{
    writeConfig(
        "[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\nHealthState=1\n"
        "[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\nHealthState=2\n");
    Result result = broker->newResult();
    ASSERT_EQ(getInstance(result, queuePath("q", "S", "C")).rc, CMPI_RC_OK);
    ASSERT_EQ(result.instances().size(), 1u);
    EXPECT_EQ(property(result.instances()[0], "HealthState").value.uint16, 1);
}

TEST_F(Get, KeysDifferingInCaseOrUnknownAreNotFound)
{
    struct Keys {
        const char *name, *sccn, *ccn, *sn;
    };
    // Each row departs from a matching set of keys in one value only, so a comparison that ignored
    // case or skipped that key would find a queue and fail the row.
    for (Keys k : {Keys{"PRINT", "CIM_ComputerSystem", "CIM_JobQueue", "fake-system"},
                   Keys{"print", "cim_computersystem", "CIM_JobQueue", "fake-system"},
                   Keys{"print", "CIM_ComputerSystem", "CIM_JobQueue", "Fake-System"},
                   Keys{"nothing", "CIM_ComputerSystem", "CIM_JobQueue", "fake-system"}}) {
        Result result = broker->newResult();
        CMPIStatus status = getInstance(result, queuePath(k.name, k.sccn, k.ccn, k.sn));
        EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND) << k.name;
        EXPECT_EQ(message(status), "Get Instance Failed");
        EXPECT_TRUE(result.events().empty());
    }
}

// A caller cannot tell a missing file from an unknown queue here, whereas the enumerations report
// a failure for the same file.
TEST_F(Get, MissingFileIsNotFound)
{
    removeConfig();
    Result result = broker->newResult();
    CMPIStatus status = getInstance(result, queuePath("print"));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(message(status), "Get Instance Failed");
    EXPECT_FALSE(result.closed());
}

TEST_F(Get, RefusedPathComesBackAsTheCheckLeftItAndCloses)
{
    // The reference check, for a path without SystemName.
    Result result = broker->newResult();
    // The nullptr leaves SystemName out of the path altogether, which is a different case from a
    // wrong or empty name: the path is refused before any queue is looked for.
    CMPIStatus status =
        getInstance(result, queuePath("print", "CIM_ComputerSystem", "CIM_JobQueue", nullptr));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_INVALID_PARAMETER);
    EXPECT_NE(message(status).find("SystemName"), std::string::npos) << message(status);
    // A refused path closes the result although the call fails. The not-found answers leave it
    // open, so the two error routes must not be merged.
    ASSERT_EQ(result.events().size(), 1u);
    EXPECT_TRUE(result.closed());

    // Whatever a device's check answers travels unchanged.
    fake_device().keyCheckFailure = CMPI_RC_ERR_INVALID_NAMESPACE;
    // The path used next is complete, so the refusal can come only from the failure set here. An
    // unusual code and text show that neither is replaced on the way.
    fake_device().keyCheckMessage = "device says no";
    Result second = broker->newResult();
    status = getInstance(second, queuePath("print"));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_INVALID_NAMESPACE);
    EXPECT_EQ(message(status), "device says no");
    EXPECT_TRUE(second.closed());
    EXPECT_TRUE(second.instances().empty());
}

TEST_F(Get, InstanceThatCannotBeBuiltFails)
{
    // As in the table of failures, the request comes first and the fault second. Four properties
    // are then set before the fifth is refused.
    CMPIObjectPath *request = queuePath("print");
    broker->fail(Service::SetProperty, Fault::FailStatus, 4);
    Result result = broker->newResult();
    CMPIStatus status = getInstance(result, request);
    // The queue was found but could not be built, so the code is failed and not not-found. The
    // half-made instance is not delivered, and the result stays open.
    EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(message(status), "Failed To Set Properties");
    EXPECT_TRUE(result.events().empty());
}

}  // namespace
