// rename_local: within a directory and across file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_impl.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    explicit TempDir(const std::string &base) {
        std::string pattern = base + "/device-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    bool ok() const { return !path_.empty(); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(path_)) names.insert(e.path().filename());
        return names;
    }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out) << path;
        out << content;
        ASSERT_TRUE(out.flush()) << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Larger than one copy buffer, with every byte value.
std::string binary_content() {
    std::string content;
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    return content;
}

TEST(RenameLocal, SameDirectoryReplacesTarget) {
    TempDir dir(DEVICE_TEST_DIR);
    ASSERT_TRUE(dir.ok());
    write_file(dir / "new", "new content", 0644);
    write_file(dir / "target", "old content", 0644);
    ASSERT_EQ(jobqueue_device::rename_local((dir / "new").c_str(), (dir / "target").c_str()), 0);
    EXPECT_EQ(read_file(dir / "target"), "new content");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"target"});
}

TEST(RenameLocal, MissingSourceLeavesTargetAlone) {
    TempDir dir(DEVICE_TEST_DIR);
    ASSERT_TRUE(dir.ok());
    write_file(dir / "target", "old content", 0644);
    EXPECT_NE(jobqueue_device::rename_local((dir / "missing").c_str(), (dir / "target").c_str()), 0);
    EXPECT_EQ(read_file(dir / "target"), "old content");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"target"});

    EXPECT_NE(jobqueue_device::rename_local(nullptr, (dir / "target").c_str()), 0);
    EXPECT_NE(jobqueue_device::rename_local((dir / "target").c_str(), nullptr), 0);
    EXPECT_EQ(read_file(dir / "target"), "old content");
}

// A source on tmpfs and a target in the build tree, when those differ.
class RenameAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        if (!source_.ok() || !target_.ok()) GTEST_SKIP() << "no /dev/shm";
        struct stat a {}, b {};
        ASSERT_EQ(stat(source_.path().c_str(), &a), 0);
        ASSERT_EQ(stat(target_.path().c_str(), &b), 0);
        if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and the build tree share a file system";
    }
    TempDir source_{"/dev/shm"};
    TempDir target_{DEVICE_TEST_DIR};
};

TEST_F(RenameAcrossFileSystems, MovesContentAndMode) {
    const std::string content = binary_content();
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "over an existing target" : "to a new name");
        write_file(source_ / "queue", content, 0640);
        if (targetExists) write_file(target_ / "queue", "old", 0600);

        ASSERT_EQ(jobqueue_device::rename_local((source_ / "queue").c_str(),
                                                (target_ / "queue").c_str()),
                  0);
        EXPECT_EQ(read_file(target_ / "queue"), content);
        EXPECT_EQ(mode_of(target_ / "queue"), 0640u);
        EXPECT_TRUE(source_.entries().empty());
        EXPECT_EQ(target_.entries(), std::set<std::string>{"queue"});
        fs::remove(target_ / "queue");
    }
}

TEST_F(RenameAcrossFileSystems, FailureLeavesNoTemporaryFile) {
    // Replacing a directory by a file fails only at the last rename.
    write_file(source_ / "queue", "new", 0644);
    fs::create_directory(target_ / "queue");
    EXPECT_NE(jobqueue_device::rename_local((source_ / "queue").c_str(),
                                            (target_ / "queue").c_str()),
              0);
    EXPECT_EQ(read_file(source_ / "queue"), "new");
    EXPECT_TRUE(fs::is_directory(target_ / "queue"));
    EXPECT_EQ(target_.entries(), std::set<std::string>{"queue"});
}

TEST_F(RenameAcrossFileSystems, DirectorySourceIsRefused) {
    fs::create_directory(source_ / "dir");
    write_file(source_ / "dir/file", "x", 0644);
    write_file(target_ / "queue", "old", 0644);
    EXPECT_NE(jobqueue_device::rename_local((source_ / "dir").c_str(), (target_ / "queue").c_str()),
              0);
    EXPECT_EQ(read_file(source_ / "dir/file"), "x");
    EXPECT_EQ(read_file(target_ / "queue"), "old");
    EXPECT_EQ(target_.entries(), std::set<std::string>{"queue"});
}

}  // namespace
