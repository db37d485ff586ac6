/*
 * Calls the two builders that turn a JobQueueEntry into a CMPI object path or instance, with a
 * test broker in place of a real one. The fixture gives each test a fresh broker, status and
 * sample entry. The first tests read the results back key by key and property by property. The
 * table-driven test then makes one broker service fail and checks that the builder returns null
 * and what it leaves in the status.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "JobQueue.h"
#include "cmpiKelmar_JobQueue.h"
#include "cmpimacs.h"
#include "test_broker.h"

using testbroker::Broker;
using testbroker::Fault;
using testbroker::Service;

namespace {

JobQueueEntry sample_entry()
{
    // Value initialization zeroes what is not set below, so the sample has no OperationalStatus
    // array and its QueueStatusInfo is expected as an empty string.
    JobQueueEntry e{};
    strcpy(e.Name, "q1");
    strcpy(e.SystemCreationClassName, "CIM_ComputerSystem");
    strcpy(e.CreationClassName, "CIM_JobQueue");
    strcpy(e.SystemName, "host");
    strcpy(e.ElementName, "Queue");
    e.EnabledState = 0x10002;  // published as its low 16 bits
    e.RequestedState = 3;
    e.HealthState = 5;
    e.MaxJobsOnQueue = 0x12345;  // published whole
    // Wider than the 16-bit property: 0xFFFF1 is published as 0xFFF1.
    e.QueueStatus = 0xFFFF1;
    return e;
}

// Gives a null string a visible text, since building a std::string from a null pointer is
// undefined.
std::string text(CMPIString *s)
{
    const char *t = s ? CMGetCharsPtr(s, nullptr) : nullptr;
    return t ? t : "<null>";
}

class Builders : public ::testing::Test {
protected:
    const CMPIBroker *cmpi() { return broker.cmpi(); }
    // The defaults differ from what the builders publish for the class: results must keep the
    // namespace "root/device" but name CIM_JobQueue, not Other_Class.
    CMPIObjectPath *request(const char *ns = "root/device", const char *cls = "Other_Class")
    {
        return broker.newObjectPath(ns, cls);
    }
    Broker broker;
    CMPIStatus status = {CMPI_RC_OK, nullptr};
    JobQueueEntry entry = sample_entry();
};

TEST_F(Builders, PathCarriesTheFourKeysInOrderInTheRequestNamespace)
{
    CMPIObjectPath *path = _makePath_JobQueue(cmpi(), nullptr, request(), &entry, &status);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    EXPECT_EQ(text(CMGetNameSpace(path, nullptr)), "root/device");
    EXPECT_EQ(text(CMGetClassName(path, nullptr)), "CIM_JobQueue");
    ASSERT_EQ(CMGetKeyCount(path, nullptr), 4u);
    const char *names[] = {"Name", "SystemCreationClassName", "CreationClassName", "SystemName"};
    const char *values[] = {"q1", "CIM_ComputerSystem", "CIM_JobQueue", "host"};
    for (CMPICount i = 0; i < 4; ++i) {
        CMPIString *name = nullptr;
        CMPIData key = CMGetKeyAt(path, i, &name, nullptr);
        EXPECT_EQ(text(name), names[i]);
        // The type is asserted before the value is read, because CMPIData holds its value in a
        // union and the wrong member would be meaningless.
        ASSERT_EQ(key.type, CMPI_string);
        EXPECT_EQ(text(key.value.string), values[i]);
    }
}

TEST_F(Builders, InstanceHasElevenTypedPropertiesWithoutOperationalStatus)
{
    CMPIInstance *inst = _makeInst_JobQueue(cmpi(), nullptr, request(), nullptr, &entry, &status);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(CMGetPropertyCount(inst, nullptr), 11u);
    // A row with a text is a string property and its number is ignored; a null text marks a
    // numeric one.
    struct Expected {
        const char *name;
        CMPIType type;
        unsigned long long number;
        const char *text;
    };
    const Expected expected[] = {
        {"Name", CMPI_string, 0, "q1"},
        {"CreationClassName", CMPI_string, 0, "CIM_JobQueue"},
        {"SystemCreationClassName", CMPI_string, 0, "CIM_ComputerSystem"},
        {"SystemName", CMPI_string, 0, "host"},
        {"ElementName", CMPI_string, 0, "Queue"},
        {"QueueStatusInfo", CMPI_string, 0, ""},
        {"RequestedState", CMPI_uint16, 3, nullptr},
        {"EnabledState", CMPI_uint16, 2, nullptr},
        {"MaxJobsOnQueue", CMPI_uint32, 0x12345, nullptr},
        {"QueueStatus", CMPI_uint16, 0xFFF1, nullptr},
        {"HealthState", CMPI_uint16, 5, nullptr},
    };
    for (CMPICount i = 0; i < 11; ++i) {
        CMPIString *name = nullptr;
        CMPIData d = CMGetPropertyAt(inst, i, &name, nullptr);
        EXPECT_EQ(text(name), expected[i].name) << "properties are set in table order";
        ASSERT_EQ(d.type, expected[i].type) << expected[i].name;
        // The union member read must match the type: uint32 for MaxJobsOnQueue, uint16 for the
        // other numbers.
        if (expected[i].text)
            EXPECT_EQ(text(d.value.string), expected[i].text);
        else
            EXPECT_EQ(d.type == CMPI_uint32 ? d.value.uint32 : d.value.uint16, expected[i].number)
                << expected[i].name;
    }
    CMPIObjectPath *path = CMGetObjectPath(inst, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(text(CMGetNameSpace(path, nullptr)), "root/device");
    EXPECT_EQ(text(CMGetClassName(path, nullptr)), "CIM_JobQueue");
}

TEST_F(Builders, OperationalStatusIsAUint16Array)
{
    // The entry just points at this local array, which must outlive the builder call. The second
    // value, 0x10003, shows the cut to 16 bits: it is published as 3.
    int32_t values[] = {2, 0x10003};
    entry.OperationalStatus = values;
    entry.OperationalStatusCount = 2;
    CMPIInstance *inst = _makeInst_JobQueue(cmpi(), nullptr, request(), nullptr, &entry, &status);
    ASSERT_NE(inst, nullptr);
    // The eleven properties of the plain sample plus the array.
    EXPECT_EQ(CMGetPropertyCount(inst, nullptr), 12u);
    CMPIData d = CMGetProperty(inst, "OperationalStatus", nullptr);
    ASSERT_EQ(d.type, CMPI_uint16A);
    ASSERT_EQ(CMGetArrayCount(d.value.array, nullptr), 2u);
    EXPECT_EQ(CMGetArrayElementAt(d.value.array, 0, nullptr).value.uint16, 2);
    EXPECT_EQ(CMGetArrayElementAt(d.value.array, 1, nullptr).value.uint16, 3);
}

// Creation failures fill the status; a key or property that cannot be set
// leaves it to the calling operation.
struct BuilderFault {
    const char *what;
    Service service;
    Fault fault;
    // How many calls of the service succeed before the fault strikes: 2 with AddKey refuses the
    // third key, and 11 with SetProperty refuses the twelfth property, OperationalStatus.
    unsigned skip;
    // Chooses the builder: true for the instance, false for the path alone.
    bool instance;
    CMPIrc rc;
    // An empty text means that the status must carry no message or an empty one.
    const char *message;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const BuilderFault &c, std::ostream *os)
{
    *os << c.what;
}

class BuilderFaults : public Builders, public ::testing::WithParamInterface<BuilderFault> {};

TEST_P(BuilderFaults, ReturnNull)
{
    const BuilderFault &f = GetParam();
    // The array is needed for the instance rows that fail in NewArray or at the twelfth
    // SetProperty; without it those calls would not be reached.
    int32_t values[] = {2};
    entry.OperationalStatus = values;
    entry.OperationalStatusCount = 1;
    // Made before the fault is armed, so that creating the request path cannot use up the fault or
    // one of the skipped calls.
    CMPIObjectPath *req = request();
    broker.fail(f.service, f.fault, f.skip, CMPI_RC_ERR_INVALID_HANDLE);
    // The builders return different pointer types, so both branches are cast to void* to give the
    // conditional one type.
    void *made =
        f.instance ? static_cast<void *>(
                         _makeInst_JobQueue(cmpi(), nullptr, req, nullptr, &entry, &status))
                   : static_cast<void *>(_makePath_JobQueue(cmpi(), nullptr, req, &entry, &status));
    EXPECT_EQ(made, nullptr) << f.what;
    EXPECT_EQ(status.rc, f.rc) << f.what;
    std::string message = status.msg ? text(status.msg) : "";
    EXPECT_EQ(message, f.message) << f.what;
}

// The rows differ in who fills the status. A failed path or instance creation gives
// CMPI_RC_ERR_FAILED with a text, a failed array creation passes on the broker's code without one,
// and a refused key or property leaves CMPI_RC_OK, so callers must test the returned pointer as
// well.
INSTANTIATE_TEST_SUITE_P(
    Table, BuilderFaults,
    ::testing::Values(BuilderFault{"path: no new path", Service::NewObjectPath, Fault::NullObject,
                                   0, false, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
                      BuilderFault{"path: null handle", Service::NewObjectPath, Fault::NullHandle,
                                   0, false, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
                      BuilderFault{"path: no namespace", Service::GetNameSpace, Fault::NullObject,
                                   0, false, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
                      BuilderFault{"path: third key refused", Service::AddKey, Fault::FailStatus, 2,
                                   false, CMPI_RC_OK, ""},
                      BuilderFault{"instance: no path", Service::NewObjectPath, Fault::NullObject,
                                   0, true, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
                      BuilderFault{"instance: no instance", Service::NewInstance, Fault::NullObject,
                                   0, true, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed."},
                      BuilderFault{"instance: null handle", Service::NewInstance, Fault::NullHandle,
                                   0, true, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed."},
                      BuilderFault{"instance: a property refused", Service::SetProperty,
                                   Fault::FailStatus, 7, true, CMPI_RC_OK, ""},
                      BuilderFault{"instance: no array", Service::NewArray, Fault::NullObject, 0,
                                   true, CMPI_RC_ERR_INVALID_HANDLE, ""},
                      BuilderFault{"instance: array refused", Service::SetProperty,
                                   Fault::FailStatus, 11, true, CMPI_RC_OK, ""}),
    [](const ::testing::TestParamInfo<BuilderFault> &info) {
        // Test names may hold only letters, digits and underscores, and must be unique in the
        // suite. "path: no new path" becomes "path__no_new_path", so labels must still differ
        // after this replacement.
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
