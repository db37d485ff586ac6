// Faults the fuzz targets found in the rewriter, as plain cases.
#include <gtest/gtest.h>

#include "JobQueue.h"
#include "cmpiKelmar_JobQueue.h"
#include "test_support.h"

namespace {

// A NUL byte before the first header used to cut the preamble there: the
// rest of it was lost and the first job queue header ran into the cut line.
TEST(RewriterRegression, NulByteInThePreambleKeepsItWholeAndTheQueues)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    const std::string preamble("# one\0 two\n# three\n", 19);
    const std::string other = "[Other]\nkeep=me\n";
    test_support::write_file(path, preamble + "[CIM_JobQueue]\nName=a\n[CIM_JobQueue]\nName=b\n" + other);

    JobQueueNode *list = nullptr;
    ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
    ASSERT_EQ(write_job_queue_file(path.c_str(), list), 0);
    free_JobQueue_list(list);

    std::string written = test_support::read_file(path);
    EXPECT_EQ(written.substr(0, preamble.size()), preamble);
    EXPECT_EQ(written.substr(preamble.size(), 15), "[CIM_JobQueue]\n");
    EXPECT_EQ(written.substr(written.size() - other.size()), other);
    ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
    std::vector<std::string> names;
    for (JobQueueNode *n = list; n; n = n->next) names.push_back(n->entry->Name);
    free_JobQueue_list(list);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
