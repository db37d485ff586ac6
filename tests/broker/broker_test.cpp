// The broker's objects as a provider uses them: through the function tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "broker_test_util.h"

using namespace testbroker;
using broker_test::text;
using broker_test::unwritten;

namespace {

// Exercises the broker's strings, paths, instances, arrays, args, contexts and results through the
// CM macros, the way a provider reaches them. gtest builds a new fixture for each test, so no
// object or stored value carries over from one test to the next. Many tests follow one pattern:
// build or store something, change the buffer or object that was passed in, then read back, which
// shows whether the broker kept a copy. The status rc is shared by the calls of a test, so a check
// on it speaks of the latest call that was given its address.
class BrokerTest : public ::testing::Test {
protected:
    Broker broker;
    // Members are initialised in declaration order, so this pointer has to stay below broker, from
    // which it is taken.
    const CMPIBroker *mb = broker.cmpi();
    CMPIStatus rc = unwritten();

    CMPIObjectPath *path(const char *ns = "root/cimv2", const char *cls = "CIM_JobQueue")
    {
        CMPIObjectPath *op = CMNewObjectPath(mb, ns, cls, &rc);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so
        // doesn't compile in a function that returns a pointer.
        EXPECT_EQ(rc.rc, CMPI_RC_OK);
        return op;
    }
};

TEST_F(BrokerTest, StringKeepsACopyOfItsTextInHdl)
{
    char buffer[] = "queue";
    CMPIString *s = CMNewString(mb, buffer, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    // The replacement has five characters like "queue", so it fits the six-byte buffer. The string
    // must still read "queue" afterwards.
    std::strcpy(buffer, "xxxxx");
    ASSERT_NE(s->hdl, nullptr);
    EXPECT_STREQ(static_cast<const char *>(s->hdl), "queue");
    // Compares pointers, not text: the getter has to hand out the very buffer that hdl points to.
    EXPECT_EQ(CMGetCharsPtr(s, &rc), s->hdl);

    CMPIString *copy = CMClone(s, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    // The clone needs a buffer of its own; sharing one would tie its text to the life of the
    // original.
    EXPECT_NE(copy->hdl, s->hdl);
    EXPECT_STREQ(static_cast<const char *>(copy->hdl), "queue");
}

TEST_F(BrokerTest, StringOfNullTextIsAnObjectWithoutText)
{
    CMPIString *s = CMNewString(mb, nullptr, &rc);
    ASSERT_NE(s, nullptr);
    // CMIsNullObject looks at the object pointer and at its hdl, so hdl must be non-null here even
    // though the string has no text.
    EXPECT_FALSE(CMIsNullObject(s));
    // The creation above was given rc too and may have left CMPI_RC_OK in it. Without this preset,
    // the check below would pass even if the getter never wrote its status.
    rc = unwritten();
    EXPECT_EQ(CMGetCharsPtr(s, &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    CMPIString *copy = CMClone(s, nullptr);
    EXPECT_FALSE(CMIsNullObject(copy));
    EXPECT_EQ(CMGetCharPtr(copy), nullptr);
}

TEST_F(BrokerTest, PathKeysKeepInsertionOrderAndAreReplacedInPlace)
{
    CMPIObjectPath *op = path();
    char name[] = "q1";
    EXPECT_EQ(CMAddKey(op, "Name", name, CMPI_chars).rc, CMPI_RC_OK);
    CMPIUint16 number = 7;
    // Numbers are passed by address, while a CMPI_chars value is passed as the char pointer
    // itself.
    EXPECT_EQ(CMAddKey(op, "Number", &number, CMPI_uint16).rc, CMPI_RC_OK);
    EXPECT_EQ(CMAddKey(op, "SystemName", "host", CMPI_chars).rc, CMPI_RC_OK);
    // The path formatted next must still show q1, which proves that the key holds its own copy of
    // the text.
    std::strcpy(name, "zz");
    EXPECT_EQ(formatPath(op), R"(root/cimv2:CIM_JobQueue.Name="q1",Number=7,SystemName="host")");

    // Names match regardless of case; the value and its type are replaced.
    EXPECT_EQ(CMAddKey(op, "number", "seven", CMPI_chars).rc, CMPI_RC_OK);
    EXPECT_EQ(CMGetKeyCount(op, &rc), 3u);
    CMPIString *keyName = nullptr;
    // Replacing a key keeps its place and its first spelling: after adding "number", position 1 is
    // still called Number and the count is still 3, but the uint16 7 has become the string
    // "seven".
    CMPIData d = CMGetKeyAt(op, 1, &keyName, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(text(keyName), "Number");
    // A fatal check, because the value is a union: reading value.string while a number is stored
    // would follow a bogus pointer.
    ASSERT_EQ(d.type, CMPI_string);
    EXPECT_EQ(text(d.value.string), "seven");

    d = CMGetKey(op, "Name", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    ASSERT_EQ(d.type, CMPI_string);  // chars are reported as a string
    EXPECT_FALSE(CMIsNullValue(d));
    EXPECT_EQ(text(d.value.string), "q1");
}

TEST_F(BrokerTest, PathNamesCanBeChangedAndClonesAreIndependent)
{
    CMPIObjectPath *op = path("root/a", "A");
    EXPECT_EQ(CMSetNameSpace(op, "root/b").rc, CMPI_RC_OK);
    EXPECT_EQ(CMSetClassName(op, "B").rc, CMPI_RC_OK);
    EXPECT_EQ(CMSetHostname(op, "box").rc, CMPI_RC_OK);
    EXPECT_EQ(text(CMGetNameSpace(op, &rc)), "root/b");
    EXPECT_EQ(text(CMGetClassName(op, &rc)), "B");
    EXPECT_EQ(text(CMGetHostname(op, &rc)), "box");

    CMAddKey(op, "K", "v", CMPI_chars);
    CMPIObjectPath *copy = CMClone(op, &rc);
    ASSERT_NE(copy, nullptr);
    // K exists already, so this replaces its value in the clone. The original must go on
    // formatting as K="v" with class B.
    CMAddKey(copy, "K", "changed", CMPI_chars);
    CMSetClassName(copy, "C");
    EXPECT_EQ(formatPath(op), R"(root/b:B.K="v")");
    EXPECT_EQ(formatPath(copy), R"(root/b:C.K="changed")");
    // The host name needs its own check, since formatPath leaves it out: neither text above
    // contains "box".
    EXPECT_EQ(text(CMGetHostname(copy, &rc)), "box");
    EXPECT_EQ(text(CMObjectPathToString(op, &rc)), formatPath(op));
}

TEST_F(BrokerTest, MissingItemsAnswerNullDataAndACode)
{
    CMPIObjectPath *op = path();
    CMPIInstance *inst = CMNewInstance(mb, op, &rc);
    // One element, so index 1 in the table below is the first one out of range.
    CMPIArray *array = CMNewArray(mb, 1, CMPI_uint16, &rc);
    CMPIArgs *args = CMNewArgs(mb, &rc);
    CMPIContext *ctx = broker.newContext();
    struct Case {
        const char *what;
        std::function<CMPIData(CMPIStatus *, CMPIString **)> get;
        // The code depends on the kind of lookup: a missing key or argument sought by name answers
        // NOT_FOUND, while properties, context entries and bad indexes answer NO_SUCH_PROPERTY.
        CMPIrc expected;
    };
    const Case cases[] = {
        {"getKey", [&](CMPIStatus *s, CMPIString **) { return CMGetKey(op, "Nope", s); },
         CMPI_RC_ERR_NOT_FOUND},
        {"getKeyAt", [&](CMPIStatus *s, CMPIString **n) { return CMGetKeyAt(op, 0, n, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getProperty",
         [&](CMPIStatus *s, CMPIString **) { return CMGetProperty(inst, "Nope", s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getPropertyAt",
         [&](CMPIStatus *s, CMPIString **n) { return CMGetPropertyAt(inst, 0, n, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getElementAt",
         [&](CMPIStatus *s, CMPIString **) { return CMGetArrayElementAt(array, 1, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getArg", [&](CMPIStatus *s, CMPIString **) { return CMGetArg(args, "Nope", s); },
         CMPI_RC_ERR_NOT_FOUND},
        {"getArgAt", [&](CMPIStatus *s, CMPIString **n) { return CMGetArgAt(args, 0, n, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getEntry",
         [&](CMPIStatus *s, CMPIString **) { return CMGetContextEntry(ctx, CMPIPrincipal, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {"getEntryAt",
         [&](CMPIStatus *s, CMPIString **n) { return CMGetContextEntryAt(ctx, 0, n, s); },
         CMPI_RC_ERR_NO_SUCH_PROPERTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMPIStatus s = unwritten();
        CMPIString *name = reinterpret_cast<CMPIString *>(&s);  // must be overwritten
        CMPIData d = c.get(&s, &name);
        EXPECT_EQ(s.rc, c.expected);
        // A missing item has type CMPI_null, unlike an unset array element, which exists and
        // reports its element type with a null state.
        EXPECT_EQ(d.type, CMPI_null);
        EXPECT_EQ(d.state, CMPI_nullValue);
        // The *At getters clear their name out-param.
        if (std::strstr(c.what, "At") != nullptr && std::strcmp(c.what, "getElementAt") != 0) {
            // getElementAt is exempt because it has no name out-param; its lambda ignores the
            // second argument, so name keeps the preset pointer.
            EXPECT_EQ(name, nullptr);
        }
        c.get(nullptr, nullptr);  // a null status and name are allowed
    }
}

TEST_F(BrokerTest, InstanceRemembersItsPathAndKeepsPropertiesInOrder)
{
    CMPIObjectPath *op = path("root/x", "CIM_JobQueue");
    CMAddKey(op, "Name", "q1", CMPI_chars);
    CMPIInstance *inst = CMNewInstance(mb, op, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    CMSetNameSpace(op, "root/changed");  // the instance took a copy

    char value[] = "first";
    CMSetProperty(inst, "Name", value, CMPI_chars);
    std::strcpy(value, "xxxxx");
    CMPIUint16 state = 2;
    CMSetProperty(inst, "RequestedState", &state, CMPI_uint16);
    state = 3;
    // Property names match regardless of case, so this overwrites the 2 with 3. The count stays 2
    // and the output keeps the spelling RequestedState.
    CMSetProperty(inst, "requestedstate", &state, CMPI_uint16);
    EXPECT_EQ(CMGetPropertyCount(inst, &rc), 2u);
    EXPECT_EQ(formatInstance(inst),
              "instance of CIM_JobQueue {\n    Name = \"first\";\n    RequestedState = 3;\n};\n");

    CMPIData d = CMGetPropertyAt(inst, 0, nullptr, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(d.type, CMPI_string);

    // The path still says root/x and its key is still q1, although the namespace of op was changed
    // and the property Name is now "first". Setting a property doesn't alter the key of the same
    // name in the path.
    CMPIObjectPath *own = CMGetObjectPath(inst, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(formatPath(own), R"(root/x:CIM_JobQueue.Name="q1")");

    CMPIInstance *copy = CMClone(inst, &rc);
    CMSetProperty(copy, "Name", "other", CMPI_chars);
    EXPECT_EQ(text(CMGetProperty(inst, "Name", &rc).value.string), "first");
    EXPECT_EQ(text(CMGetProperty(copy, "Name", &rc).value.string), "other");
}

TEST_F(BrokerTest, InstanceValuesAreDeepCopies)
{
    CMPIInstance *inst = CMNewInstance(mb, path(), &rc);
    CMPIArray *states = CMNewArray(mb, 2, CMPI_uint16, &rc);
    CMPIUint16 v = 2;
    CMSetArrayElementAt(states, 0, &v, CMPI_uint16);
    // Arrays and strings are passed as the address of the object pointer, as a CMPIValue would
    // hold it, not as the object pointer itself.
    CMSetProperty(inst, "OperationalStatus", &states, CMPI_uint16A);
    v = 9;
    // Changes the source array after it was stored. The instance must still print 2 for element 0,
    // and NULL for element 1, which was never set.
    CMSetArrayElementAt(states, 0, &v, CMPI_uint16);

    CMPIString *name = CMNewString(mb, "q1", &rc);
    CMSetProperty(inst, "Name", &name, CMPI_string);
    EXPECT_EQ(formatInstance(inst),
              "instance of CIM_JobQueue {\n    OperationalStatus = {2, NULL};\n"
              "    Name = \"q1\";\n};\n");
    CMPIData d = CMGetProperty(inst, "Name", &rc);
    EXPECT_NE(d.value.string, name);
}

TEST_F(BrokerTest, PropertyFilterDropsOtherPropertiesButKeepsKeys)
{
    CMPIInstance *inst = CMNewInstance(mb, path(), &rc);
    // Both lists end with a null pointer, which stands in for a length.
    const char *wanted[] = {"ElementName", nullptr};
    const char *keys[] = {"Name", nullptr};
    EXPECT_EQ(CMSetPropertyFilter(inst, wanted, keys).rc, CMPI_RC_OK);
    // Setting a filtered property still answers CMPI_RC_OK, so a provider can set everything
    // without knowing the filter.
    for (const char *p : {"Name", "ElementName", "HealthState"})
        EXPECT_EQ(CMSetProperty(inst, p, "x", CMPI_chars).rc, CMPI_RC_OK);
    // Name survives through the key list and ElementName through the wanted list. HealthState is
    // in neither, so two of the three remain.
    EXPECT_EQ(CMGetPropertyCount(inst, &rc), 2u);
    CMGetProperty(inst, "HealthState", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
}

TEST_F(BrokerTest, NewInstanceNeedsAPath)
{
    EXPECT_EQ(CMNewInstance(mb, nullptr, &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_PARAMETER);
}

TEST_F(BrokerTest, ArrayElementsStartNullAndMustMatchTheElementType)
{
    CMPIArray *numbers = CMNewArray(mb, 2, CMPI_uint16, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(CMGetArrayCount(numbers, &rc), 2u);
    EXPECT_EQ(CMGetArrayType(numbers, &rc), CMPI_uint16);
    CMPIData first = CMGetArrayElementAt(numbers, 0, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(first.type, CMPI_uint16);
    EXPECT_TRUE(CMIsNullValue(first));

    CMPIArray *strings = CMNewArray(mb, 1, CMPI_chars, &rc);
    // An array made for CMPI_chars reports CMPI_string, the type under which its elements are
    // stored and read back.
    EXPECT_EQ(CMGetArrayType(strings, &rc), CMPI_string);

    CMPIUint16 u16 = 5;
    CMPIUint32 u32 = 5;
    CMPIString *s = CMNewString(mb, "s", &rc);
    struct Case {
        CMPIArray *array;
        CMPICount index;
        const void *value;
        CMPIType type;
        CMPIrc expected;
    };
    // The rows run in order on shared arrays: "s" replaces "chars" in the strings array. No number
    // is converted, so a uint32 holding 5 is refused although 5 would fit a uint16. Index 2 is one
    // past the end of the two numbers.
    const Case cases[] = {
        {numbers, 0, &u16, CMPI_uint16, CMPI_RC_OK},
        {numbers, 1, &u32, CMPI_uint32, CMPI_RC_ERR_TYPE_MISMATCH},
        {numbers, 1, &u16, CMPI_uint16A, CMPI_RC_ERR_TYPE_MISMATCH},
        {numbers, 2, &u16, CMPI_uint16, CMPI_RC_ERR_NO_SUCH_PROPERTY},
        {strings, 0, "chars", CMPI_chars, CMPI_RC_OK},
        {strings, 0, &s, CMPI_string, CMPI_RC_OK},
        {strings, 0, &u16, CMPI_uint16, CMPI_RC_ERR_TYPE_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.index);
        EXPECT_EQ(CMSetArrayElementAt(c.array, c.index, c.value, c.type).rc, c.expected);
    }
    CMPIData set = CMGetArrayElementAt(numbers, 0, &rc);
    EXPECT_EQ(set.value.uint16, 5);
    // The refused writes must leave no trace: two rows aimed at element 1 and it is still null.
    EXPECT_TRUE(CMIsNullValue(CMGetArrayElementAt(numbers, 1, &rc)));
    CMPIData str = CMGetArrayElementAt(strings, 0, &rc);
    EXPECT_EQ(str.type, CMPI_string);
    EXPECT_EQ(text(str.value.string), "s");

    CMPIArray *copy = CMClone(numbers, &rc);
    u16 = 8;
    // Writes 8 into the clone; the original must keep the 5 stored by the first row.
    CMSetArrayElementAt(copy, 0, &u16, CMPI_uint16);
    EXPECT_EQ(CMGetArrayElementAt(numbers, 0, &rc).value.uint16, 5);
}

TEST_F(BrokerTest, ArgsStoreNamedValues)
{
    CMPIArgs *args = CMNewArgs(mb, &rc);
    CMPIUint16 state = 3;
    EXPECT_EQ(CMAddArg(args, "RequestedState", &state, CMPI_uint16).rc, CMPI_RC_OK);
    EXPECT_EQ(CMAddArg(args, "Job", "j", CMPI_chars).rc, CMPI_RC_OK);
    EXPECT_EQ(CMGetArgCount(args, &rc), 2u);
    // Argument names match regardless of case, as key and property names do.
    CMPIData d = CMGetArg(args, "requestedstate", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(d.type, CMPI_uint16);
    EXPECT_EQ(d.value.uint16, 3);
    CMPIString *name = nullptr;
    d = CMGetArgAt(args, 1, &name, &rc);
    EXPECT_EQ(text(name), "Job");
    EXPECT_EQ(d.type, CMPI_string);
}

TEST_F(BrokerTest, ContextAnswersThePrincipal)
{
    CMPIContext *ctx = broker.newContext();
    broker.setPrincipal(ctx, "alice");
    CMPIData d = CMGetContextEntry(ctx, CMPIPrincipal, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    ASSERT_EQ(d.type, CMPI_string);
    EXPECT_EQ(text(d.value.string), "alice");

    // A second principal replaces the first instead of adding an entry, hence the count of 1.
    broker.setPrincipal(ctx, "bob");
    EXPECT_EQ(CMGetContextEntryCount(ctx, &rc), 1u);
    EXPECT_EQ(text(CMGetContextEntry(ctx, CMPIPrincipal, &rc).value.string), "bob");

    // A principal without text differs from no principal: the entry and its string object exist
    // and hdl is non-null, but the text pointer is null.
    broker.setPrincipalNullText(ctx);
    d = CMGetContextEntry(ctx, CMPIPrincipal, &rc);
    ASSERT_EQ(d.type, CMPI_string);
    EXPECT_FALSE(CMIsNullValue(d));
    EXPECT_FALSE(CMIsNullObject(d.value.string));
    EXPECT_EQ(CMGetCharPtr(d.value.string), nullptr);

    // std::nullopt removes the entry altogether, so the lookup fails and the flags added below
    // land at index 0.
    broker.setPrincipal(ctx, std::nullopt);
    CMGetContextEntry(ctx, CMPIPrincipal, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);

    CMPIUint32 flags = CMPI_FLAG_LocalOnly;
    EXPECT_EQ(CMAddContextEntry(ctx, CMPIInvocationFlags, &flags, CMPI_uint32).rc, CMPI_RC_OK);
    CMPIString *name = nullptr;
    d = CMGetContextEntryAt(ctx, 0, &name, &rc);
    EXPECT_EQ(text(name), CMPIInvocationFlags);
    EXPECT_EQ(d.value.uint32, CMPIUint32{CMPI_FLAG_LocalOnly});
    // Entry names are exact.
    CMGetContextEntry(ctx, "cmpiinvocationflags", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
}

TEST_F(BrokerTest, ResultRecordsCopiesOfEveryDeliveryInOrder)
{
    Result result = broker.newResult();
    const CMPIResult *r = result.cmpi();
    char buffer[] = "first";
    EXPECT_EQ(CMReturnData(r, buffer, CMPI_chars).rc, CMPI_RC_OK);
    std::strcpy(buffer, "xxxxx");
    CMPIUint32 number = 42;
    EXPECT_EQ(CMReturnData(r, &number, CMPI_uint32).rc, CMPI_RC_OK);

    CMPIObjectPath *op = path();
    CMPIInstance *inst = CMNewInstance(mb, op, &rc);
    CMSetProperty(inst, "Name", "a", CMPI_chars);
    EXPECT_EQ(CMReturnInstance(r, inst).rc, CMPI_RC_OK);
    CMSetProperty(inst, "Name", "b", CMPI_chars);  // the provider reuses its object
    EXPECT_EQ(CMReturnObjectPath(r, op).rc, CMPI_RC_OK);
    // Added after delivery, so the recorded path must format without any key.
    CMAddKey(op, "Name", "later", CMPI_chars);
    // A null instance is refused and leaves no event. That makes five in all: two data, one
    // instance, one path and the final done.
    EXPECT_NE(CMReturnInstance(r, nullptr).rc, CMPI_RC_OK);
    EXPECT_FALSE(result.closed());
    EXPECT_EQ(CMReturnDone(r).rc, CMPI_RC_OK);

    const auto &events = result.events();
    // Fatal, because the checks below index up to events[4].
    ASSERT_EQ(events.size(), 5u);
    using K = Event::Kind;
    EXPECT_EQ(events[0].kind, K::Data);
    EXPECT_EQ(events[1].kind, K::Data);
    EXPECT_EQ(events[2].kind, K::Instance);
    EXPECT_EQ(events[3].kind, K::ObjectPath);
    EXPECT_EQ(events[4].kind, K::Done);
    EXPECT_EQ(formatData(events[0].data), "\"first\"");
    EXPECT_EQ(events[0].data.type, CMPI_string);
    EXPECT_EQ(formatData(events[1].data), "42");
    ASSERT_EQ(result.instances().size(), 1u);
    // The recorded instance is another object, which is why it still shows "a" after the provider
    // set Name to "b".
    EXPECT_NE(result.instances()[0], inst);
    EXPECT_EQ(formatInstance(result.instances()[0]),
              "instance of CIM_JobQueue {\n    Name = \"a\";\n};\n");
    ASSERT_EQ(result.paths().size(), 1u);
    EXPECT_EQ(formatPath(result.paths()[0]), "root/cimv2:CIM_JobQueue");
    EXPECT_EQ(result.data().size(), 2u);
    EXPECT_EQ(result.doneCount(), 1);
    EXPECT_TRUE(result.closed());
}

}  // namespace
