// The path rule on given facts, so that every account and mode can be
// judged without root, and the walk that gathers the facts on real paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "path_rule.h"
#include "test_support.h"

using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr uid_t kBroker = 1000;  // the account the rule runs as in the table
// Neither root nor the broker, so it stands for an account the rule has no reason to trust.
constexpr uid_t kOther = 2000;

// All other fields stay zero, so a verdict can rest only on type, mode, owner and link count.
// Directories are given 2 links, the usual count for one without subdirectories.
struct stat entry(mode_t type, mode_t mode, uid_t owner, nlink_t links = 1)
{
    struct stat info {};
    info.st_mode = type | mode;
    info.st_uid = owner;
    info.st_nlink = links;
    return info;
}

// A root-owned 0644 file in a root-owned 0755 directory, reached without links.
JobQueuePathFacts plain_facts()
{
    JobQueuePathFacts facts;
    facts.target = "/etc/cim/JobQueue.ini";
    facts.file = entry(S_IFREG, 0644, 0);
    facts.directory = "/etc/cim";
    facts.directoryInfo = entry(S_IFDIR, 0755, 0, 2);
    return facts;
}

// The configuration reached through a link in /srv/shared.
void linked_from(JobQueuePathFacts &facts, mode_t directoryMode, uid_t directoryOwner,
                 uid_t linkOwner)
{
    // Appends to the chain and leaves target and directory alone, so a refusal in these cases
    // comes from the link or the directory holding it. The link's own mode is 0777, as Linux
    // reports for symbolic links, and tells nothing about who may change it.
    facts.links.push_back({"/srv/shared/JobQueue.ini", entry(S_IFLNK, 0777, linkOwner),
                           "/srv/shared", entry(S_IFDIR, directoryMode, directoryOwner, 2)});
}

struct RuleCase {
    // Also the source of the test's name, so two cases must still differ once punctuation and
    // spaces have become underscores.
    const char *what;
    // Applied to fresh plain facts, which are allowed as they stand, so each case states only its
    // difference.
    std::function<void(JobQueuePathFacts &)> change;
    const char *refusal;  // part of the reason; null: the change is allowed
};

// GoogleTest finds this by argument-dependent lookup and prints the description in place of the
// object's raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.what;
}

class PathRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PathRule, JudgesWhoCanChangeWhichFileIsReplaced)
{
    JobQueuePathFacts facts = plain_facts();
    GetParam().change(facts);
    // An empty string means the path is accepted; otherwise it holds the reason.
    std::string why = JobQueue_path_refusal(facts, kBroker);
    if (GetParam().refusal == nullptr) {
        EXPECT_EQ(why, "");
    } else {
        // An unexpected acceptance fails here as well, since an empty reason contains none of the
        // expected texts.
        EXPECT_NE(why.find(GetParam().refusal), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathRule,
    ::testing::Values(
        RuleCase{"root's file in root's directory", [](JobQueuePathFacts &) {}, nullptr},
        // The file's own mode and owner are its owner's choice; the new file keeps them.
        RuleCase{"a file its group may write",
                 [](JobQueuePathFacts &f) { f.file.st_mode = S_IFREG | 0664; }, nullptr},
        RuleCase{"another account's file anyone may write",
                 [](JobQueuePathFacts &f) { f.file = entry(S_IFREG, 0666, kOther); }, nullptr},
        RuleCase{"the broker's own directory",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_uid = kBroker; }, nullptr},
        RuleCase{"a sticky directory anyone may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_mode = S_IFDIR | 01777; }, nullptr},
        // Its group is the admin's choice: a member can swap entries there, but
        // every change goes through the directory's descriptor, exclusive
        // creation and rename, and a member's link is still refused below.
        RuleCase{"a directory its group may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_mode = S_IFDIR | 0775; }, nullptr},
        RuleCase{"the broker's directory its group may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo = entry(S_IFDIR, 0770, kBroker, 2); },
                 nullptr},
        RuleCase{"a directory others may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_mode = S_IFDIR | 0757; },
                 "the directory /etc/cim is writable by others without the sticky bit"},
        RuleCase{"a directory anyone may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_mode = S_IFDIR | 0777; },
                 "the directory /etc/cim is writable by others without the sticky bit"},
        RuleCase{"another account's directory only its group may write",
                 [](JobQueuePathFacts &f) { f.directoryInfo = entry(S_IFDIR, 0775, kOther, 2); },
                 "the directory /etc/cim belongs to another account (uid 2000)"},
        RuleCase{"another account's directory",
                 [](JobQueuePathFacts &f) { f.directoryInfo.st_uid = kOther; },
                 "the directory /etc/cim belongs to another account (uid 2000)"},
        RuleCase{"a second hard link", [](JobQueuePathFacts &f) { f.file.st_nlink = 2; },
                 "/etc/cim/JobQueue.ini has 2 hard links"},
        RuleCase{"root's link in a shared sticky directory",
                 [](JobQueuePathFacts &f) { linked_from(f, 01777, 0, 0); }, nullptr},
        RuleCase{"the broker's link in a shared sticky directory",
                 [](JobQueuePathFacts &f) { linked_from(f, 01777, 0, kBroker); }, nullptr},
        // Its owner cannot change a link's target, only rename or remove it.
        RuleCase{"another account's link where only root creates entries",
                 [](JobQueuePathFacts &f) { linked_from(f, 0755, 0, kOther); }, nullptr},
        RuleCase{"another account's link in a shared sticky directory",
                 [](JobQueuePathFacts &f) { linked_from(f, 01777, 0, kOther); },
                 "the symbolic link /srv/shared/JobQueue.ini belongs to another account (uid "
                 "2000) in a directory others can create entries in"},
        RuleCase{"another account's link where the group creates entries",
                 [](JobQueuePathFacts &f) { linked_from(f, 01770, 0, kOther); },
                 "the symbolic link /srv/shared/JobQueue.ini belongs to another account"},
        RuleCase{"root's link in a directory its group may write",
                 [](JobQueuePathFacts &f) { linked_from(f, 0775, 0, 0); }, nullptr},
        RuleCase{"another account's link in a directory its group may write",
                 [](JobQueuePathFacts &f) { linked_from(f, 0775, 0, kOther); },
                 "the symbolic link /srv/shared/JobQueue.ini belongs to another account"},
        RuleCase{"root's link in a directory others may write",
                 [](JobQueuePathFacts &f) { linked_from(f, 0777, 0, 0); },
                 "the directory /srv/shared (holding the symbolic link /srv/shared/JobQueue.ini) "
                 "is writable by others without the sticky bit"},
        RuleCase{"root's link in another account's directory",
                 [](JobQueuePathFacts &f) { linked_from(f, 0755, kOther, 0); },
                 "the directory /srv/shared (holding the symbolic link /srv/shared/JobQueue.ini) "
                 "belongs to another account (uid 2000)"},
        RuleCase{"a second link in the chain planted",
                 [](JobQueuePathFacts &f) {
                     linked_from(f, 0755, 0, 0);
                     f.links.push_back({"/tmp/JobQueue.ini", entry(S_IFLNK, 0777, kOther), "/tmp",
                                        entry(S_IFDIR, 01777, 0, 2)});
                 },
                 "the symbolic link /tmp/JobQueue.ini belongs to another account"}),
    [](const ::testing::TestParamInfo<RuleCase> &info) {
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += (isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
        return name;
    });

// The walk follows every link, relative or absolute, also in the middle of
// a path, and records each with its directory; the target is the file a
// change replaces.
TEST(PathWalk, FollowsEveryLinkToTheFileItself)
{
    TempDir dir;
    const std::string base = dir.path();
    test_support::make_directories(base + "/real/etc");
    write_file(base + "/real/etc/queues.ini", "[CIM_JobQueue]\n");
    ASSERT_EQ(symlink("real", (base + "/prefix").c_str()), 0);
    ASSERT_EQ(symlink("../real/etc/queues.ini", (base + "/real/etc2").c_str()), 0);
    ASSERT_EQ(symlink((base + "/prefix/etc2").c_str(), (base + "/JobQueue.ini").c_str()), 0);
    ASSERT_EQ(symlink("loop", (base + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("missing", (base + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("real/etc/queues.ini/", (base + "/slash").c_str()), 0);

    struct Walk {
        std::string path;
        int error;
        std::vector<std::string> links;
    };
    const std::vector<Walk> walks = {
        {base + "/real/etc/queues.ini", 0, {}},
        {base + "//real/./etc/../etc/queues.ini", 0, {}},
        {base + "/JobQueue.ini",
         0,
         {base + "/JobQueue.ini", base + "/prefix", base + "/real/etc2"}},
        {base + "/loop", ELOOP, {}},
        {base + "/dangling", ENOENT, {}},
        {base + "/real/etc/queues.ini/x", ENOTDIR, {}},
        {base + "/real/etc/..", EISDIR, {}},
        // A trailing slash names a directory, also at the end of a link.
        {base + "/real/etc/queues.ini/", ENOTDIR, {}},
        {base + "/slash", ENOTDIR, {}},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(w.path);
        JobQueuePathFacts facts;
        ASSERT_EQ(JobQueue_inspect_path(w.path.c_str(), &facts), w.error);
        if (w.error != 0) continue;
        EXPECT_EQ(facts.target, base + "/real/etc/queues.ini");
        EXPECT_EQ(facts.directory, base + "/real/etc");
        std::vector<std::string> links;
        for (const JobQueuePathLink &link : facts.links) links.push_back(link.path);
        EXPECT_EQ(links, w.links);
        struct stat info;
        ASSERT_EQ(stat((base + "/real/etc/queues.ini").c_str(), &info), 0);
        EXPECT_EQ(facts.file.st_ino, info.st_ino);
    }
    // A relative path is taken from the working directory.
    char *working = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(base.c_str()), 0);
    JobQueuePathFacts facts;
    EXPECT_EQ(JobQueue_inspect_path("JobQueue.ini", &facts), 0);
    EXPECT_EQ(facts.target, base + "/real/etc/queues.ini");
    ASSERT_EQ(chdir(working), 0);
    free(working);
}

// The policy decides which links a walk follows; what it stops at, it
// reports, and the walk ends in the directory that holds the last entry.
TEST(PathWalk, TheLinkPolicyDecidesWhichLinksAreFollowed)
{
    TempDir dir;
    const std::string base = dir.path();
    test_support::make_directories(base + "/real");
    write_file(base + "/real/file", "x");
    ASSERT_EQ(symlink("real", (base + "/own-dir").c_str()), 0);
    ASSERT_EQ(symlink("real/file", (base + "/own-file").c_str()), 0);
    ASSERT_EQ(symlink("real", (base + "/planted-dir").c_str()), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(lchown((base + "/planted-dir").c_str(), 65534, 65534), 0);
    }

    struct Walk {
        const char *path;
        JobQueueLinkPolicy policy;
        int error;
        const char *stopsAt;  // the last entry found: a link, the file, or missing
        bool needsRoot;
    };
    using P = JobQueueLinkPolicy;
    const std::vector<Walk> walks = {
        {"/own-file", P::FollowAll, 0, "real/file", false},
        {"/own-file", P::FollowAllButLast, 0, "own-file", false},
        {"/own-file", P::TrustedButLast, 0, "own-file", false},
        {"/own-dir/file", P::TrustedButLast, 0, "real/file", false},
        {"/own-dir/new", P::TrustedButLast, 0, "real/new", false},
        {"/planted-dir/file", P::FollowAll, 0, "real/file", true},
        {"/planted-dir/file", P::TrustedButLast, ELOOP, nullptr, true},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(std::string(w.path) + " policy " + std::to_string(static_cast<int>(w.policy)));
        if (w.needsRoot && !root) continue;
        JobQueuePathWalk walk;
        ASSERT_EQ(JobQueue_walk_path((base + w.path).c_str(), w.policy, &walk), w.error);
        if (w.error != 0) continue;
        const std::string stopsAt = base + "/" + w.stopsAt;
        EXPECT_EQ(walk.facts.target, stopsAt);
        EXPECT_EQ(walk.facts.directory, jobqueue_path::directory_of(stopsAt));
        struct stat entry;
        bool exists = lstat(stopsAt.c_str(), &entry) == 0;
        EXPECT_EQ(walk.exists, exists);
        if (!exists) continue;
        EXPECT_TRUE(jobqueue_path::same_inode(walk.facts.file, entry));
        struct stat at;
        ASSERT_EQ(fstatat(walk.at(), walk.entry.c_str(), &at, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_TRUE(jobqueue_path::same_inode(at, entry));
    }
    if (!root) std::cout << "skipped without root: another account's link on the way\n";
}

// Letter case is ASCII's: nothing else folds, whatever the locale.
TEST(NameCompare, IgnoresOnlyASCIILetterCase)
{
    struct Pair {
        const char *a, *b;
        bool equal;
    };
    // The pairs 0x20 apart, 0xC9/0xE9, '['/'{' and '@'/'`', would be equal to a fold that sets
    // that bit without checking for a letter first. "I" and "i" must match even where a Turkish
    // locale would pair them otherwise. The last pair is a proper prefix: the comparison has to
    // reach the end of both names.
    const Pair pairs[] = {
        {"CIM_JobQueue", "cim_jobqueue", true},
        {"RequestStateChange", "REQUESTSTATECHANGE", true},
        {"I", "i", true},
        {"", "", true},
        {"\xC4\xB0", "i", false},         // U+0130, the Turkish capital dotted I
        {"\xC4\xB1", "I", false},         // U+0131, the Turkish small dotless i
        {"\xC9", "\xE9", false},          // Latin-1 E acute, the two cases
        {"\xC4\xB0", "\xC4\xB1", false},  // differ in one bit, no letters
        {"[", "{", false},                // 0x20 apart, no letters
        {"@", "`", false},
        {"CIM_JobQueue", "CIM_JobQueu", false},
    };
    for (const Pair &p : pairs)
        EXPECT_EQ(JobQueue_equal_ignoring_case(p.a, p.b), p.equal) << p.a << " / " << p.b;
}

}  // namespace
