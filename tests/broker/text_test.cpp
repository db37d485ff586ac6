// Text forms: return codes, status messages, paths, values, instances, and
// provider names from library file names.
#include <gtest/gtest.h>

#include <climits>

#include "broker_test_util.h"

using namespace testbroker;

namespace {

// Pins the exact text the broker library writes and accepts, mostly with tables of input and
// expected output. Paths are tested in both directions: parsePath turns text into parts, makePath
// turns the parts into a CMPI object, and formatPath must give the first text back. The value and
// instance tests build their data through a Broker and compare the printed form. The last test
// derives provider names from file names and needs no broker.
TEST(Text, RcNames)
{
    // A code without a name falls back to its number, so 42 gives "CMPI_RC_42".
    const std::pair<CMPIrc, const char *> cases[] = {
        {CMPI_RC_OK, "CMPI_RC_OK"},
        {CMPI_RC_ERR_NOT_FOUND, "CMPI_RC_ERR_NOT_FOUND"},
        {CMPI_RC_ERR_NO_SUCH_PROPERTY, "CMPI_RC_ERR_NO_SUCH_PROPERTY"},
        {CMPI_RC_ERR_METHOD_NOT_FOUND, "CMPI_RC_ERR_METHOD_NOT_FOUND"},
        {CMPI_RC_ERR_INVALID_DATA_TYPE, "CMPI_RC_ERR_INVALID_DATA_TYPE"},
        {CMPI_RC_ERROR, "CMPI_RC_ERROR"},
        {static_cast<CMPIrc>(42), "CMPI_RC_42"},
    };
    for (const auto &[rc, name] : cases) EXPECT_EQ(rcName(rc), name);
}

TEST(Text, StatusMessage)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    // A status without a message object gives empty text, not the code's name.
    CMPIStatus st{CMPI_RC_ERR_FAILED, nullptr};
    EXPECT_EQ(statusMessage(st), "");
    CMSetStatusWithChars(mb, &st, CMPI_RC_ERR_FAILED, "it broke");
    EXPECT_EQ(statusMessage(st), "it broke");
    // A message object can exist and still hold no characters, so both levels need a null check.
    // Here the result is empty, whereas formatData prints such a string as NULL.
    st.msg = CMNewString(mb, nullptr, nullptr);
    EXPECT_EQ(statusMessage(st), "");
}

TEST(Text, ParsePathAcceptsTheRunnerSyntax)
{
    using Keys = std::vector<std::pair<std::string, std::string>>;
    // Keys are kept in a vector, so the comparison also checks their order.
    struct Case {
        const char *text;
        const char *nameSpace;
        const char *className;
        Keys keys;
    };
    const Case cases[] = {
        {"CIM_JobQueue", "root/cimv2", "CIM_JobQueue", {}},
        {"interop:CIM_X", "interop", "CIM_X", {}},
        {R"(root/a:CIM_JobQueue.Name="q1",SystemName="host")",
         "root/a",
         "CIM_JobQueue",
         {{"Name", "q1"}, {"SystemName", "host"}}},
        {R"(C.K="a\"b\\c")", "root/cimv2", "C", {{"K", R"(a"b\c)"}}},
        {R"(C.K="x:y.z,w=")", "root/cimv2", "C", {{"K", "x:y.z,w="}}},
        {R"(C.K="")", "root/cimv2", "C", {{"K", ""}}},
        {"C.N=42,M=-7", "root/cimv2", "C", {{"N", "42"}, {"M", "-7"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto parsed = parsePath(c.text, &error);
        // Stops here with the parser's reason, since the lines below dereference the result.
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->nameSpace, c.nameSpace);
        EXPECT_EQ(parsed->className, c.className);
        EXPECT_EQ(parsed->keys, c.keys);
    }
}

