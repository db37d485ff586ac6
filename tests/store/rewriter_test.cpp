/*
 * Checks that rewriting the configuration replaces its job queue sections with the entries of a
 * list and carries the other lines over unchanged. The usual path is to write a file, read it into
 * the list, change the list or the file's surroundings, rewrite, and compare the bytes or a second
 * reading. Failure cases run the rewrite in a child process, and expect a result of 1 with the old
 * file intact and nothing left beside it. The last tests cover the lock, which is separate from
 * the rewrite and lives in a file of its own next to the configuration.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "cmpiKelmar_JobQueue.h"
#include "fake_device.h"
#include "store_test_util.h"
#include "test_support.h"

using store_test::read_entries;
using test_support::list_directory;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The twelve lines of one section as the rewriter writes them.
std::string section(const std::string &name, int enabled = 0, int requested = 0,
                    const std::string &extra = "")
{
    // Values follow a fixed order with a tab before each key and blanks and tabs around the equals
    // sign, so comparisons with this text are exact to the byte. Optional lines such as
    // OperationalStatus go in through extra, after QueueStatus.
    return "[CIM_JobQueue]\n"
           "\tSystemCreationClassName \t= \tS\n"
           "\tCreationClassName \t= \tC\n"
           "\tSystemName \t= \tfake-system\n"
           "\tName \t= \t" + name + "\n"
           "\tElementName \t= \t\n"
           "\tQueueStatusInfo \t= \t\n"
           "\tEnabledState \t= \t" + std::to_string(enabled) + "\n"
           "\tRequestedState \t= \t" + std::to_string(requested) + "\n"
           "\tHealthState \t= \t0\n"
           "\tMaxJobsOnQueue \t= \t0\n"
           "\tQueueStatus \t= \t0\n" + extra;
}

class Rewriter : public ::testing::Test {
protected:
    void SetUp() override { reset_fake_device(); }
    void TearDown() override { free_JobQueue_list(list); }

    // Reads the file into the list the rewrite is given.
    void load(const std::string &content)
    {
        write_file(path, content);
        // Freed first so that a test may load more than once; the pointer is then cleared because
        // the reader is handed the list's address and would otherwise start from released nodes.
        free_JobQueue_list(list);
        list = nullptr;
        ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
    }
    int rewrite() { return write_job_queue_file(path.c_str(), list); }
    std::vector<std::string> leftovers() const
    {
        // Whatever is not the configuration itself counts, including a lock file, so an empty
        // answer also shows that a rewrite on its own creates none.
        std::vector<std::string> names = list_directory(dir.path());
        names.erase(std::remove(names.begin(), names.end(), "JobQueue.ini"), names.end());
        return names;
    }

    // Must stay declared before path, whose initializer calls it: members are initialized in
    // declaration order.
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    JobQueueNode *list = nullptr;
};

TEST_F(Rewriter, KeepsOtherSectionsInTheirOrderAfterTheJobQueues)
{
    load("[Before]\na=1\n[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\n"
         "[Between]\nb=2\n[CIM_JobQueue]\nName=r\nSystemCreationClassName=S\nCreationClassName=C\n"
         "# dropped with its section\n[After]\nc=3\n");
    // Only the first queue is changed, in memory. The expected text therefore has 2 for q and 0
    // for r, and the comment inside r's section is gone because sections are written from the
    // entries, not from their old lines.
    list->entry->EnabledState = 2;
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_file(path), section("q", 2) + section("r") +
                                   "[Before]\na=1\n[Between]\nb=2\n[After]\nc=3\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Rewriter, PreambleStaysOnTop)
{
    load("# device queues\nstray=1\n\n[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\n"
         "CreationClassName=C\n[Other]\nx=1\n");
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_file(path), "# device queues\nstray=1\n\n" + section("q") + "[Other]\nx=1\n");
    // The stray assignment must not become the queue's after a rewrite.
    EXPECT_EQ(read_entries(path), store_test::describe(list));
}

TEST_F(Rewriter, PreambleWithoutLineEndDoesNotJoinTheFirstHeader)
{
    load("# only a comment");
    JobQueueNode *added = nullptr;
    ASSERT_EQ(AppendJobQueue_list(&list, &added), 0);
    snprintf(added->entry->Name, sizeof added->entry->Name, "%s", "new");
    ASSERT_EQ(rewrite(), 0);
    // The comment has 16 characters and no line end, so the rewrite has to add one: 17 bytes with
    // it, plus 15 for the header line, make the 32 compared.
    EXPECT_EQ(read_file(path).substr(0, 32), "# only a comment\n[CIM_JobQueue]\n");
    EXPECT_EQ(read_entries(path).size(), 1u);
}

TEST_F(Rewriter, EmptyListRemovesTheJobQueueSections)
{
    // The second header is in lower case and must be removed as well, since section names match
    // without regard to case.
    load("[A]\na=1\n[CIM_JobQueue]\nName=q\n[cim_jobqueue]\nName=r\n[B]\nb=2\n");
    free_JobQueue_list(list);
    list = nullptr;
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_file(path), "[A]\na=1\n[B]\nb=2\n");
}

// Headers count as the reader counts them, so a rewrite neither duplicates a
// queue it read nor drops a section it skipped.
TEST_F(Rewriter, IndentedHeadersAreHeadersAsForTheReader)
{
    // Covers three header forms: an indented job queue header, an indented foreign one, which
    // keeps its two blanks in the output, and one without its closing bracket, which still opens a
    // job queue section.
    load("[Other]\nx=1\n   [CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\n"
         "  [Kept]\nk=1\n[CIM_JobQueue\nName=r\nSystemCreationClassName=S\nCreationClassName=C\n");
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_file(path), section("q") + section("r") + "[Other]\nx=1\n  [Kept]\nk=1\n");
}

TEST_F(Rewriter, ReadBackGivesTheSameEntries)
{
    // The values are ones a careless writer would alter: padding inside quotes, nested quotes, a
    // negative number, and numbers beyond 16 bits. The test fixes no reading for them; it only
    // demands that the second reading agrees with the first.
    load("[CIM_JobQueue]\nName=\"  padded  \"\nSystemCreationClassName=S\nCreationClassName=C\n"
         "ElementName=\"\"quoted\"\"\nQueueStatusInfo=a \"b\" c\nEnabledState=-5\nRequestedState=70000\n"
         "HealthState=5\nMaxJobsOnQueue=2147483647\nQueueStatus=3\nOperationalStatus={2, -1, 65536}\n"
         "[CIM_JobQueue]\nName=plain\nElementName=\"  spaced \"\n");
    std::vector<std::string> before = store_test::describe(list);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_entries(path), before);
    EXPECT_NE(read_file(path).find("\tOperationalStatus \t= \t2,-1,65536\n"), std::string::npos)
        << "written after QueueStatus in the list syntax";
}

TEST_F(Rewriter, KeepsLinesByteForByte)
{
    // Carriage returns, trailing blanks, extra equals signs and a line of 3000 characters must all
    // survive, so lines may be neither trimmed nor split at a buffer's end.
    std::string other = "[Other]\r\nweird \t = value with = signs  \r\n" + std::string(3000, 'x') + "\n";
    load("[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\n" + other);
    ASSERT_EQ(rewrite(), 0);
    EXPECT_EQ(read_file(path), section("q") + other);
}

TEST_F(Rewriter, KeepsThePermissionBits)
{
    load("[CIM_JobQueue]\nName=q\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(rewrite(), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permission, set-id
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(Rewriter, MissingConfigurationFailsAndCreatesNothing)
{
    load("[CIM_JobQueue]\nName=q\n");
    // The list is still filled at this point, so the failure comes from the missing file alone.
    // The rewrite needs the old file for the lines it keeps and must not make a new one from the
    // list.
    unlink(path.c_str());
    EXPECT_EQ(rewrite(), 1);
    EXPECT_TRUE(list_directory(dir.path()).empty());
}

TEST_F(Rewriter, KeptLinesCopy)
{
    write_file(path, "# c\n[CIM_JobQueue]\nName=q\n[Other]\nx=1\n");
    TempDir out;
    FILE *file = fopen(out.file("kept").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(copy_kept_lines(path.c_str(), file), 0);
    // Closed before the comparison, because the copied lines may still sit in the stream's buffer.
    fclose(file);
    EXPECT_EQ(read_file(out.file("kept")), "# c\n[Other]\nx=1\n");
    EXPECT_EQ(copy_kept_lines(dir.file("absent").c_str(), stdout), 1);
}

// Runs the rewrite in a child process so a test can give it limits or an
// identity of its own; answers the rewrite's result.
template <typename Prepare>
int rewrite_in_child(const std::string &path, JobQueueNode *list, Prepare prepare)
{
    // Pending output is flushed before the fork, or the child would inherit it and could print it
    // a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prepare();
        // Leaves without running the exit handlers inherited from the test process. The result
        // travels as the exit status, next to 99 for a preparation that failed.
        _exit(write_job_queue_file(path.c_str(), list));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which matches neither success (0) nor an orderly
    // failure (1).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Rewriter, UnwritableDirectoryLeavesTheFileUntouched)
{
    load("[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\n[Other]\nx=1\n");
    list->entry->EnabledState = 3;
    std::string original = read_file(path);
    // Without write permission on the directory no file can be created or renamed in it, although
    // the configuration itself could still be opened.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // The group is changed first: once setuid has given up root, setgid would be refused.
    int result = rewrite_in_child(path, list, [] {
        // Root writes anywhere: take the identity of an unprivileged account.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    });
    // Restored before the checks, so that the temporary directory can be emptied whatever they
    // find.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(path), original);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Rewriter, WriteFailingPartWayLeavesTheFileUntouched)
{
    std::string content;
    // The element names alone come to 200 * 50 = 10000 bytes, so the rewritten file is sure to
    // cross the 8192-byte limit after part of it has been written.
    for (int i = 0; i < 200; ++i)
        content += "[CIM_JobQueue]\nName=queue" + std::to_string(i) + "\nElementName=" +
                   std::string(50, 'e') + "\n";
    content += "[Other]\nx=1\n";
    load(content);
    std::string original = read_file(path);
    int result = rewrite_in_child(path, list, [] {
        // Writes past 8 KiB fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, which an unprivileged process cannot undo; that is
        // why it happens in the child.
        struct rlimit limit = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(path), original);
    EXPECT_TRUE(leftovers().empty());
}

TEST(ConfigLock, ExcludesASecondHolderUntilReleased)
{
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    // Held by pointer so that the test can release the lock midway with reset().
    auto first = std::make_unique<JobQueueConfigLock>(path.c_str());
    ASSERT_TRUE(first->locked());
    EXPECT_TRUE(test_support::file_exists(path + ".lock"));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A non-blocking attempt from another process must see the lock held.
        int fd = open((path + ".lock").c_str(), O_RDWR);
        // The child opens the file anew because flock treats a separate open as a separate holder,
        // whereas an inherited descriptor would share the parent's lock. Exit status 0 means the
        // attempt was refused.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.reset();
    JobQueueConfigLock second(path.c_str());
    EXPECT_TRUE(second.locked());
}

TEST(ConfigLock, FailsWhereNoLockFileCanBeMade)
{
    TempDir dir;
    // The lock file belongs beside the configuration, and that directory does not exist. The
    // failure is reported through locked(), so callers have to ask before relying on the lock.
    JobQueueConfigLock lock(dir.file("missing/JobQueue.ini").c_str());
    EXPECT_FALSE(lock.locked());
}

}  // namespace
