/*
 * Gives tests throwaway directories, whole-file access, inode flag and mount changes, and a way to
 * run a program and collect its output. The helpers build on each other: run() keeps the child's
 * output in a TempDir, and the end of a TempDir walks its tree with list_directory. They report
 * failure in different ways. Making a TempDir, writing a file or creating directories throws, the
 * flag and namespace functions return a reason that is empty on success, and reading a file that
 * cannot be opened gives an empty text.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

extern char **environ;

namespace test_support {

namespace {

// Removes as much as it can and reports nothing. lstat keeps it from following a symbolic link:
// the link is unlinked and its target stays.
void remove_tree(const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);  // a test may have made it read-only
        // list_directory has closed the directory before the recursion starts, so a deep tree does
        // not use up descriptors.
        for (const std::string &name : list_directory(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    // An interrupted read is repeated. Any other error ends the loop like the end of the file, and
    // the text read so far is returned.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
}

std::string temp_area()
{
    const char *tmpdir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// Whether an account that owns none of the directories down to `path` may
// pass through each of them (links resolved first).
bool others_may_pass(const std::string &path)
{
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), free);
    if (!resolved) return false;
    const std::string real = resolved.get();
    auto passable = [](const std::string &dir) {
        struct stat info;
        return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               (info.st_mode & S_IXOTH) != 0;
    };
    if (!passable("/")) return false;
    // For /a/b/c this checks /a and /a/b; the root was checked above and the full path is checked
    // last.
    for (size_t slash = real.find('/', 1); slash != std::string::npos;
         slash = real.find('/', slash + 1))
        if (!passable(real.substr(0, slash))) return false;
    return passable(real);
}

}  // namespace

std::string set_inode_flags(const std::string &path, int flags)
{
    // O_NONBLOCK avoids waiting on a FIFO, and O_NOFOLLOW refuses a link as the last component, so
    // the flags of its target are not changed by mistake.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return path + ": " + strerror(errno);
    int current = 0;
    std::string why;
    if (ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
        why = "no inode flags on this file system (" + std::string(strerror(errno)) + ")";
    } else {
        // Replaces just these two bits and keeps the file's other flags. Passing 0 therefore
        // clears both.
        current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
        if (ioctl(fd, FS_IOC_SETFLAGS, &current) != 0)
            why = "cannot set inode flags here (" + std::string(strerror(errno)) + ")";
    }
    close(fd);
    return why;
}

InodeFlags::InodeFlags(std::string path, int flags) : path_(std::move(path))
{
    why_ = set_inode_flags(path_, flags);
}

// Must run before the directory holding the path is removed, as an immutable file cannot be
// unlinked. An InodeFlags declared after its TempDir is destroyed first. When setting failed,
// nothing is touched.
InodeFlags::~InodeFlags()
{
    if (why_.empty()) set_inode_flags(path_, 0);
}

std::string enter_private_mount_namespace()
{
    if (unshare(CLONE_NEWNS) != 0)
        return "no mount namespace of its own (" + std::string(strerror(errno)) + ")";
    // Nothing mounted here may reach the namespace it came from.
    // Source and type are ignored here; given, so that no checker takes a
    // null for a missing text.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mounts private (" + std::string(strerror(errno)) + ")";
    return "";
}

bool bind_mount(const std::string &source, const std::string &target)
{
    // Call enter_private_mount_namespace first, or the mount is seen by every process sharing this
    // namespace.
    return mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr) == 0;
}

std::string reachable_temp_base()
{
    for (const std::string &base : {temp_area(), std::string("/tmp")})
        if (others_may_pass(base)) return base;
    return "";
}

TempDir::TempDir() : TempDir(temp_area()) {}

TempDir::TempDir(const std::string &base)
{
    std::string pattern = base + "/jobqueue-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real directory
    // name afterwards. The directory is open to its owner only.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
    // Without the links that may lead to the temporary area (TMPDIR set from
    // a $PWD reached through a link): tests that follow a path entry by entry
    // expect to meet only the links they made.
    char *real = realpath(pattern.c_str(), nullptr);
    path_ = real != nullptr ? real : pattern;
    free(real);
}

TempDir::~TempDir()
{
    remove_tree(path_);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string &path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    struct stat info;
    // lstat makes a dangling symbolic link count as existing.
    return lstat(path.c_str(), &info) == 0;
}

void make_directories(const std::string &path)
{
    // For /a/b this makes /a, then finds no further slash and makes the whole path. Starting at 1
    // skips the leading slash, which would give an empty name. A directory already there is
    // accepted.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + part);
        if (slash == std::string::npos) break;
    }
}

std::vector<std::string> list_directory(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    // A directory that cannot be opened looks the same as an empty one.
    if (dir == nullptr) return names;
    while (struct dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    // readdir promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
{
    // Files rather than pipes take the output, so a child that fills both streams cannot block
    // while this process waits for it.
    TempDir outputs;
    std::string outPath = outputs.file("out"), errPath = outputs.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input sees the end of it at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool overridden =
            std::any_of(environment.begin(), environment.end(), [&](const std::string &o) {
                // Compares names with their equals sign, so an extra PATH=/x replaces PATH but
                // leaves PATHEXT alone.
                return entry.substr(0, entry.find('=') + 1) ==
                       std::string_view(o).substr(0, o.find('=') + 1);
            });
        if (!overridden) env.emplace_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // These arrays only point into argv and env, so neither may change until the program has been
    // started.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid;
    // args[0] is used as a path without a search through PATH, and argv must not be empty. The
    // error comes back as the return value, not in errno. When the start fails, exitCode stays -1
    // and err holds the reason.
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = std::string("cannot start ") + argv[0] + ": " + strerror(spawned);
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int out = open(outPath.c_str(), O_RDONLY), err = open(errPath.c_str(), O_RDONLY);
    result.out = drain(out);
    result.err = drain(err);
    close(out);
    close(err);
    return result;
}

}  // namespace test_support