TEST(Text, ParsePathRejectsMalformedText)
{
    // Near misses of accepted text: "C.Name=" lacks a value where an empty quoted one is fine,
    // "C.N=-" is a sign without digits, \q is no known escape, and a comma must be followed by
    // another key.
    for (const char *text : {"", ":C", "C.", "C.Name", "C.Name=", R"(C.Name="open)",
                             R"(C.Name="bad\q")", R"(C.Name="a"junk)", "C D", R"(C.N="a",)",
                             "C.N=abc", "C.N=-", "ns:", R"(C."N"="v")", "C:D:E"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parsePath(text, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Text, FormatPathReadsBackThroughParsePath)
{
    Broker broker;
    // The texts are already in the form formatPath writes, with the namespace spelled out. A bare
    // "C" would parse but come back as "root/cimv2:C".
    for (const char *text : {R"(root/cimv2:CIM_JobQueue.Name="q1",SystemName="host")",
                             "interop:CIM_X", R"(root/cimv2:C.K="say \"hi\" \\ bye",L="")"}) {
        SCOPED_TRACE(text);
        // The error pointer is optional.
        auto parsed = parsePath(text, nullptr);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(formatPath(makePath(broker, *parsed)), text);
    }
}

TEST(Text, FormatData)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    // Makes a datum of the given type. Zero-initialising leaves the state at CMPI_goodValue, and
    // the callback fills the one union member that belongs to the type.
    auto datum = [](CMPIType type, auto set) {
        CMPIData d{};
        d.type = type;
        set(d.value);
        return d;
    };
    // Three slots, of which the loop fills two. The untouched third must print as NULL, giving
    // "{2, 3, NULL}".
    CMPIArray *states = CMNewArray(mb, 3, CMPI_uint16, nullptr);
    for (CMPIUint16 i = 0; i < 2; ++i) {
        CMPIUint16 v = i + 2;
        CMSetArrayElementAt(states, i, &v, CMPI_uint16);
    }
    CMPIArray *names = CMNewArray(mb, 1, CMPI_string, nullptr);
    CMSetArrayElementAt(names, 0, "a\"b", CMPI_chars);
    CMPIObjectPath *op = broker.newObjectPath("root/cimv2", "C");
    broker.addKey(op, "K", "v");
    // The state alone marks this value as null, so it must be looked at before the string member,
    // which is not set.
    CMPIData null{};
    null.type = CMPI_string;
    null.state = CMPI_nullValue;

    // The numbers sit where a wrong width or sign would show: 200 read as a signed byte is -56,
    // and 4000000000 does not fit a signed 32-bit integer. A reference prints as a quoted string,
    // so the quotes around its key value are escaped once more.
    const std::pair<CMPIData, const char *> cases[] = {
        {datum(CMPI_boolean, [](CMPIValue &v) { v.boolean = 1; }), "TRUE"},
        {datum(CMPI_boolean, [](CMPIValue &v) { v.boolean = 0; }), "FALSE"},
        {datum(CMPI_uint8, [](CMPIValue &v) { v.uint8 = 200; }), "200"},
        {datum(CMPI_sint8, [](CMPIValue &v) { v.sint8 = -5; }), "-5"},
        {datum(CMPI_uint32, [](CMPIValue &v) { v.uint32 = 4000000000u; }), "4000000000"},
        {datum(CMPI_uint64, [](CMPIValue &v) { v.uint64 = ULLONG_MAX; }), "18446744073709551615"},
        {datum(CMPI_sint64, [](CMPIValue &v) { v.sint64 = LLONG_MIN; }), "-9223372036854775808"},
        {datum(CMPI_sint32, [](CMPIValue &v) { v.sint32 = -70000; }), "-70000"},
        {datum(CMPI_real64, [](CMPIValue &v) { v.real64 = 1.5; }), "1.5"},
        {datum(CMPI_string, [&](CMPIValue &v) { v.string = CMNewString(mb, "a\\b", nullptr); }),
         R"("a\\b")"},
        {datum(CMPI_string, [&](CMPIValue &v) { v.string = CMNewString(mb, nullptr, nullptr); }),
         "NULL"},
        {null, "NULL"},
        {datum(CMPI_uint16A, [&](CMPIValue &v) { v.array = states; }), "{2, 3, NULL}"},
        {datum(CMPI_stringA, [&](CMPIValue &v) { v.array = names; }), R"({"a\"b"})"},
        {datum(CMPI_ref, [&](CMPIValue &v) { v.ref = op; }), R"("root/cimv2:C.K=\"v\"")"},
    };
    for (const auto &[d, expected] : cases) EXPECT_EQ(formatData(d), expected);
}

TEST(Text, FormatInstanceListsPropertiesInSetOrder)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    CMPIInstance *inst =
        CMNewInstance(mb, broker.newObjectPath("root/cimv2", "CIM_JobQueue"), nullptr);
    // Set in an order that is not alphabetical: sorted output would put OperationalStatus before
    // RequestedState.
    CMSetProperty(inst, "Name", "q1", CMPI_chars);
    CMPIUint16 state = 2;
    CMSetProperty(inst, "RequestedState", &state, CMPI_uint16);
    CMPIArray *status = CMNewArray(mb, 2, CMPI_uint16, nullptr);
    for (CMPIUint16 i = 0; i < 2; ++i) {
        CMPIUint16 v = i + 2;
        CMSetArrayElementAt(status, i, &v, CMPI_uint16);
    }
    CMSetProperty(inst, "OperationalStatus", &status, CMPI_uint16A);
    EXPECT_EQ(formatInstance(inst),
              "instance of CIM_JobQueue {\n"
              "    Name = \"q1\";\n"
              "    RequestedState = 2;\n"
              "    OperationalStatus = {2, 3};\n"
              "};\n");
}

TEST(Text, ProviderNameFromLibrary)
{
    // The directory goes first, so the ".so" in "/x.so/dir" does no harm. Then everything from
    // ".so" on is cut, and a leading "lib" and "cmpi" are dropped if present. There is no name
    // when nothing remains, as for "libcmpi.so", or when the rest could not be part of a C symbol,
    // as "foo-bar".
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"libcmpiKelmar_JobQueueProvider.so.1", "Kelmar_JobQueueProvider"},
        {"/usr/lib/cmpi/libcmpiFoo.so", "Foo"},
        {"/x.so/dir/libcmpiY.so", "Y"},
        {"libBar.so", "Bar"},
        {"cmpiBaz.so.2.1", "Baz"},
        {"Qux.so", "Qux"},
        {"libcmpiNoSuffix", "NoSuffix"},
        {"libcmpi.so", std::nullopt},
        {"/lib/", std::nullopt},
        {"libfoo-bar.so", std::nullopt},
    };
    for (const auto &[path, name] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ProviderLibrary::providerNameFromLibrary(path), name);
    }
}

}  // namespace
