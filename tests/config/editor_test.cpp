// jobqueue-config set and get: the lines a change rewrites, the changes it
// refuses with the file untouched, how it picks among queues of one Name,
// and changes racing the provider's RequestStateChange from other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/fs.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "attribute_faults.h"
#include "cmpimacs.h"
#include "config_lock.h"
#include "config_test_util.h"
#include "device_impl.h"
#include "fake_device.h"
#include "store_test_util.h"
#include "test_broker.h"
#include "test_support.h"

namespace {

using test_support::RunResult;

RunResult tool(const std::string &path, std::vector<std::string> args)
{
    std::vector<std::string> argv = {CONFIG_TOOL, args[0], "--file", path};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return test_support::run(argv);
}

// CRLF and LF sections, comments inside a section, a quoted value, a key
// written twice and in another case, other programs' sections around them.
const std::string kMixed =
    "# device queues\nversion = 3\n[Device]\nModel = x\n"
    "[CIM_JobQueue]\r\n"
    "Name=print\r\n"
    "SystemCreationClassName = S\r\n"
    "CreationClassName = C\r\n"
    "  ElementName   =   \"Print jobs\"  \r\n"
    "EnabledState=2\r\n"
    "# keep me\r\n"
    "enabledstate = 9\r\n"
    "\r\n"
    "[CIM_JobQueue]\n"
    "Name = scan\nSystemCreationClassName = S\nCreationClassName = C\nEnabledState = 3\n"
    "[Network]\nAddress = 192.0.2.10";

TEST(Set, RewritesOnlyTheNamedLinesOfTheQueue)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    RunResult result = tool(path, {"set", "print", "ElementName=Printer", "EnabledState=4",
                                   "HealthState=5", "OperationalStatus= { 2 ,3 }"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(test_support::read_file(path),
              "# device queues\nversion = 3\n[Device]\nModel = x\n"
              "[CIM_JobQueue]\r\n"
              "Name=print\r\n"
              "SystemCreationClassName = S\r\n"
              "CreationClassName = C\r\n"
              "  ElementName   =   Printer  \r\n"
              "EnabledState=4\r\n"
              "# keep me\r\n"
              "enabledstate = 4\r\n"
              "\tHealthState \t= \t5\r\n"
              "\tOperationalStatus \t= \t{2, 3}\r\n"
              "\r\n"
              "[CIM_JobQueue]\n"
              "Name = scan\nSystemCreationClassName = S\nCreationClassName = C\nEnabledState = 3\n"
              "[Network]\nAddress = 192.0.2.10");
    // A key added to a section of LF lines ends in LF.
    result = tool(path, {"set", "scan", "QueueStatus=1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string after = test_support::read_file(path);
    EXPECT_EQ(after.substr(after.find("[CIM_JobQueue]\n")),
              "[CIM_JobQueue]\n"
              "Name = scan\nSystemCreationClassName = S\nCreationClassName = C\nEnabledState = 3\n"
              "\tQueueStatus \t= \t1\n"
              "[Network]\nAddress = 192.0.2.10");
    EXPECT_EQ(test_support::list_directory(dir.path()),
              (std::vector<std::string>{"JobQueue.ini", "JobQueue.ini.lock"}));
}

// What the reader reads after a change is what was set: get shows it.
TEST(Set, AcceptedValuesReadBackExactly)
{
    struct Accepted {
        std::string key, value, shown;
    };
    const std::vector<Accepted> cases = {
        {"ElementName",
         "Drucker \xC3\xBC"
         "ber alles",
         "Drucker \xC3\xBC"
         "ber alles"},
        {"ElementName", "a=b # c", "a=b # c"},
        {"ElementName", "\"half", "\"half"},
        {"ElementName", std::string(63, 'e'), std::string(63, 'e')},
        {"QueueStatusInfo", "in the middle  of\tblanks", "in the middle  of\tblanks"},
        {"EnabledState", "0", "0"},
        {"EnabledState", "007", "7"},
        {"HealthState", "65535", "65535"},
        {"MaxJobsOnQueue", "2147483647", "2147483647"},
        {"OperationalStatus", "2", "2"},
        {"OperationalStatus", "{2, 10, 65535}", "2,10,65535"},
        {"operationalstatus", "3,4", "3,4"},
    };
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        RunResult set = tool(path, {"set", "print", c.key + "=" + c.value});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        RunResult get = tool(path, {"get", "print", c.key});
        ASSERT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out, c.shown + "\n");
    }
    // The other queue never changed.
    EXPECT_EQ(store_test::read_entries(path)[1],
              "Name=scan|SCCN=S|CCN=C|SN=fake-system|EN=|QSI=|ES=3|RS=0|HS=0|MJ=0|QS=0|OS={}");
}

TEST(Set, RefusesAndLeavesTheFileByteIdentical)
{
    struct Refused {
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    };
    const std::vector<Refused> cases = {
        {{"nosuch", "EnabledState=2"}, 1, "no job queue named \"nosuch\""},
        {{"Print", "EnabledState=2"}, 1, "no job queue named \"Print\""},
        {{"print", "Colour=red"}, 1, "unknown key \"Colour\""},
        {{"print", "SystemName=other"}, 1, "SystemName cannot be set"},
        {{"print", "Name=other"}, 1, "Name is one of the four keys"},
        {{"print", "SystemCreationClassName=T"},
         1,
         "SystemCreationClassName is one of the four keys"},
        {{"print", "creationclassname=D"}, 1, "CreationClassName is one of the four keys"},
        {{"print", "ElementName="}, 1, "an empty value is ignored"},
        {{"print", "ElementName=two\nlines"}, 1, "line feed or carriage return"},
        {{"print", "QueueStatusInfo=cr\rhere"}, 1, "line feed or carriage return"},
        {{"print", "ElementName=" + std::string(64, 'e')},
         1,
         "ElementName is 64 bytes; the provider keeps at most 63"},
        {{"print", "Name=" + std::string(128, 'n')},
         1,
         "Name is 128 bytes; the provider keeps at most 127"},
        {{"print", "ElementName= leading"},
         1,
         "would read ElementName \" leading\" as \"leading\""},
        {{"print", "ElementName=trailing\t"}, 1, "as \"trailing\""},
        {{"print", "ElementName=\"quoted\""}, 1, "as \"quoted\""},
        {{"print", "ElementName=caf\xE9"}, 1, "not valid UTF-8 at byte 4"},
        {{"print", "EnabledState=65536"}, 1, "out of range"},
        {{"print", "EnabledState=-1"}, 1, "out of range"},
        {{"print", "MaxJobsOnQueue=2147483648"}, 1, "out of range"},
        {{"print", "MaxJobsOnQueue=99999999999999999999"}, 1, "plain decimal number"},
        {{"print", "HealthState=5x"}, 1, "plain decimal number"},
        {{"print", "HealthState=+5"}, 1, "plain decimal number"},
        {{"print", "HealthState= 5"}, 1, "plain decimal number"},
        {{"print", "OperationalStatus=2,,3"}, 1, "plain decimal number"},
        {{"print", "OperationalStatus=2,"}, 1, "an empty element"},
        {{"print", "OperationalStatus=2,70000"}, 1, "out of range"},
        {{"print", "EnabledState=2", "enabledstate=3"}, 1, "EnabledState is given twice"},
        // A good change with a refused one writes nothing.
        {{"print", "EnabledState=4", "HealthState=high"}, 1, "plain decimal number"},
        {{"print", "EnabledState"}, 2, "not KEY=VALUE"},
        {{"print"}, 2, "set takes QUEUE KEY=VALUE"},
    };
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    for (const Refused &c : cases) {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        RunResult result = tool(path, args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(test_support::read_file(path), kMixed);
    }
    for (const std::string &name : test_support::list_directory(dir.path()))
        EXPECT_TRUE(name == "JobQueue.ini" || name == "JobQueue.ini.lock") << name;

    // No file, or no regular one: nothing is created.
    RunResult missing = tool(dir.file("missing.ini"), {"set", "print", "EnabledState=2"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
    EXPECT_FALSE(test_support::file_exists(dir.file("missing.ini")));
    EXPECT_EQ(tool(dir.path(), {"set", "print", "EnabledState=2"}).exitCode, 2);
}

TEST(Set, KeysMayBeRestatedUnchanged)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    RunResult result = tool(path, {"set", "print", "Name=print", "CreationClassName=C"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test_support::read_file(path), kMixed);
}

// A Name that is not valid UTF-8 is named as the provider publishes it, or
// by the file's own bytes; the edit keeps those bytes.
TEST(Set, ANameThatIsNotUtf8IsNamedAsPublishedOrByItsBytes)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    auto queue = [](const std::string &state) {
        return "[CIM_JobQueue]\nName = f\xFCr\nSystemCreationClassName = S\n"
               "CreationClassName = C\nEnabledState = " +
               state + "\n";
    };
    for (const std::string name : {"f\xEF\xBF\xBDr", "f\xFCr"}) {
        SCOPED_TRACE(name[1] == '\xFC' ? "the file's bytes" : "the published name");
        test_support::write_file(path, queue("2"));
        RunResult set = tool(path, {"set", name, "EnabledState=3"});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        EXPECT_EQ(test_support::read_file(path), queue("3"));
        EXPECT_EQ(tool(path, {"get", name, "EnabledState"}).out, "3\n");
    }
}

// Sections sharing a Name: the first is taken, the class options pick others;
// a section repeating the first one's four keys is never written.
TEST(Set, PicksAmongQueuesOfOneName)
{
    const std::string file =
        "[CIM_JobQueue]\nName = dup\nSystemCreationClassName = S\nCreationClassName = C\n"
        "[CIM_JobQueue]\nName = dup\nSystemCreationClassName = S\nCreationClassName = D\n"
        "[CIM_JobQueue]\nName = dup\nSystemCreationClassName = S\nCreationClassName = C\n";
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, file);

    RunResult first = tool(path, {"set", "dup", "HealthState=1"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("3 job queues are named \"dup\"; changing the first"),
              std::string::npos)
        << first.err;
    RunResult second = tool(path, {"set", "--creation-class", "D", "dup", "HealthState=2"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(tool(path, {"set", "--quiet", "dup", "QueueStatus=3"}).err, "");
    RunResult none = tool(path, {"set", "--creation-class", "E", "dup", "HealthState=3"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("with CreationClassName \"E\""), std::string::npos) << none.err;

    std::vector<std::string> entries = store_test::read_entries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_NE(entries[0].find("|HS=1|MJ=0|QS=3|"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("|HS=2|MJ=0|QS=0|"), std::string::npos) << entries[1];
    EXPECT_NE(entries[2].find("|HS=0|MJ=0|QS=0|"), std::string::npos) << entries[2];

    RunResult get = tool(path, {"get", "--system-creation-class", "S", "--creation-class", "D",
                                "dup", "healthstate"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "2\n");
}

TEST(Get, PrintsThePublishedPropertiesOrOneValue)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    RunResult all = tool(path, {"get", "print"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "Name=print\nSystemCreationClassName=S\nCreationClassName=C\nSystemName=fake-system\n"
              "ElementName=Print jobs\nQueueStatusInfo=\nEnabledState=9\nRequestedState=0\n"
              "HealthState=0\nMaxJobsOnQueue=0\nQueueStatus=0\nOperationalStatus=\n");
    EXPECT_EQ(tool(path, {"get", "print", "systemname"}).out, "fake-system\n");
    EXPECT_EQ(tool(path, {"get", "print", "EnabledState"}).out, "9\n");

    struct Failing {
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    };
    const std::vector<Failing> cases = {
        {{"get", "nosuch"}, 1, "no job queue named \"nosuch\""},
        {{"get", "print", "Colour"}, 1, "unknown key \"Colour\""},
        {{"get"}, 2, "get takes QUEUE [KEY]"},
        {{"get", "print", "Name", "extra"}, 2, "get takes QUEUE [KEY]"},
    };
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult result = tool(path, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(tool(dir.file("missing.ini"), {"get", "print"}).exitCode, 2);
    // The provider's trace must not mix into the answer.
    RunResult traced = test_support::run({CONFIG_TOOL, "get", "--file", path, "print", "Name"},
                                         {"DEBUG_PROVIDER=YES"});
    EXPECT_EQ(traced.out, "print\n");
}

// The note on queues sharing a Name suggests an option only when it tells
// them apart from the one taken, and says when none can.
TEST(Get, NoteSuggestsOnlyOptionsThatTellTheQueuesApart)
{
    auto queue = [](const char *systemClass, const char *creationClass) {
        return std::string("[CIM_JobQueue]\nName = dup\nSystemCreationClassName = ") + systemClass +
               "\nCreationClassName = " + creationClass + "\n";
    };
    struct NoteCase {
        const char *what;
        std::string file;
        std::vector<std::string> select;
        std::vector<const char *> present, absent;
    };
    const std::vector<NoteCase> cases = {
        {"identical keys",
         queue("S", "C") + queue("S", "C"),
         {},
         {"2 job queues are named \"dup\"", "1 has the same four keys as the first"},
         {"--creation-class", "--system-creation-class"}},
        {"another creation class",
         queue("S", "C") + queue("S", "D") + queue("S", "C"),
         {},
         {"; --creation-class chooses another", "1 has the same four keys"},
         {"--system-creation-class"}},
        {"another system creation class",
         queue("S", "C") + queue("T", "C"),
         {},
         {"; --system-creation-class chooses another"},
         {"--creation-class", "same four keys"}},
        {"both differ",
         queue("S", "C") + queue("T", "D"),
         {},
         {"--system-creation-class and --creation-class choose another"},
         {"same four keys"}},
        {"an option given, the rest identical",
         queue("S", "C") + queue("S", "D") + queue("S", "C"),
         {"--creation-class", "C"},
         {"2 job queues are named \"dup\"", "1 has the same four keys"},
         {"--creation-class chooses", "--system-creation-class"}},
    };
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    for (const NoteCase &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(path, c.file);
        std::vector<std::string> args = {"get"};
        args.insert(args.end(), c.select.begin(), c.select.end());
        args.insert(args.end(), {"dup", "Name"});
        RunResult get = tool(path, args);
        ASSERT_EQ(get.exitCode, 0) << get.err;
        EXPECT_EQ(get.out, "dup\n");
        for (const char *part : c.present)
            EXPECT_NE(get.err.find(part), std::string::npos) << get.err;
        for (const char *part : c.absent)
            EXPECT_EQ(get.err.find(part), std::string::npos) << get.err;
        args.insert(args.begin() + 1, "--quiet");
        EXPECT_EQ(tool(path, args).err, "");
    }
}

// FILE is given with --file to every verb; check also takes it as its
// argument. A get or set whose QUEUE looks like a file says how to give one.
TEST(Tool, TakesTheFileTheSameWayForEveryVerb)
{
    test_support::TempDir dir;
    std::string path = dir.file("other.ini");
    test_support::write_file(path, kMixed);
    RunResult asArgument = test_support::run({CONFIG_TOOL, "check", path});
    RunResult asOption = test_support::run({CONFIG_TOOL, "check", "--file", path});
    EXPECT_EQ(asOption.exitCode, asArgument.exitCode);
    EXPECT_EQ(asOption.out, asArgument.out);
    EXPECT_NE(asOption.out.find("2 job queues"), std::string::npos) << asOption.out;
    EXPECT_EQ(test_support::run({CONFIG_TOOL, "check", "--file", path, path}).exitCode, 2);

    // The built-in file holds a queue whose Name looks like a path.
    test_support::make_directories(config_test::config_dir());
    test_support::write_file(CONFIG_PATH,
                             "[CIM_JobQueue]\nName = spool/a.ini\nSystemCreationClassName = S\n"
                             "CreationClassName = C\n");
    struct Hinted {
        std::vector<std::string> args;
        int exitCode;
        std::string hint;  // empty: none
    };
    const std::vector<Hinted> cases = {
        {{"get", path, "print"}, 1, "get --file " + path + " print"},
        {{"set", path, "print", "EnabledState=4"},
         2,
         "set --file " + path + " print EnabledState=4"},
        {{"get", "spool/a.ini", "Name"}, 0, ""},
        {{"get", "nosuch", "Name"}, 1, ""},
    };
    for (const Hinted &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> argv = {CONFIG_TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult result = test_support::run(argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.hint.empty())
            EXPECT_EQ(result.err.find("--file"), std::string::npos) << result.err;
        else
            EXPECT_NE(result.err.find("a file is given with --file: jobqueue-config " + c.hint),
                      std::string::npos)
                << result.err;
    }
    EXPECT_EQ(test_support::read_file(path), kMixed);
}

// ---- Why a change was not written --------------------------------------------

constexpr int kCannotPrepare = 125;  // the child could not make its world here

// The current process, a forked child, in a mount namespace of its own: as
// root directly, otherwise as root of a new user namespace.
bool own_mount_namespace()
{
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto write_text = [](const char *path, const std::string &text) {
            int fd = open(path, O_WRONLY);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Root writes anywhere; without this capability it obeys the modes as any
// other account does (a program it starts has it no more).
bool without_dac_override()
{
    return geteuid() != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0;
}

bool write_whole(const std::string &path, const std::string &content, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    bool ok = fd >= 0 &&
              write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return fd >= 0 && close(fd) == 0 && ok;
}

// The world a change meets, made in a child in this order.
struct World {
    const char *tmpfs = nullptr;  // mount options of a fresh tmpfs for the directory
    bool lockFile = false;        // the private lock file is there already
    bool readOnly = false;        // the tmpfs remounted read-only
    bool readOnlyDirectory = false;
    bool fileSizeLimit = false;  // below the file's size
    bool aclNotKept = false;     // the file has an ACL, and no fsetxattr may set one
};

struct Confined {
    int exitCode = -1;  // of the tool; kCannotPrepare when the world cannot be made here
    std::string err;
    bool unchanged = false;  // the file byte-identical and no temporary file left
};

// Runs `set --file DIR/JobQueue.ini print EnabledState=4` in a child that
// makes the world first and compares the file afterwards.
Confined set_confined(const World &world)
{
    test_support::TempDir dir, outputs;
    const std::string file = dir.file("JobQueue.ini"), err = outputs.file("err");
    const std::string content = kMixed + "\n# " + std::string(40000, 'x') + "\n";
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        const std::string &d = dir.path();
        bool made =
            (!world.tmpfs ||
             (own_mount_namespace() && mount("tmpfs", d.c_str(), "tmpfs", 0, world.tmpfs) == 0)) &&
            write_whole(file, content, 0644) &&
            (!world.lockFile || write_whole(file + ".lock", "", 0600)) &&
            (!world.readOnly ||
             mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) &&
            (!world.readOnlyDirectory || (without_dac_override() && chmod(d.c_str(), 0555) == 0));
        made =
            made && (!world.aclNotKept ||
                     (setxattr(file.c_str(), "system.posix_acl_access",
                               test_support::group_reads_named_user_writes(65534).data(),
                               test_support::group_reads_named_user_writes(65534).size(), 0) == 0 &&
                      test_support::fail_every_fsetxattr(outputs.path())));
        struct rlimit limit = {16384, 16384};
        if (!made || (world.fileSizeLimit && setrlimit(RLIMIT_FSIZE, &limit) != 0))
            _exit(kCannotPrepare);
        std::vector<std::string> args = {CONFIG_TOOL, "set",   "--file",
                                         file,        "print", "EnabledState=4"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            _exit(99);
        bool unchanged = test_support::read_file(file) == content;
        for (const std::string &name : test_support::list_directory(d))
            unchanged = unchanged && (name == "JobQueue.ini" || name == "JobQueue.ini.lock");
        _exit(WEXITSTATUS(status) + (unchanged ? 0 : 10));
    }
    Confined result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return result;
    int code = WEXITSTATUS(status);
    result.exitCode = code == kCannotPrepare || code == 99 ? code : code % 10;
    result.unchanged = code < 10;
    result.err = test_support::file_exists(err) ? test_support::read_file(err) : "";
    chmod(dir.path().c_str(), 0700);  // so that it can be removed
    return result;
}

// The message names what stopped the change, wherever it happened: taking
// the lock, creating, writing or renaming the new file, or the path rule.
TEST(Set, NamesTheCauseWhenTheFileIsNotWritten)
{
    struct Cause {
        const char *what;
        World world;
        std::vector<const char *> message;
    };
    const std::vector<Cause> causes = {
        // Without a lock file to create the file's own lock is taken, and the
        // new file is what fails.
        {"read-only file system, no lock file yet",
         {"size=1m", false, true},
         {"cannot be replaced: the file system is read-only"}},
        {"read-only file system, lock file there",
         {"size=1m", true, true},
         {"cannot be replaced: the file system is read-only"}},
        {"no space for the new file",
         {"size=64k", true},
         {"cannot be replaced: no space left on the file system"}},
        {"the new file beyond the file size limit",
         {nullptr, true, false, false, true},
         {"cannot be replaced: the new file would exceed the file size limit"}},
        {"no permission to create the lock file",
         {nullptr, false, false, true},
         {"cannot be replaced: permission denied"}},
        {"no permission to create the new file",
         {nullptr, true, false, true},
         {"cannot be replaced: permission denied"}},
        // As a security module refuses it: the new file would grant more.
        {"an ACL the new file cannot be given",
         {nullptr, true, false, false, false, true},
         {"cannot be replaced: the new file cannot be given its extended attribute "
          "system.posix_acl_access: operation not permitted"}},
    };
    std::string skipped;
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.what);
        Confined result = set_confined(c.world);
        if (result.exitCode == kCannotPrepare) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
            continue;
        }
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_TRUE(result.unchanged) << result.err;
        for (const char *part : c.message)
            EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "cannot be made here (no mount namespace, no ACL or no seccomp filter): "
                     << skipped;
}

// `check` warns that a state change will be refused for `path`, and `set`
// refuses, both for `reason`.
void expect_check_and_set_refuse(const std::string &path, const std::string &reason)
{
    config_test::CheckResult checked = config_test::check(path);
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.err.find(path + ": warning: a state change will be refused: "),
              std::string::npos)
        << checked.err;
    EXPECT_NE(checked.err.find(reason), std::string::npos) << checked.err;
    RunResult set = tool(path, {"set", "print", "HealthState=5"});
    EXPECT_EQ(set.exitCode, 3);
    EXPECT_NE(set.err.find(path + ": refused: "), std::string::npos) << set.err;
    EXPECT_NE(set.err.find(reason), std::string::npos) << set.err;
}

// `check` warns of what `set` and a state change refuse, with the same
// reason, and neither judges the file's own mode.
TEST(SetAndCheck, JudgeThePathAsAStateChangeDoes)
{
    struct PathCase {
        const char *what;
        bool needsRoot;
        // Answers the path to use, made in `dir` (0700) and `shared` (01777).
        std::function<std::string(const test_support::TempDir &dir,
                                  const test_support::TempDir &shared)>
            prepare;
        const char *refusal;  // null: accepted
    };
    const std::string clean =
        "[CIM_JobQueue]\nName = print\nSystemCreationClassName = S\nCreationClassName = C\n";
    auto file_in = [&](const test_support::TempDir &d) {
        std::string path = d.file("JobQueue.ini");
        test_support::write_file(path, clean);
        return path;
    };
    const std::vector<PathCase> cases = {
        {"a file anyone may write", false,
         [&](const auto &d, const auto &) {
             std::string p = file_in(d);
             chmod(p.c_str(), 0666);
             return p;
         },
         nullptr},
        {"a directory its group may write", false,
         [&](const auto &d, const auto &) {
             chmod(d.path().c_str(), 0770);
             return file_in(d);
         },
         nullptr},
        {"a directory others may write", false,
         [&](const auto &d, const auto &) {
             chmod(d.path().c_str(), 0707);
             return file_in(d);
         },
         "is writable by others without the sticky bit"},
        {"a second hard link", false,
         [&](const auto &d, const auto &) {
             std::string p = file_in(d);
             link(p.c_str(), d.file("copy.ini").c_str());
             return p;
         },
         "has 2 hard links; replacing it would split them"},
        {"another account's link in a shared directory", true,
         [&](const auto &d, const auto &shared) {
             std::string link = shared.file("JobQueue.ini");
             symlink(file_in(d).c_str(), link.c_str());
             lchown(link.c_str(), 65534, 65534);
             return link;
         },
         "belongs to another account (uid 65534) in a directory others can create entries in"},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        test_support::TempDir dir, shared;
        chmod(shared.path().c_str(), 01777);
        std::string path = c.prepare(dir, shared);
        std::string target = dir.file("JobQueue.ini");
        struct stat before;
        ASSERT_EQ(stat(target.c_str(), &before), 0);

        if (c.refusal == nullptr) {
            config_test::CheckResult checked = config_test::check(path);
            RunResult set = tool(path, {"set", "print", "HealthState=5"});
            struct stat after;
            ASSERT_EQ(stat(target.c_str(), &after), 0);
            EXPECT_EQ(checked.exitCode, 0) << checked.err;
            EXPECT_EQ(set.exitCode, 0) << set.err;
            EXPECT_NE(test_support::read_file(target), clean);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            expect_check_and_set_refuse(path, c.refusal);
            struct stat after;
            ASSERT_EQ(stat(target.c_str(), &after), 0);
            EXPECT_EQ(test_support::read_file(target), clean);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        chmod(dir.path().c_str(), 0700);
        chmod(shared.path().c_str(), 0700);
    }
}

// A rename that would fail is named by `check` and refused by `set` with the
// same reason, before anything is written. Inode flags need root and a file
// system that has them; the mount a namespace of the test's own.
TEST(SetAndCheck, NameWhatTheRenameWouldFailOn)
{
    const std::string clean =
        "[CIM_JobQueue]\nName = print\nSystemCreationClassName = S\nCreationClassName = C\n";
    struct Case {
        const char *what;
        bool onDirectory;
        int flags;
        const char *reason;
    };
    const Case cases[] = {
        {"an immutable file", false, FS_IMMUTABLE_FL, "JobQueue.ini is immutable"},
        {"an append-only file", false, FS_APPEND_FL, "JobQueue.ini is append-only"},
        {"an append-only directory", true, FS_APPEND_FL, "is append-only"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        std::string path = dir.file("JobQueue.ini");
        test_support::write_file(path, clean);
        test_support::InodeFlags flags(c.onDirectory ? dir.path() : path, c.flags);
        if (!flags.why().empty()) {
            skipped += std::string(c.what) + ": " + flags.why() + "; ";
            continue;
        }
        expect_check_and_set_refuse(path, c.reason);
        EXPECT_EQ(test_support::read_file(path), clean);
    }

    test_support::TempDir dir, persistent;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, clean);
    std::string copy = persistent.file("JobQueue.ini");
    test_support::write_file(copy, clean);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!test_support::enter_private_mount_namespace().empty() ||
            !test_support::bind_mount(copy, path))
            _exit(77);
        expect_check_and_set_refuse(path, "is a mount point");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        skipped += "a file mounted over the path: no mount namespace of the test's own";
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(test_support::read_file(copy), clean);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What an integrator keeps beside the file, under any name, survives a
// change; only the temporary files a killed writer left are removed.
TEST(Set, KeepsWhatTheIntegratorKeepsBesideTheFile)
{
    test_support::TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, kMixed);
    for (const char *name : {".JobQueue.ini.backup", ".JobQueue.ini.mycopy", "JobQueue.ini.orig"})
        test_support::write_file(dir.file(name), name);
    test_support::write_file(dir.file(".JobQueue.ini.Xy12Zq.jobqueue-tmp"), "partial");
    RunResult result = tool(path, {"set", "print", "HealthState=5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test_support::list_directory(dir.path()),
              (std::vector<std::string>{".JobQueue.ini.backup", ".JobQueue.ini.mycopy",
                                        "JobQueue.ini", "JobQueue.ini.lock", "JobQueue.ini.orig"}));
    EXPECT_EQ(test_support::read_file(dir.file(".JobQueue.ini.backup")), ".JobQueue.ini.backup");
}

// ---- Racing the provider -----------------------------------------------------

const testbroker::ProviderLibrary &provider()
{
    static std::unique_ptr<testbroker::ProviderLibrary> loaded = [] {
        std::string error;
        auto lib =
            testbroker::ProviderLibrary::open(CONFIG_PROVIDER, "Kelmar_JobQueueProvider", &error);
        if (!lib) ADD_FAILURE() << error;
        return lib;
    }();
    if (!loaded) abort();
    return *loaded;
}

constexpr int kRounds = 25;

// Every property the racers write has a line from the start, so the file
// after any number of changes is this text with their values.
struct Values {
    int health = 0, queueStatus = 0, info = 0;  // the tool's, on q0, q0, q1
    int state0 = 0, state1 = 0;                 // the provider's, on q0, q1
};

std::string config_with(const Values &v)
{
    auto queue = [](const std::string &name, int state, const std::string &rest) {
        return "[CIM_JobQueue]\nName = " + name +
               "\nSystemCreationClassName = S\nCreationClassName = C\n" +
               "EnabledState = " + std::to_string(state) +
               "\n# set by the provider\nRequestedState = " + std::to_string(state) + "\n" + rest;
    };
    return "# shared by the tool and the provider\n[Device]\nModel = x\n" +
           queue("q0", v.state0,
                 "HealthState = " + std::to_string(v.health) +
                     "\nQueueStatus = " + std::to_string(v.queueStatus) + "\n") +
           "[Other]\nkeep = me\n" +
           queue("q1", v.state1, "QueueStatusInfo = info " + std::to_string(v.info) + "\n");
}

// A tool writer: before each change its own last value must still be there,
// so a change another writer lost shows up at once. Exit status 0 or the round.
[[noreturn]] void tool_writer(const std::string &queue, const std::string &key,
                              const std::string &prefix)
{
    for (int round = 1; round <= kRounds; ++round) {
        RunResult get = test_support::run({CONFIG_TOOL, "get", queue, key});
        if (get.exitCode != 0 || get.out != prefix + std::to_string(round - 1) + "\n")
            _exit(100 + round);
        RunResult set = test_support::run(
            {CONFIG_TOOL, "set", queue, key + "=" + prefix + std::to_string(round)});
        if (set.exitCode != 0) _exit(100 + round);
    }
    _exit(0);
}

// A provider writer, through RequestStateChange in the in-process broker.
[[noreturn]] void provider_writer(const std::string &queue)
{
    testbroker::Broker broker;
    CMPIContext *context = broker.newContext();
    CMPIMethodMI *mi = provider().createMethodMI(broker.cmpi(), context, nullptr);
    if (mi == nullptr) _exit(99);
    for (int round = 1; round <= kRounds; ++round) {
        JobQueueEntry *found = nullptr;
        find_job_queue_in_file(CONFIG_PATH, queue.c_str(), "S", "C", "fake-system", &found);
        bool kept = found && found->RequestedState == round - 1 && found->EnabledState == round - 1;
        free_JobQueue_data(found);
        if (!kept) _exit(100 + round);

        CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
        broker.addKey(path, "Name", queue);
        broker.addKey(path, "SystemCreationClassName", "S");
        broker.addKey(path, "CreationClassName", "C");
        broker.addKey(path, "SystemName", "fake-system");
        CMPIArgs *in = broker.newArgs();
        CMPIValue v;
        v.uint16 = static_cast<CMPIUint16>(round);
        CMAddArg(in, "RequestedState", &v, CMPI_uint16);
        testbroker::Result result = broker.newResult();
        CMPIStatus st = mi->ft->invokeMethod(mi, context, result.cmpi(), path, "RequestStateChange",
                                             in, broker.newArgs());
        std::vector<CMPIData> data = result.data();
        if (st.rc != CMPI_RC_OK || data.size() != 1 || data[0].value.uint32 != 0)
            _exit(100 + round);
        broker.endRequest();
        context = broker.newContext();
    }
    _exit(0);
}

TEST(Set, RacesRequestStateChangeWithoutLosingAChange)
{
    reset_fake_device();
    // Leftovers of an earlier run would fail the final listing.
    std::filesystem::remove_all(config_test::config_dir());
    test_support::make_directories(config_test::config_dir());
    test_support::write_file(CONFIG_PATH, config_with({}));
    provider();  // loaded before the fork, as a broker would have it

    struct Writer {
        const char *what;
        std::function<void()> run;
    };
    const std::vector<Writer> writers = {
        {"tool, q0 HealthState", [] { tool_writer("q0", "HealthState", ""); }},
        {"tool, q0 QueueStatus", [] { tool_writer("q0", "QueueStatus", ""); }},
        {"tool, q1 QueueStatusInfo", [] { tool_writer("q1", "QueueStatusInfo", "info "); }},
        {"provider, q0", [] { provider_writer("q0"); }},
        {"provider, q1", [] { provider_writer("q1"); }},
    };
    std::vector<pid_t> children;
    fflush(nullptr);
    for (const Writer &w : writers) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) w.run();
        children.push_back(child);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << writers[i].what << ": status " << status
            << " (100 + the round that found a change lost)";
    }
    Values done{kRounds, kRounds, kRounds, kRounds, kRounds};
    EXPECT_EQ(test_support::read_file(CONFIG_PATH), config_with(done));
    for (const std::string &name : test_support::list_directory(config_test::config_dir()))
        EXPECT_TRUE(name == "JobQueue.ini" || name == "JobQueue.ini.lock") << name;
}

// A state change's handler that records through `jobqueue-config set`
// (directly, or through a shell) while its change holds the lock: the set
// works at once, and the change keeps its edit beside the state it records.
TEST(Set, RunByTheHandlerOfAChangeInProgressWorksAtOnce)
{
    reset_fake_device();
    std::filesystem::remove_all(config_test::config_dir());
    test_support::make_directories(config_test::config_dir());
    test_support::write_file(CONFIG_PATH, config_with({}));
    testbroker::Broker broker;
    CMPIContext *context = broker.newContext();
    CMPIMethodMI *mi = provider().createMethodMI(broker.cmpi(), context, nullptr);
    ASSERT_NE(mi, nullptr);
    RunResult direct, shell;
    fake_device().onStateChange = [&] {
        direct = test_support::run({CONFIG_TOOL, "set", "q0", "HealthState=7"});
        shell = test_support::run(
            {"/bin/sh", "-c", std::string(CONFIG_TOOL) + " set q1 'QueueStatusInfo=info 7'"});
    };
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    broker.addKey(path, "Name", "q0");
    broker.addKey(path, "SystemCreationClassName", "S");
    broker.addKey(path, "CreationClassName", "C");
    broker.addKey(path, "SystemName", "fake-system");
    CMPIArgs *in = broker.newArgs();
    CMPIValue v;
    v.uint16 = 3;
    CMAddArg(in, "RequestedState", &v, CMPI_uint16);
    testbroker::Result result = broker.newResult();
    CMPIStatus st = mi->ft->invokeMethod(mi, context, result.cmpi(), path, "RequestStateChange", in,
                                         broker.newArgs());
    fake_device().onStateChange = nullptr;
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_EQ(direct.exitCode, 0) << direct.err;
    EXPECT_EQ(shell.exitCode, 0) << shell.err;
    Values done;
    done.health = 7;
    done.info = 7;
    done.state0 = 3;
    EXPECT_EQ(test_support::read_file(CONFIG_PATH), config_with(done));
}

// The same through the device's handler program, which the device layer
// starts through an intermediate process while the change holds the lock.
TEST(Set, RunByTheStateHandlerProgramWorksAtOnce)
{
    test_support::TempDir dir;
    const std::string path = dir.file("JobQueue.ini");
    test_support::write_file(path, config_with({}));
    const std::string handler = dir.file("jobqueue-state");
    test_support::write_file(handler, "#!/bin/sh\nexec " + std::string(CONFIG_TOOL) +
                                          " set --file " + path + " \"$1\" HealthState=\"$2\"\n");
    ASSERT_EQ(chmod(handler.c_str(), 0755), 0);
    JobQueueConfigLock change(path.c_str(), 1);
    ASSERT_TRUE(change.locked());
    EXPECT_EQ(jobqueue_device::change_state(handler.c_str(), TEST_LOCK_TIMEOUT, "q0", 8), 0);
    Values done;
    done.health = 8;
    EXPECT_EQ(test_support::read_file(path), config_with(done));
}

}  // namespace
