// Small helpers for tests: a temporary directory, whole-file reads and
// writes, and running a program to collect its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh directory under the build tree's temporary area, removed with all
// it holds when the object goes.
class TempDir {
public:
    TempDir();
    // Under `base` instead of the temporary area.
    explicit TempDir(const std::string &base);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Where a TempDir goes when part of a test runs as another account: the
// build tree's temporary area when every directory down to it lets others
// pass, or else /tmp. A checkout may sit in a directory only its owner can
// enter (as /root is). Empty when neither can be reached.
std::string reachable_temp_base();

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view content);
bool file_exists(const std::string &path);
// Creates a directory and its parents.
void make_directories(const std::string &path);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_directory(const std::string &path);

// Sets a file's or directory's inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL),
// as chattr does: empty, or why it cannot be done here (no privilege, a file
// system without the flags).
std::string set_inode_flags(const std::string &path, int flags);
// While alive, the flags of `path` are set; they are cleared again at the
// end, so the directory can be removed. why() is empty when they were set.
class InodeFlags {
public:
    InodeFlags(std::string path, int flags);
    ~InodeFlags();
    InodeFlags(const InodeFlags &) = delete;
    InodeFlags &operator=(const InodeFlags &) = delete;
    const std::string &why() const { return why_; }

private:
    std::string path_;
    std::string why_;
};

// Makes this process's mount namespace its own, so that a bind mount made
// next is seen by it and its children only: empty, or why not.
std::string enter_private_mount_namespace();
// Mounts `source` over `target` (a bind mount); false when it cannot.
bool bind_mount(const std::string &source, const std::string &target);

struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};
// Runs a program (no shell) with extra environment entries "NAME=VALUE".
RunResult run(const std::vector<std::string> &argv,
              const std::vector<std::string> &environment = {});

}  // namespace test_support
