// What the new file keeps of the original besides its bytes: its POSIX ACL
// and its other extended attributes, so that a change grants no one more
// (and no one less) than the file did; and a change that cannot keep an
// attribute that narrows access is refused before anything is replaced.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "attribute_faults.h"
#include "config_editor.h"
#include "fake_device.h"
#include "store_test_util.h"
#include "test_support.h"

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const char *const kQueue[JQ_KEY_COUNT] = {"b", "S", "C", "fake-system"};
const std::string kFile =
    "[CIM_JobQueue]\nName=b\nSystemCreationClassName=S\n"
    "CreationClassName=C\nEnabledState=2\n";
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr uid_t kNamedUser = 65534;

// Group r--, a named user rw-: the mask (rw-) shows as the mode's group bits.
const std::string kAcl = test_support::group_reads_named_user_writes(kNamedUser);

// The value of attribute `name` of the file at `path`; "<none>" without one.
std::string attribute(const std::string &path, const char *name)
{
    char value[4096];
    ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return "<none>";
    return std::string(value, static_cast<size_t>(size));
}

bool set_attribute(const std::string &path, const char *name, const std::string &value)
{
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

class Attributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_fake_device();
        // Where other accounts can reach the file, so root can try their access.
        std::string base = test_support::reachable_temp_base();
        reachable = !base.empty();
        place = reachable ? std::make_unique<TempDir>(base) : std::make_unique<TempDir>();
        ASSERT_EQ(chmod(place->path().c_str(), 0755), 0);
        path = place->file("JobQueue.ini");
        write_file(path, kFile);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
    void TearDown() override { chmod(place->path().c_str(), 0700); }

    // Skips when the file system takes no ACL on this file.
    bool give_acl(const std::string &value)
    {
        if (set_attribute(path, kAccessAcl, value)) return true;
        EXPECT_TRUE(errno == EOPNOTSUPP) << strerror(errno);
        return false;
    }
    JobQueueEdit change(JobQueueEditFailure *failure = nullptr)
    {
        const JobQueueSetting settings[] = {{"EnabledState", "3"}, {"RequestedState", "3"}};
        return edit_job_queue_file(path.c_str(), kQueue, settings, 2, nullptr, failure);
    }

    std::unique_ptr<TempDir> place;
    bool reachable = false;  // other accounts can reach the file
    std::string path;
};

// Whether an account may open the file for reading and writing as a child
// process sees it: 'r', 'w', both or neither.
std::string access_of(const std::string &path, uid_t uid, gid_t gid)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string granted;
        if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) {
            int r = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            granted = std::string(r >= 0 ? "r" : "") + (w >= 0 ? "w" : "");
        } else {
            granted = "no identity change";
        }
        ssize_t ignored = write(pipeFds[1], granted.data(), granted.size());
        (void)ignored;
        _exit(0);
    }
    close(pipeFds[1]);
    std::string granted;
    char buffer[64];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) granted.append(buffer, n);
    close(pipeFds[0]);
    int status;
    waitpid(pid, &status, 0);
    return granted;
}

// Today's fault: the ACL came back as mode bits from its mask, so the named
// user lost access and the owning group gained write.
TEST_F(Attributes, TheACLAndEveryOtherAttributeAreKept)
{
    if (!give_acl(kAcl)) GTEST_SKIP() << "the test file system takes no POSIX ACL";
    struct Kept {
        const char *name;
        std::string value;
        bool needsRoot;
    };
    std::vector<Kept> kept = {{"user.jobqueue.origin", "persistent copy", false},
                              {"security.jobqueue-test", "label", true},
                              {"trusted.jobqueue-test", "only root sees it", true}};
    for (auto k = kept.begin(); k != kept.end();) {
        if (k->needsRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << k->name << "\n";
            k = kept.erase(k);
        } else if (!set_attribute(path, k->name, k->value)) {
            ASSERT_EQ(errno, EOPNOTSUPP) << k->name << ": " << strerror(errno);
            std::cout << "skipped, the file system takes no " << k->name << "\n";
            k = kept.erase(k);
        } else {
            ++k;
        }
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ASSERT_EQ(change(), JobQueueEdit::Done);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(store_test::read_states(path), std::vector<std::string>{"b=3/3"});
    EXPECT_EQ(attribute(path, kAccessAcl), kAcl);
    EXPECT_EQ(after.st_mode, before.st_mode);
    for (const Kept &k : kept) EXPECT_EQ(attribute(path, k.name), k.value) << k.name;

    // What the kernel grants, as the accounts themselves see it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to try the access of other accounts";
    if (!reachable) GTEST_SKIP() << "no directory other accounts can reach";
    EXPECT_EQ(access_of(path, kNamedUser, kNamedUser), "rw") << "the named user";
    EXPECT_EQ(access_of(path, kNamedUser - 1, before.st_gid), "r") << "the owning group";
    EXPECT_EQ(access_of(path, kNamedUser - 1, kNamedUser - 1), "") << "others";
}

// The directory's default ACL is for files made there, not for a file that
// replaces one without an ACL: the new file gets none.
TEST_F(Attributes, ADefaultACLOfTheDirectoryIsNotInherited)
{
    const std::string defaults =
        test_support::posix_acl_value({{test_support::kAclUserObj, 7, ~0u},
                                       {test_support::kAclUser, 6, kNamedUser},
                                       {test_support::kAclGroupObj, 5, ~0u},
                                       {test_support::kAclMask, 7, ~0u},
                                       {test_support::kAclOther, 0, ~0u}});
    if (!set_attribute(place->path(), kDefaultAcl, defaults))
        GTEST_SKIP() << "the test file system takes no default ACL: " << strerror(errno);
    ASSERT_EQ(change(), JobQueueEdit::Done);
    EXPECT_EQ(attribute(path, kAccessAcl), "<none>");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// In a child, whose filter dies with it: 0 refused as expected, 1 done
// anyway, 2 refused without naming the attribute, 77 no filter.
TEST_F(Attributes, AnACLThatCannotBeKeptRefusesTheChange)
{
    if (!give_acl(kAcl)) GTEST_SKIP() << "the test file system takes no POSIX ACL";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!test_support::fail_every_fsetxattr(place->path())) _exit(77);
        JobQueueEditFailure failure;
        if (change(&failure) != JobQueueEdit::Failed) _exit(1);
        _exit(failure.attribute == kAccessAcl && failure.error == EPERM ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here to fail fsetxattr";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), kFile);
    EXPECT_EQ(attribute(path, kAccessAcl), kAcl);
    EXPECT_EQ(test_support::list_directory(place->path()),
              std::vector<std::string>{"JobQueue.ini"});
}

// An attribute that grants or denies nothing is kept where the broker may
// set it, and does not block a change where it may not.
TEST_F(Attributes, AnAttributeThatDecidesNoAccessIsKeptAsFarAsPossible)
{
    if (!set_attribute(path, "user.jobqueue.origin", "persistent copy"))
        GTEST_SKIP() << "the test file system takes no user attributes: " << strerror(errno);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!test_support::fail_every_fsetxattr(place->path())) _exit(77);
        _exit(change() == JobQueueEdit::Done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here to fail fsetxattr";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(store_test::read_states(path), std::vector<std::string>{"b=3/3"});
}

}  // namespace
