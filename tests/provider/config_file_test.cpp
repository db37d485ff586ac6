// What every operation makes of a configuration path that is no regular
// file, of a system name longer than the platform is asked for, of a line
// longer than the address space allows, and of a device layer with text
// rules of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <functional>
#include <string>
#include <vector>

#include "provider_fixture.h"
#include "store_test_util.h"

using testbroker::Result;

namespace {

struct Kind {
    // Also serves as the test name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char *what;
    std::function<int(const std::string &path)> make;  // 0 when the path was made
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.what;
}

class NonRegularConfig : public ProviderTest, public ::testing::WithParamInterface<Kind> {
protected:
    // The path has to be free before make runs, because mkfifo, symlink and mkdir all refuse an
    // existing name. A failed assertion here keeps the test body from running against the wrong
    // kind of file.
    void SetUp() override
    {
        ProviderTest::SetUp();
        removeConfig();
        ASSERT_EQ(GetParam().make(configPath()), 0) << GetParam().what;
    }
    void TearDown() override
    {
        removeConfig();
        // This is for the directory case. For the other kinds rmdir fails and its result is
        // ignored. Both removals come before the base class takes its own state down.
        rmdir(configPath().c_str());
        ProviderTest::TearDown();
    }
};

// A FIFO without a writer would block a plain open; a device never ends.
// Each operation fails as for a missing file, and nothing waits.
TEST_P(NonRegularConfig, EveryOperationFailsAsForAnUnreadableFile)
{
    {
        // Each operation gets a result of its own, so the check for no events speaks for that
        // operation alone.
        Result result = broker->newResult();
        CMPIStatus status = enumNames(result, classPath());
        EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(message(status), "Enumerate Instance Names Failed");
        EXPECT_TRUE(result.events().empty());
    }
    {
        Result result = broker->newResult();
        CMPIStatus status = enumInstances(result, classPath());
        EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(message(status), "Enumerate Instances Failed");
        EXPECT_TRUE(result.events().empty());
    }
    {
        Result result = broker->newResult();
        CMPIStatus status = getInstance(result, queuePath("print"));
        // Operations on one queue answer not found where the enumerations answer failed: with
        // nothing readable there is no queue to match.
        EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
        EXPECT_EQ(message(status), "Get Instance Failed");
        EXPECT_TRUE(result.events().empty());
    }
    {
        Result result = broker->newResult();
        CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
        EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
        EXPECT_EQ(message(status), "No Such Instance Found");
        EXPECT_TRUE(result.events().empty());
        // The request must stop at the lookup; a call counted here would mean the device was asked
        // to change a queue that was never found.
        EXPECT_EQ(fake_device().stateChangeCalls, 0);
    }
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the device. The check below
    // would thus notice an operation that had put a regular file in the link's place.
    ASSERT_EQ(lstat(configPath().c_str(), &st), 0) << "the path is left as it was";
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

// Each maker passes on the system call's own result, 0 for success, which SetUp asserts. The links
// go to devices that exist on Linux, so no special rights are needed to create a device node.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NonRegularConfig,
    ::testing::Values(Kind{"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
                      Kind{"link_to_dev_zero",
                           [](const std::string &p) { return symlink("/dev/zero", p.c_str()); }},
                      Kind{"link_to_dev_urandom",
                           [](const std::string &p) { return symlink("/dev/urandom", p.c_str()); }},
                      Kind{"directory",
                           [](const std::string &p) { return mkdir(p.c_str(), 0700); }}),
    [](const ::testing::TestParamInfo<Kind> &info) { return info.param.what; });

using LongSystemName = ProviderTest;

// A 64-character host name, the longest Linux allows, is published whole,
// and the published name is the one the lookup and the editor match.
TEST_F(LongSystemName, TheEnumeratedPathChangesItsQueue)
{
    fake_device().systemName = std::string(64, 'h');
    const std::string published(64, 'h');
    {
        Result result = broker->newResult();
        ASSERT_EQ(enumNames(result, classPath()).rc, CMPI_RC_OK);
        ASSERT_EQ(result.paths().size(), 3u);
        // Index 1 is scan, because paths arrive in the order of the sections: print, scan, fax.
        CMPIData key = CMGetKey(result.paths()[1], "SystemName", nullptr);
        ASSERT_EQ(key.type, CMPI_string);
        EXPECT_EQ(text(key.value.string), published);
    }
    // The full name must match and the empty one must not. The second half matters: a lookup that
    // ignored SystemName, or treated an empty one as a wildcard, would pass the first half.
    for (const std::string &name : {published, std::string()}) {
        Result found = broker->newResult();
        EXPECT_EQ(getInstance(found,
                              queuePath("scan", "CIM_ComputerSystem", "CIM_JobQueue", name.c_str()))
                      .rc,
                  name.empty() ? CMPI_RC_ERR_NOT_FOUND : CMPI_RC_OK)
            << "SystemName \"" << name << "\"";
    }
    Result result = broker->newResult();
    CMPIStatus status =
        invoke(result, queuePath("scan", "CIM_ComputerSystem", "CIM_JobQueue", published.c_str()),
               "RequestStateChange", stateArgs(2));
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    ASSERT_EQ(result.data().size(), 1u);
    EXPECT_EQ(result.data()[0].value.uint32, 0u);
    // All three queues are compared, not only scan, so an edit that landed in a neighbouring
    // section would show.
    EXPECT_EQ(store_test::read_states(configPath()),
              (std::vector<std::string>{"print=2/2", "scan=2/2", "fax=2/2"}));
}

using LongLine = ProviderTest;

// The virtual size of this process, in bytes.
size_t virtual_size()
{
    // The kernel gives the size in kB. The label "VmSize:" is 7 characters long, and stoull skips
    // the blanks after it and stops at the unit, so "VmSize:  5000 kB" gives 5000 * 1024 =
    // 5120000. A return of 0 means the line was not found, which the caller treats as a failure to
    // set the limit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

bool under_valgrind()
{
    // Valgrind maps its preload libraries into the process it runs, and their names show up in
    // this list.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/vgpreload_") != std::string::npos) return true;
    return false;
}

// A 300 MB line (a hole in the file: NUL bytes, which end what the reader
// takes of it) costs no more than the part the reader keeps: an enumeration
// in a child whose address space may grow by 256 MB delivers every queue.
TEST_F(LongLine, AnEnumerationFitsIn256MegabytesOfAddressSpace)
{
    if (under_valgrind()) GTEST_SKIP() << "valgrind keeps its own address space";
    // The head ends in the middle of the ElementName value, so the hole that follows belongs to
    // that line. The tail starts with the newline that ends it, and its HealthState shows whether
    // reading went on correctly afterwards.
    const std::string head = std::string(kThreeQueues) + "[CIM_JobQueue]\nName=long\nElementName=e";
    const std::string tail = "\nHealthState=5\n";
    // 300000000 bytes is more than the 268435456 (256 << 20) the child may add, so a reader that
    // kept the whole line in memory could not succeed.
    const off_t hole = 300 * 1000 * 1000;
    {
        int fd = open(configPath().c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // Writing past the end of the file leaves a gap that reads as zero bytes but, on file
        // systems with sparse files, takes no disk blocks.
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + hole),
                  static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would bind every later test.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        // Counted from the current size, since libraries and the test program already occupy
        // address space that differs from one build to another.
        limit.rlim_cur = limit.rlim_max = virtual_size() + (256u << 20);
        if (virtual_size() == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        Result result = broker->newResult();
        CMPIStatus status = enumInstances(result, classPath());
        // The child reports through exit codes and _exit. A failed ASSERT would only return from
        // this function and let the copy go on with the rest of the suite, and a plain exit would
        // run handlers inherited from the parent.
        if (status.rc != CMPI_RC_OK) _exit(1);
        const std::vector<const CMPIInstance *> found = result.instances();
        // The size is tested first, so index 3, the long queue after the three usual ones, exists
        // when it is read.
        if (found.size() != 4 || text(property(found[3], "ElementName").value.string) != "e" ||
            property(found[3], "HealthState").value.uint16 != 5)
            _exit(2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself; an abort after a failed
    // allocation would appear here as a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the enumeration failed, 2: wrong instances, 3: no limit";
    removeConfig();
}

// A device layer whose ExtractValue also removes single quotes: what the
// provider publishes, finds and changes follows it.
TEST_F(LongLine, ADeviceLayersValueRulesDecideWhatIsPublished)
{
    writeConfig(
        "[CIM_JobQueue]\nSystemCreationClassName='CIM_ComputerSystem'\n"
        "CreationClassName=CIM_JobQueue\nName = 'print'  \nElementName='Print queue'\n"
        "OperationalStatus='2,10'\nEnabledState=2\n");
    // The order of the two rounds matters: the flag is still true after the loop, and the lookup
    // and change below rely on it, since they ask for print without quotes.
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "single quotes removed" : "reference rules");
        fake_device().extractStripsSingleQuotes = replaced;
        Result result = broker->newResult();
        ASSERT_EQ(enumInstances(result, classPath()).rc, CMPI_RC_OK);
        ASSERT_EQ(result.instances().size(), 1u);
        const CMPIInstance *queue = result.instances()[0];
        // Blanks around the value go in both rounds; only the quotes depend on the device layer.
        EXPECT_EQ(text(property(queue, "Name").value.string), replaced ? "print" : "'print'");
        EXPECT_EQ(text(property(queue, "ElementName").value.string),
                  replaced ? "Print queue" : "'Print queue'");
        EXPECT_EQ(text(property(queue, "SystemCreationClassName").value.string),
                  replaced ? "CIM_ComputerSystem" : "'CIM_ComputerSystem'");
        CMPIData list = property(queue, "OperationalStatus");
        ASSERT_EQ(list.type, CMPI_uint16A);
        EXPECT_EQ(CMGetArrayCount(list.value.array, nullptr), 2u);
        // The reference splitter keeps the quotes in the elements: 0 and 10.
        EXPECT_EQ(CMGetArrayElementAt(list.value.array, 0, nullptr).value.uint16, replaced ? 2 : 0);
    }
    // The lookup and the editor read through the same rules.
    Result found = broker->newResult();
    ASSERT_EQ(getInstance(found, queuePath("print")).rc, CMPI_RC_OK);
    Result changed = broker->newResult();
    ASSERT_EQ(invoke(changed, queuePath("print"), "RequestStateChange", stateArgs(3)).rc,
              CMPI_RC_OK);
    ASSERT_EQ(changed.data().size(), 1u);
    EXPECT_EQ(changed.data()[0].value.uint32, 0u);
    // The file began with EnabledState=2, so finding 3 shows that the editor located the section
    // by its unquoted name and wrote the change back.
    EXPECT_NE(readConfig().find("EnabledState=3"), std::string::npos) << readConfig();
}

using GuideFacts = ProviderTest;

// The reading rules the integrator's guide states, as published.
TEST_F(GuideFacts, NumbersAndLineEndsAreReadAsTheGuideSays)
{
    struct Number {
        const char *line;
        const char *property;
        CMPIUint32 published;
    };
    // Values too wide for a 16-bit property keep their low 16 bits: 70000 - 65536 = 4464, and -1
    // becomes 65535. For the 32-bit property, 4294967296 does not wrap to 0 but stops at
    // 2147483647, while -1 becomes 4294967295. Reading ends at the first character that is no
    // decimal digit, so 12abc gives 12 and 0x40 gives 0.
    const Number numbers[] = {
        {"EnabledState=+5", "EnabledState", 5},
        {"HealthState=-1", "HealthState", 65535},
        {"RequestedState=70000", "RequestedState", 4464},
        {"QueueStatus= \t12abc", "QueueStatus", 12},
        {"QueueStatus=abc", "QueueStatus", 0},
        {"MaxJobsOnQueue=4294967296", "MaxJobsOnQueue", 2147483647},
        {"MaxJobsOnQueue=-1", "MaxJobsOnQueue", 4294967295u},
        {"MaxJobsOnQueue=0x40", "MaxJobsOnQueue", 0},
    };
    for (const Number &n : numbers) {
        SCOPED_TRACE(n.line);
        writeConfig(std::string("[CIM_JobQueue]\nName=q\n") + n.line + "\n");
        Result result = broker->newResult();
        ASSERT_EQ(enumInstances(result, classPath()).rc, CMPI_RC_OK);
        ASSERT_EQ(result.instances().size(), 1u);
        CMPIData d = property(result.instances()[0], n.property);
        // The type picks the union member to read, since the table mixes 16-bit and 32-bit
        // properties.
        EXPECT_EQ(d.type == CMPI_uint32 ? d.value.uint32 : d.value.uint16, n.published);
    }
    struct File {
        const char *what;
        std::string content;
        std::vector<std::string> names;  // of the queues published, in order
    };
    // The NUL case needs an explicit length, as a string built from a bare literal would stop at
    // the NUL. With the byte-order mark, the first line is no header, so Name=a belongs to no
    // section and only b appears. With CR ends, the single line still opens a section, but no Name
    // line follows: the expected list holds one empty name, which is not the same as no queue.
    const File files[] = {
        {"a NUL byte ends a line", std::string("[CIM_JobQueue]\nName=a\0b\n", 23), {"a"}},
        {"a byte-order mark hides the first header",
         "\xEF\xBB\xBF[CIM_JobQueue]\nName=a\n[CIM_JobQueue]\nName=b\n",
         {"b"}},
        {"a file of CR line ends is one line",
         "[CIM_JobQueue]\rName=a\r[CIM_JobQueue]\rName=b\r",
         {""}},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.what);
        writeConfig(f.content);
        Result result = broker->newResult();
        ASSERT_EQ(enumInstances(result, classPath()).rc, CMPI_RC_OK);
        EXPECT_EQ(names(result), f.names);
    }
}

}  // namespace
