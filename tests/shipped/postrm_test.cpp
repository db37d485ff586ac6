// The Debian package's purge (debian/postrm) on a directory of the test's
// own: what it removes beside the configuration, and what it keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The script as shipped, run on `dir` instead of /etc/Providers.
test_support::RunResult purge(const test_support::TempDir &scratch, const std::string &dir)
{
    // The script is read afresh on each call and the changed copy goes to `scratch`, so the
    // shipped file stays as it is and two calls can name different directories.
    std::string script = test_support::read_file(POSTRM_SCRIPT);
    const std::string shipped = "dir=/etc/Providers\n";
    size_t at = script.find(shipped);
    EXPECT_NE(at, std::string::npos) << "the script names its directory otherwise";
    // The quotes keep the shell from splitting or expanding the path, so `dir` must not itself
    // hold a single quote.
    if (at != std::string::npos) script.replace(at, shipped.size(), "dir='" + dir + "'\n");
    test_support::write_file(scratch.file("postrm"), script);
    return test_support::run({"/bin/sh", scratch.file("postrm"), "purge"});
}

TEST(Purge, RemovesOnlyWhatTheWritersMade)
{
    test_support::TempDir scratch, providers;
    const std::string dir = providers.path();
    const std::vector<std::string> made = {"JobQueue.ini.lock", ".JobQueue.ini.a1B2c3.jobqueue-tmp",
                                           ".JobQueue.ini.lock.Zz9yY8.jobqueue-tmp"};
    // The order matters: the code below makes entries 0 to 4 plain files, 5 a hard link, 6 a
    // symbolic link and 7 a directory. The last three have six letters or digits before the
    // suffix, just as the removed names do, so only their kind can spare them. Entry 4 differs by
    // its hyphen alone.
    const std::vector<std::string> kept = {".JobQueue.ini.backup",
                                           ".JobQueue.ini.mycopy",
                                           ".JobQueue.ini.a1B2c3",
                                           "JobQueue.ini.orig",
                                           ".JobQueue.ini.a-b2c3.jobqueue-tmp",
                                           ".JobQueue.ini.hard00.jobqueue-tmp",
                                           ".JobQueue.ini.link00.jobqueue-tmp",
                                           ".JobQueue.ini.dir000.jobqueue-tmp"};
    for (const std::string &name : made) test_support::write_file(providers.file(name), "ours");
    // This has to come before link(), which needs JobQueue.ini.orig, entry 3, to exist.
    for (size_t i = 0; i < 5; ++i) test_support::write_file(providers.file(kept[i]), "theirs");
    // A second link to someone's file, a link, a directory: none is a leftover.
    ASSERT_EQ(link(providers.file("JobQueue.ini.orig").c_str(), providers.file(kept[5]).c_str()),
              0);
    ASSERT_EQ(symlink("JobQueue.ini.orig", providers.file(kept[6]).c_str()), 0);
    ASSERT_EQ(mkdir(providers.file(kept[7]).c_str(), 0700), 0);

    test_support::RunResult run = purge(scratch, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Comparing the whole listing catches both a leftover that stayed and a file wrongly removed.
    // Vector equality depends on order, hence the sort.
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::list_directory(dir), expected);
    EXPECT_EQ(test_support::read_file(providers.file(".JobQueue.ini.backup")), "theirs");

    // With nothing of anyone's left, the directory goes too.
    test_support::TempDir emptied;
    // The purged directory is a child of `emptied`, so its removal leaves the temporary directory
    // itself in place.
    const std::string gone = emptied.file("Providers");
    test_support::make_directories(gone);
    test_support::write_file(gone + "/JobQueue.ini.lock", "ours");
    test_support::write_file(gone + "/.JobQueue.ini.Xy12Zq.jobqueue-tmp", "partial");
    run = purge(scratch, gone);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(test_support::file_exists(gone));
}

}  // namespace
