/*
 * Exercises the linked list of job queue records against a fake device: appending, the system name
 * copied into each new record, and release. The tests work on one list owned by the fixture, which
 * starts as null and is freed in TearDown, so a test only releases what it takes outside the list.
 * Device settings are global state, and the fixture resets them before and after each test so that
 * a changed system name or failure flag cannot reach the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "JobQueue.h"
#include "fake_device.h"

namespace {

class RecordList : public ::testing::Test {
protected:
    void SetUp() override { reset_fake_device(); }
    void TearDown() override
    {
        free_JobQueue_list(list);
        reset_fake_device();
    }
    JobQueueNode *list = nullptr;
};

TEST_F(RecordList, AppendBuildsTheListInOrder)
{
    JobQueueNode *added = nullptr;
    ASSERT_EQ(AppendJobQueue_list(&list, &added), 0);
    EXPECT_EQ(added, list) << "the first node becomes the whole list";
    // The first slot holds the node already appended; the loop fills the other three, and the walk
    // below must then meet the same four pointers in the same order.
    JobQueueNode *nodes[4] = {added};
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(AppendJobQueue_list(&list, &nodes[i]), 0);
        EXPECT_EQ(nodes[i]->next, nullptr);
    }
    JobQueueNode *node = list;
    for (JobQueueNode *expected : nodes) {
        ASSERT_EQ(node, expected);
        ASSERT_NE(node->entry, nullptr);
        EXPECT_STREQ(node->entry->SystemName, "fake-system");
        EXPECT_STREQ(node->entry->Name, "");
        EXPECT_EQ(node->entry->EnabledState, 0);
        EXPECT_EQ(node->entry->OperationalStatus, nullptr);
        node = node->next;
    }
    EXPECT_EQ(node, nullptr);
}

TEST_F(RecordList, SystemNameIsAskedForWithTheFieldsCapacity)
{
    // The field keeps at most 127 characters: a name of 127 passes whole, while one of 200 is cut
    // to its first 127 instead of being rejected. The list keeps growing across the cases, so each
    // check uses the node just added.
    const struct {
        size_t length, published;
    } cases[] = {{64, 64}, {127, 127}, {200, 127}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        fake_device().systemName = std::string(c.length, 's');
        JobQueueNode *added = nullptr;
        ASSERT_EQ(AppendJobQueue_list(&list, &added), 0);
        EXPECT_EQ(std::string(added->entry->SystemName), std::string(c.published, 's'));
    }
}

TEST_F(RecordList, FailingSystemNameStillAppends)
{
    fake_device().systemNameFails = true;
    JobQueueNode *added = nullptr;
    ASSERT_EQ(AppendJobQueue_list(&list, &added), 0);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->entry->SystemName, "");
}

TEST_F(RecordList, ReleasingNothingIsFine)
{
    EXPECT_EQ(free_JobQueue_list(nullptr), nullptr);
    EXPECT_EQ(free_JobQueue_data(nullptr), nullptr);
}

TEST_F(RecordList, ReleasedEntryReleasesItsOperationalStatus)
{
    // LeakSanitizer reports the array if releasing the entry forgets it.
    JobQueueNode *added = nullptr;
    ASSERT_EQ(AppendJobQueue_list(&list, &added), 0);
    ASSERT_EQ(FillJobQueueValues(added, "OperationalStatus", "2,3,4"), 0);
    ASSERT_EQ(added->entry->OperationalStatusCount, 3);
    // The second fill replaces the array, so the count drops from 3 to 1. It also shows that the
    // property name matches in lower case and that braces around the list are accepted.
    ASSERT_EQ(FillJobQueueValues(added, "operationalstatus", "{7}"), 0);
    ASSERT_EQ(added->entry->OperationalStatusCount, 1);
    EXPECT_EQ(added->entry->OperationalStatus[0], 7);
    // The copy is freed here while the original stays in the list until TearDown, so the two must
    // not share the status array, or it would be freed twice.
    JobQueueEntry *copy = copy_JobQueue_data(added->entry);
    EXPECT_EQ(free_JobQueue_data(copy), nullptr);
}

}  // namespace
