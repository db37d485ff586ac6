// The fake device layer: its settings reach the C entry points, and the
// provider's calls are recorded.
#include <gtest/gtest.h>

#include <string>

#include "fake_device.h"
#include "host_support.h"
#include "test_broker.h"

namespace {

// Sets answers on the object from fake_device(), calls the C entry points, and reads the recorded
// arguments and counts back from the same object. That state is shared between tests, so the
// fixture resets it before and after each one. The key check is tried both with a forced failure
// and without one.
class FakeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { reset_fake_device(); }
    void TearDown() override { reset_fake_device(); }
};

TEST_F(FakeDeviceTest, AnswersAsSetAndRecordsCalls)
{
    // This reference is still read after the reset further down, so a reset has to restore the
    // object in place.
    FakeDevice &device = fake_device();
    device.permissionAnswer = 0;
    device.stateChangeAnswer = CPL_STATE_CHANGE_NOT_SUPPORTED;
    device.user = 4242;

    EXPECT_EQ(CPL_IsOperationSupported(77, CPL_OPERATION_CHANGE_JOBQUEUE_STATE), 0);
    EXPECT_EQ(CPL_ChangeJobQueueState("printer queue", 9), CPL_STATE_CHANGE_NOT_SUPPORTED);
    CMPIUint32 user = 0;
    EXPECT_EQ(GetUserForAuthentication(nullptr, nullptr, &user), 0);
    EXPECT_EQ(user, 4242u);

    EXPECT_EQ(device.permissionCalls, 1);
    EXPECT_EQ(device.lastPermissionUser, 77u);
    EXPECT_EQ(device.lastOperation, CPL_OPERATION_CHANGE_JOBQUEUE_STATE);
    EXPECT_EQ(device.stateChangeCalls, 1);
    EXPECT_EQ(device.lastStateChangeName, "printer queue");
    EXPECT_EQ(device.lastStateChangeState, 9);

    int hookCalls = 0;
    // The hook captures a local by reference, so it must not run once this test has returned.
    device.onStateChange = [&hookCalls] { ++hookCalls; };
    CPL_ChangeJobQueueState("q", 2);
    EXPECT_EQ(hookCalls, 1);
    // Neither path exists, so success can only come from this setting; after the reset the same
    // call has to fail.
    device.renameAnswer = 0;
    EXPECT_EQ(rename_local("/nonexistent/a", "/nonexistent/b"), 0);

    // With a nonzero answer the output keeps its 5, although device.user still holds 4242.
    device.userAnswer = 1;
    user = 5;
    EXPECT_EQ(GetUserForAuthentication(nullptr, nullptr, &user), 1);
    EXPECT_EQ(user, 5u);

    reset_fake_device();
    EXPECT_EQ(device.permissionCalls, 0);
    EXPECT_EQ(device.stateChangeCalls, 0);
    EXPECT_EQ(CPL_IsOperationSupported(1, 1), CPL_OPERATION_GRANTED);
    EXPECT_NE(rename_local("/nonexistent/a", "/nonexistent/b"), 0);
}

TEST_F(FakeDeviceTest, SystemName)
{
    FakeDevice &device = fake_device();
    char buffer[32];
    ASSERT_EQ(CPL_GetSPSystemName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "fake-system");

    device.systemName = "a-name-longer-than-the-buffer";
    char small[8] = "xxxxxxx";
    // Size 4 leaves room for "a-n" and the terminator, at indexes 0 to 3, so index 4 must keep its
    // 'x'. The cut name still counts as success here, unlike in get_system_name.
    EXPECT_EQ(CPL_GetSPSystemName(small, 4), 0);
    EXPECT_STREQ(small, "a-n");
    EXPECT_EQ(small[4], 'x');

    device.systemName = "other";
    device.systemNameFails = true;
    EXPECT_NE(CPL_GetSPSystemName(buffer, sizeof buffer), 0);
}

TEST_F(FakeDeviceTest, KeyCheckFailureOrTheReferenceCheck)
{
    testbroker::Broker broker;
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    broker.addKey(path, "Name", "q");
    const char *const keys[] = {"Name"};
    CMPIString *values[1] = {};

    CMPIStatus status{CMPI_RC_OK, nullptr};
    EXPECT_EQ(CheckForValidObjectPath(broker.cmpi(), path, keys, values, 1, &status), 0);
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    ASSERT_NE(values[0], nullptr);

    // Path and keys are those that just passed, so the refusal and its message come from these two
    // settings alone.
    fake_device().keyCheckFailure = CMPI_RC_ERR_NOT_FOUND;
    fake_device().keyCheckMessage = "no such queue";
    EXPECT_NE(CheckForValidObjectPath(broker.cmpi(), path, keys, values, 1, &status), 0);
    EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(testbroker::statusMessage(status), "no such queue");
}

}  // namespace
