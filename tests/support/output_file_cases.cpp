/*
 * Builds a table of file-system situations for a test to point the output at, and later checks
 * what each one must still hold. A case with used set expects the output in its path; for the
 * others, whichever of the kept file, the absent file and the FIFO is set gets checked. Build,
 * call, check and release go in that order, because the check reads the FIFO through the
 * descriptor that release closes. Link, FIFO and ownership calls that fail become test failures
 * without stopping the build, and cases this machine or account cannot provide go to the skipped
 * list.
 */
#include "output_file_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"

namespace test_support {

namespace {

// Serves as both user and group id when something is given away. It must not be the account
// running the test, or the cases using it would turn into that account's own files.
constexpr uid_t kOtherAccount = 65534;

}  // namespace

// skipped is written to without a check, so it must not be null.
std::vector<OutputFileCase> output_file_cases(const std::string &where,
                                              std::vector<std::string> *skipped)
{
    // Without the links that may lead to the checkout: one of another
    // account there would turn every case into a refused one.
    char *real = realpath(where.c_str(), nullptr);
    // When realpath fails, the directory is used as the caller named it.
    const std::string dir = real != nullptr ? real : where;
    free(real);
    const bool root = geteuid() == 0;
    std::vector<OutputFileCase> cases;
    // Reads errno, so it has to be called straight after the call that failed. The failure is not
    // fatal: the case is still added to the table.
    auto fail = [&](const std::string &what) {
        ADD_FAILURE() << what << ": cannot be set up: " << std::strerror(errno);
    };

    {
        OutputFileCase c;
        c.what = "new file";
        c.path = dir + "/new.trace";
        // before stays empty, which makes the check also demand a regular file with mode 0600.
        c.used = true;
        cases.push_back(c);
    }
    {
        OutputFileCase c;
        c.what = "own existing file";
        c.path = dir + "/own.trace";
        c.used = true;
        // A used case with earlier content must end as that content plus the output, so truncating
        // the file shows up as a difference.
        c.before = "earlier line\n";
        write_file(c.path, c.before);
        cases.push_back(c);
    }
    {
        // Owned by the account running the test: root's own file when that is root.
        OutputFileCase c;
        c.what = "symbolic link to an existing file";
        c.path = dir + "/link.trace";
        // The target, not the link, is watched: a write that follows the link changes this
        // content.
        c.kept = dir + "/target-of-link";
        c.keptContent = "not the trace's\n";
        write_file(c.kept, c.keptContent);
        if (symlink(c.kept.c_str(), c.path.c_str()) != 0) fail(c.what);
        cases.push_back(c);
    }
    {
        OutputFileCase c;
        c.what = "dangling symbolic link";
        c.path = dir + "/dangling.trace";
        // The target is never made here. Opening the link with O_CREAT and following it would
        // create this name.
        c.absent = dir + "/created-through-link";
        if (symlink(c.absent.c_str(), c.path.c_str()) != 0) fail(c.what);
        cases.push_back(c);
    }
    {
        OutputFileCase c;
        c.what = "file with two links";
        c.path = dir + "/linked.trace";
        c.kept = dir + "/second-link";
        c.keptContent = "one file, two names\n";
        write_file(c.kept, c.keptContent);
        // Both names lead to one inode, so a write through path is seen when kept is read.
        if (link(c.kept.c_str(), c.path.c_str()) != 0) fail(c.what);
        cases.push_back(c);
    }
    {
        // With a reader, so that opening it for writing would not fail by itself.
        OutputFileCase c;
        c.what = "FIFO with a reader";
        c.path = dir + "/fifo.trace";
        if (mkfifo(c.path.c_str(), 0600) != 0) fail(c.what);
        // O_NONBLOCK lets the read end open at once although no writer exists yet; without it the
        // test would hang here. The descriptor stays open in the case until it is released.
        c.fifoReader = open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.fifoReader < 0) fail(c.what);
        cases.push_back(c);
    }
    {
        OutputFileCase c;
        c.what = "directory";
        c.path = dir + "/a-directory";
        make_directories(c.path);
        cases.push_back(c);
    }
    {
        OutputFileCase c;
        c.what = "missing directory";
        // The parent is never created. No kept or absent file is set, so what shows a mistake is
        // the output the caller collects.
        c.path = dir + "/missing/x.trace";
        cases.push_back(c);
    }
    {
        // A link of the account itself, in a directory component, is followed.
        OutputFileCase c;
        c.what = "own link to a directory on the way";
        make_directories(dir + "/real-own");
        if (symlink((dir + "/real-own").c_str(), (dir + "/own-dir-link").c_str()) != 0)
            fail(c.what);
        c.path = dir + "/own-dir-link/x.trace";
        c.used = true;
        cases.push_back(c);
    }
    {
        // Relative, through "..", to a link of its own: each step resolved.
        OutputFileCase c;
        c.what = "own relative links to a directory on the way";
        // The last component of dir. With dir /tmp/t1, step points to ../t1/real-relative, which
        // leads from /tmp/t1 up to /tmp and back down to /tmp/t1/real-relative; relative-link then
        // reaches the same place through step.
        std::string base = dir.substr(dir.rfind('/') + 1);
        make_directories(dir + "/real-relative");
        if (symlink(("../" + base + "/real-relative").c_str(), (dir + "/step").c_str()) != 0 ||
            symlink("step/.", (dir + "/relative-link").c_str()) != 0)
            fail(c.what);
        c.path = dir + "/relative-link/./x.trace";
        c.used = true;
        cases.push_back(c);
    }
    {
        // A regular file of the process's own, one link: what it holds is the
        // thread's name, which a write would change.
        OutputFileCase c;
        c.what = "a file of /proc";
        c.path = "/proc/self/comm";
        c.kept = c.path;
        c.keptContent = read_file(c.path);
        // read_file also gives an empty text for a file it cannot open, so this covers a system
        // without /proc.
        if (c.keptContent.empty()) {
            skipped->push_back("a file of /proc: no /proc/self/comm here");
        } else {
            cases.push_back(c);
        }
    }
    if (root) {
        // A regular file of root's on the file system mounted at /dev.
        struct stat devices, rootDirectory;
        OutputFileCase c;
        c.what = "a file on the device file system";
        // The process id keeps test programs running at the same time from sharing the name.
        c.path = "/dev/jobqueue-output-test." + std::to_string(getpid());
        // Equal device numbers mean that /dev is a plain directory of the root file system, where
        // the case would prove nothing.
        if (stat("/dev", &devices) != 0 || stat("/", &rootDirectory) != 0 ||
            devices.st_dev == rootDirectory.st_dev) {
            skipped->push_back("a file on the device file system: /dev is no file system here");
        } else {
            c.kept = c.path;
            // This file lies outside dir, so removing dir does not reach it;
            // release_output_file_cases unlinks it by this name.
            c.made = c.path;
            write_file(c.path, "");
            if (chmod(c.path.c_str(), 0600) != 0) fail(c.what);
            cases.push_back(c);
        }
    } else {
        skipped->push_back("a file on the device file system: needs root to make one in /dev");
    }
    if (root) {
        OutputFileCase c;
        c.what = "another account's file";
        c.path = dir + "/others.trace";
        c.kept = c.path;
        c.keptContent = "someone else's\n";
        write_file(c.path, c.keptContent);
        if (chown(c.path.c_str(), kOtherAccount, kOtherAccount) != 0) fail(c.what);
        cases.push_back(c);
    } else {
        skipped->push_back("another account's file: needs root to chown it");
    }
    if (root) {
        // Planted by another account: the directory it names is not followed.
        OutputFileCase c;
        c.what = "another account's link to a directory on the way";
        make_directories(dir + "/real-planted");
        // lchown changes the link itself, where chown would follow it and give away the directory
        // instead.
        if (symlink((dir + "/real-planted").c_str(), (dir + "/planted-dir-link").c_str()) != 0 ||
            lchown((dir + "/planted-dir-link").c_str(), kOtherAccount, kOtherAccount) != 0)
            fail(c.what);
        c.path = dir + "/planted-dir-link/x.trace";
        // Where the output would appear if the planted link were followed.
        c.absent = dir + "/real-planted/x.trace";
        cases.push_back(c);
    } else {
        skipped->push_back("another account's link on the way: needs root to lchown it");
    }
    return cases;
}

