// Faults the fuzz targets found in the rewriter, as plain cases.
#include <gtest/gtest.h>

#include "JobQueue.h"
#include "config_editor.h"
#include "config_lock.h"
#include "path_rule.h"
#include "fake_device.h"
#include "test_support.h"

namespace {

// A NUL byte before the first header used to cut the preamble there: the
// rest of it was lost and the first job queue header ran into the cut line.
TEST(RewriterRegression, NulByteInThePreambleKeepsItWholeAndTheQueues)
{
    reset_fake_device();
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    const std::string preamble("# one\0 two\n# three\n", 19);
    const std::string queues = "[CIM_JobQueue]\nName=a\n[CIM_JobQueue]\nName=b\n";
    const std::string other = "[Other]\nkeep=me\n";
    test_support::write_file(path, preamble + queues + other);

    const char *const keys[JQ_KEY_COUNT] = {"a", "", "", fake_device().systemName.c_str()};
    const JobQueueSetting state[] = {{"RequestedState", "3"}};
    ASSERT_EQ(edit_job_queue_file(path.c_str(), keys, state, 1), JobQueueEdit::Done);
    EXPECT_EQ(test_support::read_file(path),
              preamble +
                  "[CIM_JobQueue]\nName=a\n\tRequestedState \t= \t3\n[CIM_JobQueue]\nName=b\n" +
                  other);
}

}  // namespace
