// check_object_path with object paths of the test broker.
#include <gtest/gtest.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <string>

#include "device_impl.h"
#include "test_broker.h"

namespace {

using testbroker::Fault;
using testbroker::Service;

// Checks check_object_path with paths of the test broker: it returns 0 and hands out one string
// per requested key, or returns 1 with a status that names the offending key. The fixture builds
// paths with no keys or with both, and KeyOverride wraps a path to replace the datum of a single
// key. Keys are examined in the order of this array, so a path without keys is reported as lacking
// SystemName. Broker faults are set after a path is built, so that they strike the check and not
// the setup.
const char *const kKeys[] = {"SystemName", "Name"};
// Has to match the length of kKeys; it also sizes the values arrays that receive the strings.
constexpr int kKeyCount = 2;

// A broker path whose getKey answers a fixed datum for one key: data the test
// broker never hands out itself (CMPI_chars, a null string object).
struct KeyOverride {
    CMPIObjectPath object;  // first: the slot gets this pointer back
    CMPIObjectPathFT ft;
    const CMPIObjectPath *inner;
    const char *name;
    CMPIData answer;

    // Copies the path's function table and replaces getKey alone; the shared handle keeps the
    // other slots working on the wrapped path's data. keyName is kept as a pointer, so its text
    // must outlive the override, as the literals used here do.
    KeyOverride(const CMPIObjectPath *path, const char *keyName, CMPIData data)
        : object{path->hdl, &ft}, ft(*path->ft), inner(path), name(keyName), answer(data)
    {
        ft.getKey = getKey;
    }
    static CMPIData getKey(const CMPIObjectPath *op, const char *key, CMPIStatus *rc)
    {
        auto *self = reinterpret_cast<const KeyOverride *>(op);
        // CIM property names ignore case, hence strcasecmp. Other keys are forwarded with the
        // wrapped path, whose own getKey expects its own object.
        if (strcasecmp(key, self->name) != 0) return self->inner->ft->getKey(self->inner, key, rc);
        if (rc != nullptr) *rc = CMPIStatus{CMPI_RC_OK, nullptr};
        return self->answer;
    }
};

// Gives null objects and null text a readable form, so a failed comparison prints the reason
// instead of crashing the test.
std::string text_of(const CMPIString *s)
{
    if (s == nullptr) return "(no string)";
    const char *text = s->ft->getCharPtr(s, nullptr);
    return text != nullptr ? text : "(no text)";
}

class CheckObjectPath : public ::testing::Test {
protected:
    CMPIObjectPath *new_path() { return broker_.newObjectPath("root/cimv2", "CIM_JobQueue"); }
    CMPIObjectPath *full_path()
    {
        CMPIObjectPath *p = new_path();
        broker_.addKey(p, "SystemName", "host1");
        broker_.addKey(p, "Name", "queue 1");
        return p;
    }
    // Returns void so that ASSERT can be used; a failure leaves only this helper, and the calling
    // lambda goes on.
    void add_key(CMPIObjectPath *p, const char *name, const CMPIValue *value, CMPIType type)
    {
        CMPIStatus st = p->ft->addKey(p, name, value, type);
        ASSERT_EQ(st.rc, CMPI_RC_OK);
    }