// Resets what it releases, so a second call does nothing. Call it after the checks, since a closed
// FIFO is no longer looked at.
void release_output_file_cases(std::vector<OutputFileCase> &cases)
{
    for (OutputFileCase &c : cases) {
        if (c.fifoReader >= 0) close(c.fifoReader);
        c.fifoReader = -1;
        if (!c.made.empty()) unlink(c.made.c_str());
        c.made.clear();
    }
}

void expect_output_file_case(const OutputFileCase &c, const std::string &output)
{
    struct stat st;
    if (c.used) {
        // lstat describes path itself, so a link left in its place fails the regular file test
        // below.
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.what << ": " << std::strerror(errno);
        EXPECT_EQ(read_file(c.path), c.before + output) << c.what;
        if (c.before.empty()) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
        }
        return;
    }
    if (!c.kept.empty()) {
        EXPECT_EQ(read_file(c.kept), c.keptContent) << c.what << ": written through";
    }
    if (!c.absent.empty()) {
        EXPECT_NE(lstat(c.absent.c_str(), &st), 0) << c.what << ": created " << c.absent;
    }
    if (c.fifoReader >= 0) {
        char byte;
        // With nothing written, read gives 0 when no writer is open and -1 when one is; a result
        // of 1 means a byte arrived.
        EXPECT_LE(read(c.fifoReader, &byte, 1), 0) << c.what << ": written into the FIFO";
    }
}

}  // namespace test_support
