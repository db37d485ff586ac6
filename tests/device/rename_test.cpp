// rename_local: within a directory and across file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_impl.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// A set makes the comparison independent of the order list_directory returns. Comparing the whole
// listing, not just the expected name, also reveals a temporary file left beside the target.
std::set<std::string> entries(const TempDir &dir)
{
    std::vector<std::string> names = test_support::list_directory(dir.path());
    return {names.begin(), names.end()};
}

// The inner block closes the stream before the mode is set, and chmod gives exactly the requested
// bits whatever the umask is. A failed ASSERT returns from this helper alone; the calling test
// records the failure and goes on.
void write_file(const std::string &path, const std::string &content, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out) << path;
        out << content;
        ASSERT_TRUE(out.flush()) << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// An absent file gives nullopt and an empty file gives an empty string, so the two cannot be
// confused in a comparison.
std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
    // yields 0, which differs from the 0640 expected below.
    return st.st_mode & 07777;
}

// Larger than one copy buffer, with every byte value.
std::string binary_content()
{
    std::string content;
    // The factor 7 is odd, so each run of 256 bytes holds every value once. The i / 256 term
    // shifts each run by one: byte 0 is 0 and byte 256 is 1793 & 0xff = 1. A 256-byte block copied
    // to the wrong place therefore shows up, unless it is off by a multiple of 65536, where the
    // pattern repeats.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    return content;
}

TEST(RenameLocal, SameDirectoryReplacesTarget)
{
    TempDir dir(DEVICE_TEST_DIR);
    write_file(dir.file("new"), "new content", 0644);
    write_file(dir.file("target"), "old content", 0644);
    ASSERT_EQ(
        jobqueue_device::rename_local((dir.file("new")).c_str(), (dir.file("target")).c_str()), 0);
    EXPECT_EQ(read_file(dir.file("target")), "new content");
    // The source name must be gone as well, which tells a rename from a copy.
    EXPECT_EQ(entries(dir), std::set<std::string>{"target"});
}

TEST(RenameLocal, MissingSourceLeavesTargetAlone)
{
    TempDir dir(DEVICE_TEST_DIR);
    write_file(dir.file("target"), "old content", 0644);
    EXPECT_NE(
        jobqueue_device::rename_local((dir.file("missing")).c_str(), (dir.file("target")).c_str()),
        0);
    EXPECT_EQ(read_file(dir.file("target")), "old content");
    EXPECT_EQ(entries(dir), std::set<std::string>{"target"});

    // A null on either side has to be reported as a failure, with the existing file left as it
    // was.
    EXPECT_NE(jobqueue_device::rename_local(nullptr, (dir.file("target")).c_str()), 0);
    EXPECT_NE(jobqueue_device::rename_local((dir.file("target")).c_str(), nullptr), 0);
    EXPECT_EQ(read_file(dir.file("target")), "old content");
}

// A source on tmpfs and a target in the build tree, when those differ.
class RenameAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
        // The directory is created here and not as a plain member because /dev/shm may be absent.
        // Until this line has run, source() would dereference a null pointer.
        sourceDir_ = std::make_unique<TempDir>("/dev/shm");
        struct stat a {
        }, b{};
        ASSERT_EQ(stat(source().path().c_str(), &a), 0);
        ASSERT_EQ(stat(target_.path().c_str(), &b), 0);
        // On one device a plain rename succeeds and the copying path would go untested. A skip in
        // SetUp also keeps the test body from running.
        if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and the build tree share a file system";
    }
    std::unique_ptr<TempDir> sourceDir_;
    TempDir target_{DEVICE_TEST_DIR};
    TempDir &source() { return *sourceDir_; }
};

TEST_F(RenameAcrossFileSystems, MovesContentAndMode)
{
    const std::string content = binary_content();
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "over an existing target" : "to a new name");
        write_file(source().file("queue"), content, 0640);
        // The old target has mode 0600 and the source 0640, so the check below can tell whose mode
        // survives.
        if (targetExists) write_file(target_.file("queue"), "old", 0600);

        ASSERT_EQ(jobqueue_device::rename_local((source().file("queue")).c_str(),
                                                (target_.file("queue")).c_str()),
                  0);
        EXPECT_EQ(read_file(target_.file("queue")), content);
        EXPECT_EQ(mode_of(target_.file("queue")), 0640u);
        EXPECT_TRUE(entries(source()).empty());
        EXPECT_EQ(entries(target_), std::set<std::string>{"queue"});
        fs::remove(target_.file("queue"));
    }
}

TEST_F(RenameAcrossFileSystems, FailureLeavesNoTemporaryFile)
{
    // Replacing a directory by a file fails only at the last rename.
    write_file(source().file("queue"), "new", 0644);
    fs::create_directory(target_.file("queue"));
    EXPECT_NE(jobqueue_device::rename_local((source().file("queue")).c_str(),
                                            (target_.file("queue")).c_str()),
              0);
    EXPECT_EQ(read_file(source().file("queue")), "new");
    EXPECT_TRUE(fs::is_directory(target_.file("queue")));
    // Together with the intact source, this shows that a failed move is undone on both sides.
    EXPECT_EQ(entries(target_), std::set<std::string>{"queue"});
}

TEST_F(RenameAcrossFileSystems, DirectorySourceIsRefused)
{
    fs::create_directory(source().file("dir"));
    // The file inside the directory shows whether a refused source was partly moved or emptied.
    write_file(source().file("dir/file"), "x", 0644);
    write_file(target_.file("queue"), "old", 0644);
    EXPECT_NE(jobqueue_device::rename_local((source().file("dir")).c_str(),
                                            (target_.file("queue")).c_str()),
              0);
    EXPECT_EQ(read_file(source().file("dir/file")), "x");
    EXPECT_EQ(read_file(target_.file("queue")), "old");
    EXPECT_EQ(entries(target_), std::set<std::string>{"queue"});
}

}  // namespace
