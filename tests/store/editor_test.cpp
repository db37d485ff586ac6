// The configuration editor and the configuration lock, on files of the tests'
// own: what a change writes, where it refuses to write, and how the lock
// holds writers apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "config_editor.h"
#include "config_lock.h"
#include "path_rule.h"
#include "rename_rule.h"
#include "fake_device.h"
#include "store_test_util.h"
#include "test_support.h"

using test_support::list_directory;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const char *const kQueueB[JQ_KEY_COUNT] = {"b", "S", "C", "fake-system"};

// Runs `body` in a child process and answers its exit status (-1 when a
// signal ended it), so a test can give it limits or an identity of its own.
int in_child(const std::function<int()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Editor : public ::testing::Test {
protected:
    void SetUp() override { reset_fake_device(); }

    JobQueueEdit set_state(const char *const keys[JQ_KEY_COUNT], const char *state,
                           const std::string &file = "")
    {
        const JobQueueSetting settings[] = {{"EnabledState", state}, {"RequestedState", state}};
        return edit_job_queue_file((file.empty() ? path : file).c_str(), keys, settings, 2);
    }
    // Everything in the directory but the configuration.
    std::vector<std::string> leftovers(const std::string &directory) const
    {
        std::vector<std::string> names = list_directory(directory);
        names.erase(std::remove(names.begin(), names.end(), "JobQueue.ini"), names.end());
        return names;
    }

    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
};

// What the reader cuts, clamps or ignores in the other queues, and whatever
// else the file holds, comes back byte for byte; only the target's two state
// values change, each line keeping its own layout and line end.
TEST_F(Editor, ChangesOnlyTheTargetsStateValues)
{
    const std::string longText(70, 'x');
    std::string operational;
    for (int i = 0; i < 2000; ++i) operational += (i ? "," : "") + std::to_string(i % 7);
    auto file = [&](const char *enabled, const char *requested) {
        return "# device queues, kept by the integrator\r\n"
               "[General]\nversion = 3\n"
               "[CIM_JobQueue]\n"
               "Name=a\nSystemCreationClassName=S\nCreationClassName=C\n"
               "ElementName=" +
               longText +
               "\n"
               "MaxJobsOnQueue = 0x40\n"
               "OperationalStatus = {" +
               operational +
               "}\n"
               "Colour = blue ; unknown key\n"
               "# a comment inside a queue\n"
               "[Between]\nEnabledState=9\n"
               "[CIM_JobQueue]\r\n"
               "Name = b\r\n"
               "  SystemCreationClassName\t=  S\r\n"
               "CreationClassName=C\r\n"
               "EnabledState =   " +
               std::string(enabled) +
               "   \r\n"
               "; remark\r\n"
               "Unknown=1\r\n"
               "RequestedState=\t" +
               requested +
               "\r\n"
               "QueueStatusInfo=\"" +
               longText +
               "\"\r\n"
               "\r\n"
               "[After]\nx=1";
    };
    write_file(path, file("2", "12"));
    ASSERT_EQ(set_state(kQueueB, "3"), JobQueueEdit::Done);
    EXPECT_EQ(read_file(path), file("3", "3"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

struct EditCase {
    const char *what;
    std::string before;
    std::string after;  // empty: the editor must answer NoQueue and leave the file
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.what;
}

class EditCases : public Editor, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditCases, WriteExactlyThis)
{
    const EditCase &c = GetParam();
    write_file(path, c.before);
    JobQueueEdit result = set_state(kQueueB, "5");
    if (c.after.empty()) {
        EXPECT_EQ(result, JobQueueEdit::NoQueue);
        EXPECT_EQ(read_file(path), c.before);
    } else {
        EXPECT_EQ(result, JobQueueEdit::Done);
        EXPECT_EQ(read_file(path), c.after);
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

const std::string kKeys = "Name=b\nSystemCreationClassName=S\nCreationClassName=C\n";

INSTANTIATE_TEST_SUITE_P(
    Table, EditCases,
    ::testing::Values(
        EditCase{"missing lines go after the last assignment",
                 "[CIM_JobQueue]\n" + kKeys + "# end\n\n[X]\n",
                 "[CIM_JobQueue]\n" + kKeys +
                     "\tEnabledState \t= \t5\n\tRequestedState \t= \t5\n# end\n\n[X]\n"},
        EditCase{"missing lines at a file end without line end",
                 "[CIM_JobQueue]\nName=b\r\nSystemCreationClassName=S\r\nCreationClassName=C",
                 "[CIM_JobQueue]\nName=b\r\nSystemCreationClassName=S\r\nCreationClassName=C\r\n"
                 "\tEnabledState \t= \t5\r\n\tRequestedState \t= \t5\r\n"},
        EditCase{"one line missing, the other kept in place",
                 "[CIM_JobQueue]\nRequestedState=1\n" + kKeys,
                 "[CIM_JobQueue]\nRequestedState=5\n" + kKeys + "\tEnabledState \t= \t5\n"},
        EditCase{"every state line of the section, whatever the key's case",
                 "[CIM_JobQueue]\nenabledstate=1\n" + kKeys +
                     "ENABLEDSTATE = 2\nRequestedState=\nRequestedState=7 # x\n",
                 "[CIM_JobQueue]\nenabledstate=5\n" + kKeys +
                     "ENABLEDSTATE = 5\nRequestedState=5\nRequestedState=5\n"},
        EditCase{"the first of duplicated queues only",
                 "[CIM_JobQueue]\n" + kKeys + "EnabledState=1\n[cim_jobqueue]\n" + kKeys +
                     "EnabledState=1\n",
                 "[CIM_JobQueue]\n" + kKeys +
                     "EnabledState=5\n\tRequestedState \t= \t5\n[cim_jobqueue]\n" + kKeys +
                     "EnabledState=1\n"},
        EditCase{
            "a queue that differs in one key is another queue",
            "[CIM_JobQueue]\nName=b\nSystemCreationClassName=s\nCreationClassName=C\nEnabledState=1\n",
            ""},
        EditCase{"the SystemName line is not a key: the device's name is",
                 "[CIM_JobQueue]\n" + kKeys + "SystemName=other\nEnabledState=1\n",
                 "[CIM_JobQueue]\n" + kKeys +
                     "SystemName=other\nEnabledState=5\n\tRequestedState \t= \t5\n"},
        EditCase{"state lines of a foreign section stay",
                 "[Other]\nEnabledState=1\n[CIM_JobQueue]\n" + kKeys,
                 "[Other]\nEnabledState=1\n[CIM_JobQueue]\n" + kKeys +
                     "\tEnabledState \t= \t5\n\tRequestedState \t= \t5\n"},
        EditCase{"no job queue at all", "[Other]\nName=b\n", ""},
        EditCase{"an empty file", "", ""}));

// The file at the path, what the editor must answer, and whether it may
// write: a refused file keeps every byte.
struct PathCase {
    const char *what;
    std::function<std::string(const TempDir &)> prepare;  // answers the path to edit
    JobQueueEdit expected;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.what;
}

class PathCases : public Editor, public ::testing::WithParamInterface<PathCase> {};

const std::string kQueueFile = "[CIM_JobQueue]\n" + kKeys + "EnabledState=2\n";

std::string queue_file_at(const TempDir &d, const char *name = "JobQueue.ini")
{
    write_file(d.file(name), kQueueFile);
    return d.file(name);
}

TEST_P(PathCases, AreAnsweredAndLeftAlone)
{
    const PathCase &c = GetParam();
    TempDir place;
    std::string target = c.prepare(place);
    struct stat before;
    bool regular = stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    std::string content = regular ? read_file(target) : "";
    EXPECT_EQ(set_state(kQueueB, "3", target), c.expected);
    if (regular && c.expected != JobQueueEdit::Done) {
        EXPECT_EQ(read_file(target), content);
    }
    chmod(place.path().c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathCases,
    ::testing::Values(PathCase{"missing", [](const TempDir &d) { return d.file("JobQueue.ini"); },
                               JobQueueEdit::Unreadable},
                      PathCase{"a FIFO, which must not stall the call",
                               [](const TempDir &d) {
                                   mkfifo(d.file("JobQueue.ini").c_str(), 0600);
                                   return d.file("JobQueue.ini");
                               },
                               JobQueueEdit::Unreadable},
                      PathCase{"a link to an endless device",
                               [](const TempDir &d) {
                                   symlink("/dev/zero", d.file("JobQueue.ini").c_str());
                                   return d.file("JobQueue.ini");
                               },
                               JobQueueEdit::Unreadable},
                      PathCase{"a directory",
                               [](const TempDir &d) {
                                   mkdir(d.file("JobQueue.ini").c_str(), 0700);
                                   return d.file("JobQueue.ini");
                               },
                               JobQueueEdit::Unreadable},
                      PathCase{"a second hard link would be split off",
                               [](const TempDir &d) {
                                   std::string p = queue_file_at(d);
                                   link(p.c_str(), d.file("backup").c_str());
                                   return p;
                               },
                               JobQueueEdit::Failed},
                      PathCase{"a file others may write: its owner's choice, kept",
                               [](const TempDir &d) {
                                   std::string p = queue_file_at(d);
                                   chmod(p.c_str(), 0666);
                                   return p;
                               },
                               JobQueueEdit::Done},
                      PathCase{"a file its group may write: its owner's choice, kept",
                               [](const TempDir &d) {
                                   std::string p = queue_file_at(d);
                                   chmod(p.c_str(), 0620);
                                   return p;
                               },
                               JobQueueEdit::Done},
                      // Everything the editor does there goes through exclusive
                      // creation and rename: a member cannot steer it at another file.
                      PathCase{"a directory its group may write: the device software's, accepted",
                               [](const TempDir &d) {
                                   chmod(d.path().c_str(), 0775);
                                   return queue_file_at(d);
                               },
                               JobQueueEdit::Done},
                      PathCase{"a directory others may write",
                               [](const TempDir &d) {
                                   chmod(d.path().c_str(), 0777);
                                   return queue_file_at(d);
                               },
                               JobQueueEdit::Failed},
                      PathCase{"a directory only others may write",
                               [](const TempDir &d) {
                                   chmod(d.path().c_str(), 0757);
                                   return queue_file_at(d);
                               },
                               JobQueueEdit::Failed},
                      PathCase{"a link in a directory others may write",
                               [](const TempDir &d) {
                                   std::string p = queue_file_at(d);
                                   test_support::make_directories(d.file("open"));
                                   chmod(d.file("open").c_str(), 0777);
                                   symlink(p.c_str(), d.file("open/JobQueue.ini").c_str());
                                   return d.file("open/JobQueue.ini");
                               },
                               JobQueueEdit::Failed}));

// A state change hands the editor where its lookup found the queue. Whatever
// that place says, the first section with the keys is the one edited: a
// place is only taken for the file the lookup read, and only when the
// section there is the queue.
TEST_F(Editor, APlaceFromTheLookupNeverEditsAnotherSection)
{
    const std::string before =
        "[CIM_JobQueue]\nName = a\nSystemCreationClassName = S\n"
        "CreationClassName = C\nEnabledState = 1\n"
        "[CIM_JobQueue]\nName = b\nSystemCreationClassName = S\n"
        "CreationClassName = C\nEnabledState = 1\n";
    const std::string firstB = before.substr(before.find("[CIM_JobQueue]\nName = b"));
    auto edited_b = [](const std::string &text) {
        size_t b = text.find("Name = b");
        return text.substr(0, b) +
               text.substr(b).replace(text.substr(b).find("EnabledState = 1\n"), 17,
                                      "EnabledState = 4\n\tRequestedState \t= \t4\n");
    };
    auto lookup = [&] {
        JobQueueEntry *entry = nullptr;
        JobQueuePlace place{};
        EXPECT_EQ(
            find_job_queue_in_file(path.c_str(), "b", "S", "C", "fake-system", &entry, &place), 0);
        EXPECT_NE(entry, nullptr);
        free_JobQueue_data(entry);
        return place;
    };
    auto edit = [&](const JobQueuePlace &place) {
        const JobQueueSetting settings[] = {{"EnabledState", "4"}, {"RequestedState", "4"}};
        return edit_job_queue_file(path.c_str(), kQueueB, settings, 2, &place);
    };

    write_file(path, before);
    JobQueuePlace found = lookup();
    ASSERT_TRUE(found.known);
    EXPECT_EQ(found.offset, before.size() - firstB.size());

    struct Case {
        const char *what;
        std::function<void(JobQueuePlace &)> change;
    };
    const Case cases[] = {
        {"the place the lookup found", [](JobQueuePlace &) {}},
        {"the other queue's header", [](JobQueuePlace &p) { p.offset = 0; }},
        {"the middle of a line", [](JobQueuePlace &p) { p.offset += 3; }},
        {"past the end", [](JobQueuePlace &p) { p.offset = 1u << 20; }},
        {"not found", [](JobQueuePlace &p) { p.known = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, before);
        JobQueuePlace place = lookup();
        c.change(place);
        ASSERT_EQ(edit(place), JobQueueEdit::Done);
        EXPECT_EQ(read_file(path), edited_b(before));
    }

    // Replaced after the lookup (as another writer does) by two copies of b:
    // the stale place now names the second, and the first is the one edited.
    write_file(path, before);
    JobQueuePlace stale = lookup();
    const std::string replaced = firstB + firstB;
    ASSERT_EQ(replaced.compare(stale.offset, firstB.size(), firstB), 0);
    std::string next = path + ".next";
    write_file(next, replaced);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    ASSERT_EQ(edit(stale), JobQueueEdit::Done);
    EXPECT_EQ(read_file(path), edited_b(replaced));
}

TEST_F(Editor, StickyDirectoryOthersMayWriteIsAccepted)
{
    TempDir place;
    ASSERT_EQ(chmod(place.path().c_str(), 01777), 0);
    std::string target = queue_file_at(place);
    EXPECT_EQ(set_state(kQueueB, "3", target), JobQueueEdit::Done);
    EXPECT_EQ(store_test::read_states(target), std::vector<std::string>{"b=3/3"});
    chmod(place.path().c_str(), 0700);
}

// Run as root, a link another account planted in a shared sticky directory
// must not be followed: it would have root rewrite whatever file it names,
// and sweep that file's directory for leftovers.
TEST_F(Editor, AnotherAccountsLinkInASharedDirectoryIsNotFollowed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
    TempDir shared, victims;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    std::string target = queue_file_at(victims, "queues.ini");
    std::string leftover = victims.file(".queues.ini.abcdef.jobqueue-tmp");
    write_file(leftover, "root's own");
    std::string link = shared.file("JobQueue.ini");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);

    JobQueueConfigLock lock(link.c_str(), 1);
    if (lock.locked()) {
        EXPECT_NE(set_state(kQueueB, "3", link), JobQueueEdit::Done);
    }
    EXPECT_EQ(read_file(target), kQueueFile);
    EXPECT_TRUE(test_support::file_exists(leftover)) << "swept through the planted link";
    chmod(shared.path().c_str(), 0700);
}

// What would make the rename itself fail is found when the change is
// prepared, so a state change refuses it before the device is asked: the
// reason is the one `check` and `set` give, and nothing is left behind.
// Inode flags need root and a file system that has them, a bind mount a
// mount namespace of the test's own; a case that cannot be made here says so.
TEST_F(Editor, WhatTheRenameWouldFailOnIsRefusedWhenPrepared)
{
    struct Case {
        const char *what;
        // Makes the case around `target` in `place`; answers why it cannot.
        std::function<std::string(const TempDir &place, const std::string &target)> make;
        const char *reason;
    };
    std::vector<std::unique_ptr<test_support::InodeFlags>> flags;
    auto flag = [&flags](const std::string &path, int which) {
        flags.push_back(std::make_unique<test_support::InodeFlags>(path, which));
        return flags.back()->why();
    };
    const Case cases[] = {
        {"an immutable file",
         [&](const TempDir &, const std::string &f) { return flag(f, FS_IMMUTABLE_FL); },
         "is immutable"},
        {"an append-only file",
         [&](const TempDir &, const std::string &f) { return flag(f, FS_APPEND_FL); },
         "is append-only"},
        {"an append-only directory",
         [&](const TempDir &d, const std::string &) { return flag(d.path(), FS_APPEND_FL); },
         "is append-only"},
        {"an immutable directory",
         [&](const TempDir &d, const std::string &) { return flag(d.path(), FS_IMMUTABLE_FL); },
         "is immutable"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        std::string target = queue_file_at(place);
        std::string why = c.make(place, target);
        if (!why.empty()) {
            skipped += std::string(c.what) + ": " + why + "; ";
            flags.clear();
            continue;
        }
        JobQueuePendingEdit pending;
        const JobQueueSetting settings[] = {{"EnabledState", "3"}, {"RequestedState", "3"}};
        EXPECT_EQ(prepare_job_queue_edit(target.c_str(), kQueueB, settings, 2, nullptr, &pending),
                  JobQueueEdit::Failed);
        EXPECT_FALSE(pending.pending());
        std::string refusal = JobQueue_change_refusal(target.c_str());
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        flags.clear();
        EXPECT_EQ(read_file(target), kQueueFile);
        EXPECT_TRUE(leftovers(place.path()).empty());
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A file mounted over the configuration (a persistent copy bound onto a
// read-only root) cannot be replaced by a rename: refused when prepared.
TEST_F(Editor, AFileMountedOverTheConfigurationIsRefusedWhenPrepared)
{
    TempDir place, persistent;
    std::string target = queue_file_at(place);
    std::string copy = queue_file_at(persistent, "copy.ini");
    enum { kRefused = 0, kPrepared = 1, kNoRefusal = 2, kChanged = 3, kCannotMount = 77 };
    int status = in_child([&] {
        if (!test_support::enter_private_mount_namespace().empty()) return int{kCannotMount};
        if (!test_support::bind_mount(copy, target)) return int{kCannotMount};
        JobQueuePendingEdit pending;
        const JobQueueSetting settings[] = {{"EnabledState", "3"}, {"RequestedState", "3"}};
        if (prepare_job_queue_edit(target.c_str(), kQueueB, settings, 2, nullptr, &pending) !=
            JobQueueEdit::Failed)
            return int{kPrepared};
        if (JobQueue_change_refusal(target.c_str()).find("is a mount point") == std::string::npos)
            return int{kNoRefusal};
        return read_file(target) == kQueueFile ? int{kRefused} : int{kChanged};
    });
    if (status == kCannotMount) GTEST_SKIP() << "no mount namespace of the test's own here";
    EXPECT_EQ(status, kRefused) << "1: prepared, 2: no reason given, 3: the copy changed";
    EXPECT_EQ(read_file(copy), kQueueFile);
    EXPECT_TRUE(leftovers(place.path()).empty());
}

// An account that is not root can rename over a file in a sticky directory
// only when the file or the directory is its own: another account's file
// there is refused when prepared, not when the rename fails.
TEST_F(Editor, AnotherAccountsFileInAStickyDirectoryIsRefusedForOthersThanRoot)
{
    std::string base = test_support::reachable_temp_base();
    if (geteuid() != 0 || base.empty()) GTEST_SKIP() << "needs root and a directory others reach";
    TempDir place(base);
    ASSERT_EQ(chmod(place.path().c_str(), 01777), 0);
    std::string target = queue_file_at(place);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);  // it may write the bytes, not replace the file
    int status = in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
        JobQueuePendingEdit pending;
        const JobQueueSetting settings[] = {{"EnabledState", "3"}, {"RequestedState", "3"}};
        if (prepare_job_queue_edit(target.c_str(), kQueueB, settings, 2, nullptr, &pending) !=
            JobQueueEdit::Failed)
            return 1;
        std::string refusal = JobQueue_change_refusal(target.c_str());
        return refusal.find("belongs to another account (uid 0) in the sticky directory") !=
                       std::string::npos
                   ? 0
                   : 2;
    });
    chmod(place.path().c_str(), 0700);
    EXPECT_EQ(status, 0) << "1: prepared, 2: another reason, 99: no identity change";
    EXPECT_EQ(read_file(target), kQueueFile);
    EXPECT_TRUE(leftovers(place.path()).empty());
}

// Compare, then swap: a change prepared from one file and committed after
// someone changed it keeps what they wrote, and records its values on the
// file as it is now; with the queue gone there is nothing to record, and
// with the file gone it is unreadable.
TEST_F(Editor, ACommitKeepsWhatWasWrittenSinceThePrepare)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> write;
        JobQueueEdit committed;
        std::string after;  // empty: the file is gone
        // Prepared once the coarse clock has left the tick of the file's
        // last change, so its times alone tell a later write (a file changed
        // in that tick has its bytes compared).
        bool afterATick = false;
    };
    const std::string other = "[Other]\nkeep = me\n";
    const std::string edited =
        "[CIM_JobQueue]\n" + kKeys + "EnabledState=3\n\tRequestedState \t= \t3\n";
    // Rewritten in its own inode, same size: only the bytes tell.
    auto in_place = [](const std::string &p, const std::string &text) {
        int fd = open(p.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    };
    const Case cases[] = {
        {"nothing", [](const std::string &) {}, JobQueueEdit::Done, edited + "#a\n"},
        {"a new file renamed over it, as sed -i does",
         [&](const std::string &p) {
             write_file(p + ".sed", kQueueFile + "#a\n" + other);
             rename((p + ".sed").c_str(), p.c_str());
         },
         JobQueueEdit::Done, edited + "#a\n" + other},
        {"written in place, same size",
         [&](const std::string &p) { in_place(p, kQueueFile + "#b\n"); }, JobQueueEdit::Done,
         edited + "#b\n"},
        {"written in place, same size, the file's last change a clock tick before the read",
         [&](const std::string &p) { in_place(p, kQueueFile + "#c\n"); }, JobQueueEdit::Done,
         edited + "#c\n", true},
        {"the queue removed", [&](const std::string &p) { write_file(p, other); },
         JobQueueEdit::NoQueue, other},
        {"the file removed", [](const std::string &p) { unlink(p.c_str()); },
         JobQueueEdit::Unreadable, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, kQueueFile + "#a\n");
        if (c.afterATick) {
            struct stat written;
            ASSERT_EQ(stat(path.c_str(), &written), 0);
            struct timespec now;
            do {
                sched_yield();
                clock_gettime(CLOCK_REALTIME_COARSE, &now);
            } while (
                now.tv_sec < written.st_ctim.tv_sec ||
                (now.tv_sec == written.st_ctim.tv_sec && now.tv_nsec <= written.st_ctim.tv_nsec));
        }
        JobQueuePendingEdit pending;
        const JobQueueSetting settings[] = {{"EnabledState", "3"}, {"RequestedState", "3"}};
        ASSERT_EQ(prepare_job_queue_edit(path.c_str(), kQueueB, settings, 2, nullptr, &pending),
                  JobQueueEdit::Done);
        c.write(path);
        EXPECT_EQ(pending.commit(), c.committed);
        if (c.after.empty())
            EXPECT_FALSE(test_support::file_exists(path));
        else
            EXPECT_EQ(read_file(path), c.after);
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A configuration linked to a persistent partition stays linked: the target
// is replaced in its own directory, with its mode.
TEST_F(Editor, SymbolicLinkStaysALinkAndItsTargetChanges)
{
    TempDir persistent;
    std::string target = queue_file_at(persistent, "queues.ini");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(set_state(kQueueB, "3"), JobQueueEdit::Done);

    struct stat link;
    ASSERT_EQ(lstat(path.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(store_test::read_states(target), std::vector<std::string>{"b=3/3"});
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(list_directory(persistent.path()), std::vector<std::string>{"queues.ini"});
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"JobQueue.ini"});
}

// A limit on the file size must fail the change, not kill the broker with
// SIGXFSZ at its default disposition, and no temporary file is left.
TEST_F(Editor, FileSizeLimitFailsCleanly)
{
    std::string content = kQueueFile + "[Other]\n" + std::string(20000, 'x') + "\n";
    write_file(path, content);
    int status = in_child([this] {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
        return set_state(kQueueB, "3") == JobQueueEdit::Failed ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), content);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(Editor, UnwritableDirectoryFailsAndLeavesTheFile)
{
    // Root writes anywhere: the change runs as an unprivileged account that
    // owns nothing here (so the file counts as root's), in a directory that
    // account can reach wherever the checkout is.
    std::string base = test_support::reachable_temp_base();
    if (geteuid() == 0 && base.empty()) GTEST_SKIP() << "no directory other accounts can reach";
    TempDir place(geteuid() == 0 ? base : dir.path());
    std::string target = queue_file_at(place);
    ASSERT_EQ(chmod(place.path().c_str(), 0555), 0);
    int status = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
        // Reaching the file is what this account may do; writing beside it is not.
        if (access(target.c_str(), R_OK) != 0) return 98;
        return set_state(kQueueB, "3", target) == JobQueueEdit::Failed ? 0 : 1;
    });
    chmod(place.path().c_str(), 0700);
    EXPECT_EQ(status, 0) << "98: the account cannot reach the file, 99: no identity change";
    EXPECT_EQ(read_file(target), kQueueFile);
    EXPECT_TRUE(leftovers(place.path()).empty());
}

// ---- Lock ---------------------------------------------------------------

class ConfigLock : public Editor {
protected:
    void SetUp() override
    {
        Editor::SetUp();
        write_file(path, kQueueFile);
    }
    // Whether another process can take the lock, in one try (a bound of 0):
    // a held lock stays held for as long as any bound, so one try answers
    // as a longer wait would.
    bool other_process_can_lock() const
    {
        return in_child([this] { return JobQueueConfigLock(path.c_str(), 0).locked() ? 0 : 1; }) ==
               0;
    }
};

// Once with a bound of a second, which the other process waits out in
// pauses until it gives up.
TEST_F(ConfigLock, ExcludesOthersUntilReleasedAndGivesUpAtItsBound)
{
    auto held = std::make_unique<JobQueueConfigLock>(path.c_str(), 1);
    ASSERT_TRUE(held->locked());
    struct stat info;
    ASSERT_EQ(stat((path + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    int waited = in_child([this] {
        JobQueueConfigLock lock(path.c_str(), 1);
        if (lock.locked()) return 1;
        return lock.error() == ETIMEDOUT ? 0 : 2;
    });
    EXPECT_EQ(waited, 0) << "1: got a held lock, 2: failed otherwise than at the bound";
    held.reset();
    EXPECT_TRUE(other_process_can_lock());
}

// Holding only the configuration file itself, as a writer that got in while
// the lock file was being deleted does, still keeps the next one out.
TEST_F(ConfigLock, ConfigurationFileItselfIsLocked)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(JobQueueConfigLock(path.c_str(), 0).locked());
    close(fd);
    EXPECT_TRUE(JobQueueConfigLock(path.c_str(), 0).locked());
}

TEST_F(ConfigLock, FailsWhereNoLockFileCanBeMade)
{
    EXPECT_FALSE(JobQueueConfigLock(dir.file("missing/JobQueue.ini").c_str(), 1).locked());
}

// A lock file others can open would let them hold it: where only trusted
// accounts create entries, it is replaced by a private one.
TEST_F(ConfigLock, LockFileOthersCanOpenIsReplaced)
{
    write_file(path + ".lock", "");
    ASSERT_EQ(chmod((path + ".lock").c_str(), 0644), 0);
    ASSERT_TRUE(JobQueueConfigLock(path.c_str(), 1).locked());
    struct stat info;
    ASSERT_EQ(stat((path + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Whatever stands at the lock file's name that is no private file of ours
// (planted by another account where others may create entries) never keeps
// a change from its lock: the configuration file's own lock, which every
// writer takes, holds writers apart on its own. The entry is left alone.
TEST_F(ConfigLock, AnEntryPlantedAtTheLockFilesNameBlocksNothing)
{
    struct Planted {
        const char *what;
        std::function<int(const std::string &lockPath)> plant;
    };
    const Planted cases[] = {
        {"a directory", [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
        {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
        {"a link to a file",
         [this](const std::string &p) {
             return symlink(dir.file("elsewhere").c_str(), p.c_str());
         }},
        {"a dangling link",
         [this](const std::string &p) { return symlink(dir.file("missing").c_str(), p.c_str()); }},
    };
    write_file(dir.file("elsewhere"), "not a lock");
    const std::string lockPath = path + ".lock";
    for (const Planted &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(lockPath), 0);
        struct stat before, after;
        ASSERT_EQ(lstat(lockPath.c_str(), &before), 0);
        {
            JobQueueConfigLock lock(path.c_str(), 1);
            EXPECT_TRUE(lock.locked());
            EXPECT_FALSE(other_process_can_lock()) << "two writers in at once";
            EXPECT_EQ(set_state(kQueueB, "6"), JobQueueEdit::Done);
        }
        EXPECT_TRUE(other_process_can_lock());
        ASSERT_EQ(lstat(lockPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(test_support::file_exists(dir.file("missing")));
        EXPECT_EQ(read_file(dir.file("elsewhere")), "not a lock");
        if (S_ISDIR(before.st_mode))
            rmdir(lockPath.c_str());
        else
            unlink(lockPath.c_str());
    }
}

// Run as root in a shared sticky directory: another account's lock file,
// held by that account, neither delays the change nor is removed.
TEST_F(ConfigLock, AnotherAccountsLockFileIsNeitherWaitedForNorReplaced)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file of another account";
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string lockPath = path + ".lock";
    write_file(lockPath, "");
    ASSERT_EQ(chmod(lockPath.c_str(), 0600), 0);
    ASSERT_EQ(chown(lockPath.c_str(), 65534, 65534), 0);
    struct stat before, after;
    ASSERT_EQ(stat(lockPath.c_str(), &before), 0);
    int held = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_TRUE(JobQueueConfigLock(path.c_str(), 1).locked());
    close(held);
    chmod(dir.path().c_str(), 0700);
    ASSERT_EQ(stat(lockPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);
}

// A lock file root left behind (0600) must not make a broker running as
// another account fail every change.
TEST_F(ConfigLock, LockFileOfAnotherAccountIsReplaced)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file of another account";
    std::string base = test_support::reachable_temp_base();
    if (base.empty()) GTEST_SKIP() << "no directory other accounts can reach";
    TempDir place(base);  // the other account's, where it can reach it
    std::string target = queue_file_at(place);
    ASSERT_EQ(JobQueueConfigLock(target.c_str(), 1).locked(), true);  // root's 0600 lock file
    ASSERT_EQ(chown(place.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    int status = in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
        JobQueueConfigLock lock(target.c_str(), 1);
        if (!lock.locked()) return 1;
        return set_state(kQueueB, "4", target) == JobQueueEdit::Done ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(store_test::read_states(target), std::vector<std::string>{"b=4/4"});
}

// Temporary files that killed writers left beside the file are removed by
// the next change: only names that carry the writers' mark, and only regular
// files of ours with one link. An integrator's copies beside the file, named
// as they like, are never touched.
TEST_F(ConfigLock, LeftoverTemporariesAreRemovedByTheNextChange)
{
    const std::vector<std::string> leftover = {".JobQueue.ini.a1B2c3.jobqueue-tmp",
                                               ".JobQueue.ini.ZZZZZZ.jobqueue-tmp"};
    const std::vector<std::string> unrelated = {".JobQueue.ini.backup",
                                                ".JobQueue.ini.mycopy",
                                                ".JobQueue.ini.a1B2c3",
                                                ".JobQueue.ini.toolong7.jobqueue-tmp",
                                                ".JobQueue.ini.abcdef.jobqueue-tmpx",
                                                "JobQueue.ini.abcdef.jobqueue-tmp",
                                                ".Other.ini.abcdef.jobqueue-tmp",
                                                "notes.txt"};
    for (const std::string &name : leftover) write_file(dir.file(name), "partial");
    for (const std::string &name : unrelated) write_file(dir.file(name), "keep");
    // Named like a leftover, but no file a writer of ours made (a second link
    // to a file is someone's: removing it is no cleanup).
    const std::vector<std::string> foreign = {
        ".JobQueue.ini.fifo00.jobqueue-tmp", ".JobQueue.ini.link00.jobqueue-tmp",
        ".JobQueue.ini.dir000.jobqueue-tmp", ".JobQueue.ini.hard00.jobqueue-tmp"};
    ASSERT_EQ(mkfifo(dir.file(foreign[0]).c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("notes.txt").c_str(), dir.file(foreign[1]).c_str()), 0);
    ASSERT_EQ(mkdir(dir.file(foreign[2]).c_str(), 0700), 0);
    ASSERT_EQ(link(dir.file("notes.txt").c_str(), dir.file(foreign[3]).c_str()), 0);
    {
        JobQueueConfigLock lock(path.c_str(), 1);
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(set_state(kQueueB, "4"), JobQueueEdit::Done);
    }
    std::vector<std::string> expected = unrelated;
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    expected.push_back("JobQueue.ini.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers(dir.path()), expected);
    EXPECT_EQ(read_file(dir.file(".JobQueue.ini.backup")), "keep");
}

// Temporary files are only ever made beside the file the rename replaces:
// that directory is swept, a link's own directory is not, and nothing is
// swept where the change is refused.
TEST_F(ConfigLock, TheSweepStaysInTheTargetsDirectory)
{
    TempDir persistent;
    std::string target = queue_file_at(persistent, "queues.ini");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    write_file(dir.file(".JobQueue.ini.abcdef.jobqueue-tmp"), "not beside the target");
    write_file(persistent.file(".queues.ini.abcdef.jobqueue-tmp"), "partial");
    {
        JobQueueConfigLock lock(path.c_str(), 1);
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(set_state(kQueueB, "4"), JobQueueEdit::Done);
    }
    EXPECT_EQ(list_directory(persistent.path()), std::vector<std::string>{"queues.ini"});
    EXPECT_EQ(leftovers(dir.path()),
              (std::vector<std::string>{".JobQueue.ini.abcdef.jobqueue-tmp", "JobQueue.ini.lock"}));

    // The link's directory now lets others swap the link: refused, no sweep.
    write_file(persistent.file(".queues.ini.abcdef.jobqueue-tmp"), "partial");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    {
        JobQueueConfigLock lock(path.c_str(), 1);
        if (lock.locked()) {
            EXPECT_EQ(set_state(kQueueB, "5"), JobQueueEdit::Failed);
        }
    }
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(list_directory(persistent.path()),
              (std::vector<std::string>{".queues.ini.abcdef.jobqueue-tmp", "queues.ini"}));
    EXPECT_EQ(store_test::read_states(target), std::vector<std::string>{"b=4/4"});
}

// As root, another account's file named like a leftover is not ours to remove.
TEST_F(ConfigLock, AnotherAccountsFileIsNeverSwept)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file of another account";
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    std::string theirs = dir.file(".JobQueue.ini.abcdef.jobqueue-tmp");
    write_file(theirs, "theirs");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    {
        JobQueueConfigLock lock(path.c_str(), 1);
        ASSERT_TRUE(lock.locked());
        ASSERT_EQ(set_state(kQueueB, "4"), JobQueueEdit::Done);
    }
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(read_file(theirs), "theirs");
}

// A program that a lock holder started (a state change's handler, and what
// the handler runs in turn) can tell that the lock it would wait for is held
// by its own ancestor, which waits for it; nobody else can claim that.
TEST_F(ConfigLock, OnlyDescendantsOfTheHolderSeeTheLockAsTheirAncestors)
{
    EXPECT_FALSE(JobQueue_lock_held_by_ancestor(path.c_str())) << "nobody holds it";
    {
        JobQueueConfigLock lock(path.c_str(), 1);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(in_child([this] { return JobQueue_lock_held_by_ancestor(path.c_str()) ? 0 : 1; }),
                  0)
            << "a child of the holder";
        EXPECT_EQ(in_child([this] {
                      return in_child(
                          [this] { return JobQueue_lock_held_by_ancestor(path.c_str()) ? 0 : 1; });
                  }),
                  0)
            << "a grandchild of the holder";
    }
    // Held by a child: its parent is no descendant of it.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        JobQueueConfigLock lock(path.c_str(), 1);
        char c = lock.locked() ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(release[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(JobQueue_lock_held_by_ancestor(path.c_str())) << "held by a child";
    EXPECT_EQ(write(release[1], "x", 1), 1);
    waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Writers that each add one to a queue's state under the lock, while the lock
// file is deleted again and again: no increment may be lost.
TEST_F(ConfigLock, DeletedLockFileLosesNoUpdate)
{
    constexpr int kWriters = 4, kRounds = 40;
    write_file(path,
               "[CIM_JobQueue]\n" + kKeys + "EnabledState=0\nRequestedState=0\n[Other]\nx=1\n");
    auto increment = [this] {
        for (int round = 0; round < kRounds; ++round) {
            // A writer waits at most for the others' rounds: no bound a slow machine reaches.
            JobQueueConfigLock lock(path.c_str(), TEST_LOCK_TIMEOUT);
            if (!lock.locked()) return 1;
            JobQueueEntry *entry = nullptr;
            if (find_job_queue_in_file(path.c_str(), "b", "S", "C", "fake-system", &entry) != 0 ||
                entry == nullptr)
                return 2;
            std::string next = std::to_string(entry->EnabledState + 1);
            free_JobQueue_data(entry);
            usleep(200);  // widen the window a second writer would need
            if (set_state(kQueueB, next.c_str()) != JobQueueEdit::Done) return 3;
        }
        return 0;
    };
    fflush(nullptr);
    pid_t deleter = fork();
    if (deleter == 0) {
        for (;;) {
            unlink((path + ".lock").c_str());
            usleep(100);
        }
    }
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) _exit(increment());
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    kill(deleter, SIGKILL);
    waitpid(deleter, nullptr, 0);
    const std::string total = std::to_string(kWriters * kRounds);
    EXPECT_EQ(store_test::read_states(path), std::vector<std::string>{"b=" + total + "/" + total});
}

}  // namespace