    testbroker::Broker broker_;
    // Initialised from broker_, so it must be declared after it.
    const CMPIBroker *mb_ = broker_.cmpi();
};

TEST_F(CheckObjectPath, RefusesWithAMessageNamingTheKey)
{
    struct Case {
        const char *label;
        std::function<const CMPIObjectPath *()> path;
        const char *message;
    };
    // Lives outside the lambda that fills it, because the case returns its address.
    CMPIObjectPath nullHandle{};
    CMPIValue number{};
    number.uint16 = 7;
    CMPIData nullString{};
    nullString.type = CMPI_string;
    // The state carries no null flag, so the null pointer in the value is the only sign that the
    // key is empty.
    nullString.state = CMPI_keyValue;
    nullString.value.string = nullptr;
    CMPIData nullChars{};
    nullChars.type = CMPI_chars;
    nullChars.value.chars = nullptr;
    std::unique_ptr<KeyOverride> override1, override2;

    const Case cases[] = {
        {"null path", [] { return nullptr; }, "No object path"},
        {"path with a null handle",
         [&] {
             // Borrows the function table of a real path, so the null handle is the only thing
             // wrong with this one.
             nullHandle = CMPIObjectPath{nullptr, new_path()->ft};
             return &nullHandle;
         },
         "No object path"},
        {"no keys", [&] { return new_path(); }, "Missing key property: SystemName"},
        {"second key missing",
         [&] {
             // SystemName is valid here, so the check gets past it and the message has to name the
             // second key.
             CMPIObjectPath *p = new_path();
             broker_.addKey(p, "SystemName", "host1");
             return p;
         },
         "Missing key property: Name"},
        {"a number",
         [&] {
             CMPIObjectPath *p = new_path();
             broker_.addKey(p, "SystemName", "host1");
             add_key(p, "Name", &number, CMPI_uint16);
             return p;
         },
         "Key property Name is not a string"},
        {"a null string",
         [&] {
             CMPIObjectPath *p = new_path();
             add_key(p, "SystemName", nullptr, CMPI_string);
             broker_.addKey(p, "Name", "queue 1");
             return p;
         },
         "Key property SystemName has no value"},
        {"a string object that is null",
         [&] {
             // Both keys exist in the wrapped path and only Name is replaced, so the message
             // cannot stem from a missing key.
             override1 = std::make_unique<KeyOverride>(full_path(), "Name", nullString);
             return &override1->object;
         },
         "Key property Name has no value"},
        {"chars that are null",
         [&] {
             override2 = std::make_unique<KeyOverride>(full_path(), "Name", nullChars);
             return &override2->object;
         },
         "Key property Name has no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The first slot starts with a marker that is compared but never dereferenced. Finding
        // null there afterwards proves that the check cleared it, even where SystemName was good
        // and only Name failed: no partial result is left behind.
        CMPIString *values[kKeyCount] = {reinterpret_cast<CMPIString *>(&broker_), nullptr};
        CMPIStatus status{CMPI_RC_OK, nullptr};
        EXPECT_EQ(
            jobqueue_device::check_object_path(mb_, c.path(), kKeys, values, kKeyCount, &status),
            1);
        EXPECT_EQ(status.rc, CMPI_RC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(testbroker::statusMessage(status), c.message);
        EXPECT_EQ(values[0], nullptr);
    }
}

TEST_F(CheckObjectPath, RefusesStringsWithoutText)
{
    struct Case {
        const char *label;
        Service service;
        Fault fault;
        const char *message;
    };
    const Case cases[] = {
        {"getKey fails", Service::GetKey, Fault::FailStatus, "Missing key property: SystemName"},
        {"getKey answers no datum", Service::GetKey, Fault::NullObject,
         "Missing key property: SystemName"},
        {"getKey answers a string with a null handle", Service::GetKey, Fault::NullHandle,
         "Key property SystemName has no value"},
        {"getCharPtr answers no text", Service::GetCharPtr, Fault::NullObject,
         "Key property SystemName has no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CMPIObjectPath *p = full_path();
        broker_.fail(c.service, c.fault);
        CMPIString *values[kKeyCount] = {};
        CMPIStatus status{CMPI_RC_OK, nullptr};
        EXPECT_EQ(jobqueue_device::check_object_path(mb_, p, kKeys, values, kKeyCount, &status), 1);
        // Cleared before the message is read and before the next case builds its path, so neither
        // runs into the fault.
        broker_.clearFaults();
        EXPECT_EQ(status.rc, CMPI_RC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(testbroker::statusMessage(status), c.message);
    }
}

TEST_F(CheckObjectPath, HandsOutTheKeysAndLeavesTheStatusAlone)
{
    CMPIString *sentinel = reinterpret_cast<CMPIString *>(&broker_);
    CMPIString *values[kKeyCount] = {};
    // Starts with an error code and a marker as message: success must not touch the status, not
    // even to set CMPI_RC_OK.
    CMPIStatus status{CMPI_RC_ERR_ALREADY_EXISTS, sentinel};
    ASSERT_EQ(
        jobqueue_device::check_object_path(mb_, full_path(), kKeys, values, kKeyCount, &status), 0);
    EXPECT_EQ(status.rc, CMPI_RC_ERR_ALREADY_EXISTS);
    EXPECT_EQ(status.msg, sentinel);
    EXPECT_EQ(text_of(values[0]), "host1");
    EXPECT_EQ(text_of(values[1]), "queue 1");

    // No keys asked for: any path will do.
    EXPECT_EQ(jobqueue_device::check_object_path(mb_, new_path(), kKeys, nullptr, 0, &status), 0);
    EXPECT_EQ(status.rc, CMPI_RC_ERR_ALREADY_EXISTS);
}

TEST_F(CheckObjectPath, CharsKeyBecomesABrokerString)
{
    // The override stores just a pointer to this array, so it must live as long as path is used.
    char chars[] = "queue 2";
    CMPIData data{};
    data.type = CMPI_chars;
    data.state = CMPI_keyValue;
    data.value.chars = chars;
    KeyOverride path(full_path(), "Name", data);
    CMPIString *values[kKeyCount] = {};
    CMPIStatus status{CMPI_RC_OK, nullptr};
    // Counted after the path is built, so strings made during setup do not matter.
    unsigned before = broker_.calls(Service::NewString);
    ASSERT_EQ(
        jobqueue_device::check_object_path(mb_, &path.object, kKeys, values, kKeyCount, &status),
        0);
    EXPECT_EQ(text_of(values[1]), "queue 2");
    // SystemName is already a string object and is handed out without a new one; only the chars of
    // Name need one, which makes exactly one call.
    EXPECT_EQ(broker_.calls(Service::NewString), before + 1);

    // Without a string from the broker there is no key value to hand out.
    broker_.fail(Service::NewString, Fault::NullObject);
    EXPECT_EQ(
        jobqueue_device::check_object_path(mb_, &path.object, kKeys, values, kKeyCount, &status),
        1);
    // Only a failing status is required here, not a particular code. The fault may stay set
    // because each test gets a fresh fixture with its own broker.
    EXPECT_NE(status.rc, CMPI_RC_OK);
}

TEST_F(CheckObjectPath, NullStatusPointerIsAllowed)
{
    CMPIString *values[kKeyCount] = {};
    // Both failures, missing keys and a null path, would normally fill in the status; without one
    // the return value is the only report.
    EXPECT_EQ(
        jobqueue_device::check_object_path(mb_, new_path(), kKeys, values, kKeyCount, nullptr), 1);
    EXPECT_EQ(jobqueue_device::check_object_path(mb_, nullptr, kKeys, values, kKeyCount, nullptr),
              1);
}

}  // namespace
