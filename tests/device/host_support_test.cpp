// The system name, and the C entry points of the default device library
// bound to this build's settings.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device_impl.h"
#include "host_support.h"
#include "test_broker.h"

namespace {

// Compares the system name functions with the node name from uname, then calls the C entry points
// of the default device library. The name tests fill a larger buffer with 'x' first, so that a
// write past the given size is visible. A name is delivered whole with its terminator, or the call
// fails and leaves an empty string. The entry point test depends on its order, because a
// permission query relies on an authentication made before it.
std::string node_name()
{
    utsname u{};
    EXPECT_EQ(uname(&u), 0);
    return u.nodename;
}

TEST(GetSystemName, IsTheHostName)
{
    char buffer[300];
    ASSERT_EQ(jobqueue_device::get_system_name(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, node_name());
}

TEST(GetSystemName, StaysWithinTheBuffer)
{
    const std::string name = node_name();
    ASSERT_FALSE(name.empty());
    // For a five-letter name these are 1, 5 and 6: room for the terminator only, one byte too few,
    // and an exact fit.
    for (std::size_t size : {std::size_t{1}, name.size(), name.size() + 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        char buffer[300];
        std::memset(buffer, 'x', sizeof buffer);
        int rc = jobqueue_device::get_system_name(buffer, size);
        EXPECT_NE(std::memchr(buffer, '\0', size), nullptr);  // terminated within size
        EXPECT_EQ(buffer[size], 'x');                         // nothing written past it
        if (size > name.size()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(buffer, name);
        } else {
            EXPECT_NE(rc, 0);  // a cut name is no name
            EXPECT_EQ(buffer[0], '\0');
        }
    }
    // With size 0 there is no room even for a terminator, so the byte must survive.
    char one = 'x';
    EXPECT_NE(jobqueue_device::get_system_name(&one, 0), 0);
    EXPECT_EQ(one, 'x');
    EXPECT_NE(jobqueue_device::get_system_name(nullptr, 10), 0);
}

// Host names cannot be set without root: the fit is tested on given names.
TEST(PublishSystemName, WholeNameOrNothing)
{
    const std::string longest(64, 'h');  // the longest host name Linux allows
    struct Case {
        const char *label;
        std::string name;
        std::size_t size;
        bool fits;
    };
    // A name fits when size is at least its length plus one: 64 characters fit in 65 but not in
    // 64. The name with the embedded NUL has ample room, but a C string reader would see just
    // "ab", so it is refused. Its length 5 is passed explicitly because the constructor would
    // otherwise stop at the NUL.
    const Case cases[] = {
        {"64 characters in the field's 128", longest, 128, true},
        {"64 characters in 65", longest, 65, true},
        {"64 characters in 64", longest, 64, false},
        {"64 characters in 10", longest, 10, false},
        {"one character in 2", "a", 2, true},
        {"one character in 1", "a", 1, false},
        {"empty in 1", "", 1, true},
        {"embedded NUL", std::string("ab\0cd", 5), 128, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[200];
        std::memset(buffer, 'x', sizeof buffer);
        int rc = jobqueue_device::publish_system_name(c.name, buffer, c.size);
        EXPECT_EQ(buffer[c.size], 'x');  // nothing written past size
        if (c.fits) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(std::string(buffer), c.name);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(buffer[0], '\0');
        }
    }
    char one = 'x';
    EXPECT_NE(jobqueue_device::publish_system_name("a", &one, 0), 0);
    EXPECT_EQ(one, 'x');
    EXPECT_NE(jobqueue_device::publish_system_name("a", nullptr, 10), 0);
}

TEST(DefaultDeviceLibrary, ForwardsWithTheBuildSettings)
{
    testbroker::Broker broker;
    CMPIContext *root = broker.newContext();
    broker.setPrincipal(root, "root");
    // Starts nonzero so that the uid 0 below must have been written by the call.
    CMPIUint32 user = 77;
    ASSERT_EQ(GetUserForAuthentication(broker.cmpi(), root, &user), 0);
    EXPECT_EQ(user, 0u);
    EXPECT_EQ(CPL_IsOperationSupported(user, CPL_OPERATION_CHANGE_JOBQUEUE_STATE),
              CPL_OPERATION_GRANTED);
    // Authenticates again because one authentication serves one query. The query for operation 1
    // is refused but uses this one up, so the query after it fails for the very operation that was
    // granted above.
    ASSERT_EQ(GetUserForAuthentication(broker.cmpi(), root, &user), 0);
    EXPECT_EQ(CPL_IsOperationSupported(user, 1), 0);
    // Without an authentication on this thread.
    EXPECT_EQ(CPL_IsOperationSupported(0, CPL_OPERATION_CHANGE_JOBQUEUE_STATE), 0);

    EXPECT_EQ(CPL_ChangeJobQueueState(nullptr, 2), CPL_STATE_CHANGE_FAILED);
    // The two answers below are expected only in a build whose handler setting is empty.
    if (std::string(JOBQUEUE_STATE_HANDLER).empty()) {
        EXPECT_EQ(CPL_ChangeJobQueueState("queue", 9), 0);
        EXPECT_EQ(CPL_ChangeJobQueueState("queue", 4), CPL_STATE_CHANGE_NOT_SUPPORTED);
    }

    char name[300];
    ASSERT_EQ(CPL_GetSPSystemName(name, sizeof name), 0);
    EXPECT_EQ(name, node_name());

    // A writable array, since a string literal must not be modified through the char pointer these
    // functions take.
    char text[] = " \"x\" \t";
    EXPECT_STREQ(ExtractValue(RexSkipWhiteSpaces(text)), "x");
    char **elements = nullptr;
    CMPIUint16 count = 0;
    ASSERT_EQ(GetArrayCount("{4, 5}", &elements, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(elements[1], "5");
    // The caller owns every element as well as the array, so the elements are freed before the
    // array that holds their pointers.
    std::free(elements[0]);
    std::free(elements[1]);
    std::free(elements);

    CMPIData data{};
    data.type = CMPI_sint32;
    // Below the range of an unsigned 16-bit value, 0 to 65535; a plain cast would turn it into
    // 65533, so the conversion has to refuse it.
    data.value.sint32 = -3;
    CMPIUint16 value = 0;
    EXPECT_NE(GetUINT16Value(data, &value), 0);
}

}  // namespace
