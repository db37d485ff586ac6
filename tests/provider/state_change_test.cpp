// RequestStateChange through the loaded library.
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "JobQueue.h"
#include "config_editor.h"
#include "config_lock.h"
#include "path_rule.h"
#include "provider_fixture.h"
#include "store_test_util.h"

using testbroker::Broker;
using testbroker::Result;

namespace {

// Calls RequestStateChange through the broker interface and checks three things after each call:
// the status or return value, what the fake device was asked, and what the configuration file
// holds. The fixture's helpers build paths and arguments. Hooks and answers set on the fake device
// before a call let a test change the file, probe the lock or force a failure at a chosen moment
// within it. Tests that need a second process fork one and get its verdict as an exit code,
// because neither test assertions nor the fake device's counters cross back to the parent.
class StateChange : public ProviderTest {
protected:
    // The states of every queue in the file, "name=enabled/requested", in order.
    std::vector<std::string> states() const { return store_test::read_states(configPath()); }
    // Gives every directory entry besides the configuration file and its lock file. A temporary
    // file that a rewrite failed to remove or rename shows up here, so an empty list means the
    // change tidied up after itself.
    std::vector<std::string> leftovers() const
    {
        std::string dir = configPath().substr(0, configPath().rfind('/'));
        std::vector<std::string> names;
        for (const std::string &name : test_support::list_directory(dir))
            if (name != "JobQueue.ini" && name != "JobQueue.ini.lock") names.push_back(name);
        return names;
    }
    // The checks are EXPECT, which does not stop the test, so the empty case must still yield a
    // value. 9999 is none of the results expected here (0, 1 or 2), so a missing value also fails
    // the caller's comparison.
    CMPIUint32 returned(const Result &result) const
    {
        std::vector<CMPIData> data = result.data();
        EXPECT_EQ(data.size(), 1u);
        EXPECT_EQ(data.empty() ? 0 : data[0].type, CMPI_uint32);
        return data.empty() ? 9999 : data[0].value.uint32;
    }
};

const std::vector<std::string> kOriginalStates = {"print=2/2", "scan=3/3", "fax=2/2"};

// Every way the call fails: status, message, whether the result is closed,
// and that neither the device nor the file was touched past the check.
struct Failure {
    // Becomes part of the generated test name, where googletest accepts only letters, digits and
    // underscores, and must be unique in the table.
    const char *what;
    // Prepares the fake device. May be empty, so the test looks before it calls.
    std::function<void()> device;
    const char *name;  // queue name in the path; null: the path lacks Name
    const char *className;
    const char *method;
    int argument;  // -1: no RequestedState, -2: a string "abc", -3: no argument list
    CMPIrc rc;
    const char *message;  // null: whatever the key check said
    bool closed;
};

// googletest finds this overload by argument type. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const Failure &c, std::ostream *os)
{
    *os << c.what;
}

class StateChangeFailures : public StateChange, public ::testing::WithParamInterface<Failure> {};

TEST_P(StateChangeFailures, FailBeforeTheDeviceIsAsked)
{
    const Failure &f = GetParam();
    if (f.device) f.device();
    CMPIObjectPath *path =
        queuePath(f.name, "CIM_ComputerSystem", "CIM_JobQueue", "fake-system", f.className);
    CMPIArgs *in = nullptr;
    // Zero and above is a real state to send. For -3 none of the branches applies and the argument
    // list stays null, which is a different case from the empty list made for -1.
    if (f.argument >= 0) {
        in = stateArgs(static_cast<CMPIUint16>(f.argument));
    } else if (f.argument == -1) {
        in = broker->newArgs();
    } else if (f.argument == -2) {
        in = broker->newArgs();
        CMAddArg(in, "RequestedState", "abc", CMPI_chars);
    }
    // The result object is fresh for each case, so a closed flag or a value found in it can only
    // come from this call.
    Result result = broker->newResult();
    CMPIStatus status = invoke(result, path, f.method, in);
    EXPECT_EQ(status.rc, f.rc);
    if (f.message) {
        EXPECT_EQ(message(status), f.message);
    }
    EXPECT_EQ(result.closed(), f.closed);
    // A failure is told by the status alone. Data beside an error status would leave the caller
    // with two answers.
    EXPECT_TRUE(result.data().empty()) << "no return value on failure";
    EXPECT_EQ(fake_device().stateChangeCalls, 0);
    // The whole text is compared, not just the states, so a change in spacing or in a foreign
    // section would fail as well.
    EXPECT_EQ(readConfig(), kThreeQueues);
}

// These run inside the test body, after SetUp, and not while the table is being built. Both
// refusals must look alike to the caller: same status, same message.
const auto kNoUser = [] { fake_device().userAnswer = 1; };
const auto kNotPermitted = [] { fake_device().permissionAnswer = 3; };

// Rows that are wrong in two ways pin the order of the checks: permission, then path, then lookup,
// then method. For example "nothing" with "Reset" must give NOT_FOUND, not NOT_SUPPORTED, so the
// lookup comes first. The bad path is the one row that expects a closed result.
INSTANTIATE_TEST_SUITE_P(
    Table, StateChangeFailures,
    ::testing::Values(
        Failure{"no_user", kNoUser, "print", "CIM_JobQueue", "RequestStateChange", 3,
                CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED", false},
        Failure{"not_permitted", kNotPermitted, "print", "CIM_JobQueue", "RequestStateChange", 3,
                CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED", false},
        Failure{"not_permitted_before_a_bad_path", kNotPermitted, nullptr, "CIM_JobQueue",
                "RequestStateChange", 3, CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED", false},
        Failure{"not_permitted_before_another_method", kNotPermitted, "print", "CIM_JobQueue",
                "Reset", -3, CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED", false},
        Failure{"bad_path", nullptr, nullptr, "CIM_JobQueue", "RequestStateChange", 3,
                CMPI_RC_ERR_INVALID_PARAMETER, nullptr, true},
        Failure{"no_such_queue", nullptr, "nothing", "CIM_JobQueue", "RequestStateChange", 3,
                CMPI_RC_ERR_NOT_FOUND, "No Such Instance Found", false},
        Failure{"lookup_before_method", nullptr, "nothing", "CIM_JobQueue", "Reset", 3,
                CMPI_RC_ERR_NOT_FOUND, "No Such Instance Found", false},
        Failure{"another_method", nullptr, "print", "CIM_JobQueue", "Reset", 3,
                CMPI_RC_ERR_NOT_SUPPORTED, "Method Not Supported", false},
        Failure{"another_class", nullptr, "print", "CIM_Service", "RequestStateChange", 3,
                CMPI_RC_ERR_NOT_SUPPORTED, "Method Not Supported", false},
        Failure{"no_argument", nullptr, "print", "CIM_JobQueue", "RequestStateChange", -1,
                CMPI_RC_ERR_INVALID_PARAMETER, "RequestedState Parameter is Invalid", false},
        Failure{"unusable_argument", nullptr, "print", "CIM_JobQueue", "RequestStateChange", -2,
                CMPI_RC_ERR_INVALID_PARAMETER, "RequestedState Parameter is Invalid", false},
        Failure{"no_argument_list", nullptr, "print", "CIM_JobQueue", "RequestStateChange", -3,
                CMPI_RC_ERR_INVALID_PARAMETER, "RequestedState Parameter is Invalid", false}),
    [](const ::testing::TestParamInfo<Failure> &info) { return info.param.what; });

TEST_F(StateChange, PermissionIsAskedForTheCallerAndOperationThree)
{
    // An unusual user number shows that the value handed to the permission check really comes from
    // the device's user lookup and is not a default.
    fake_device().user = 4242;
    Result result = broker->newResult();
    EXPECT_EQ(invoke(result, queuePath("scan"), "RequestStateChange", stateArgs(2)).rc, CMPI_RC_OK);
    EXPECT_EQ(fake_device().lastPermissionUser, 4242u);
    EXPECT_EQ(fake_device().lastOperation, 3);
}

// Maps one answer of the device to the value the method returns and to whether the file is
// rewritten. A refusal by the device is not a failed call: the status is CMPI_RC_OK in every row.
struct Answer {
    int device;
    CMPIUint32 result;
    bool recorded;
};

void PrintTo(const Answer &a, std::ostream *os)
{
    *os << "device answers " << a.device;
}

class DeviceAnswers : public StateChange, public ::testing::WithParamInterface<Answer> {};

TEST_P(DeviceAnswers, DecideTheResultAndTheFile)
{
    fake_device().stateChangeAnswer = GetParam().device;
    Result result = broker->newResult();
    // The state 9 differs from the 3 that scan starts with, so a recorded change can be told from
    // an untouched file. After a recorded change both EnabledState and RequestedState read 9.
    CMPIStatus status = invoke(result, queuePath("scan"), "RequestStateChange", stateArgs(9));
    EXPECT_EQ(status.rc, CMPI_RC_OK);
    EXPECT_EQ(returned(result), GetParam().result);
    EXPECT_TRUE(result.closed());
    EXPECT_EQ(fake_device().stateChangeCalls, 1);
    EXPECT_EQ(fake_device().lastStateChangeName, "scan");
    EXPECT_EQ(fake_device().lastStateChangeState, 9);
    if (GetParam().recorded)
        EXPECT_EQ(states(), (std::vector<std::string>{"print=2/2", "scan=9/9", "fax=2/2"}));
    else
        EXPECT_EQ(readConfig(), kThreeQueues);
    EXPECT_TRUE(leftovers().empty());
}

// Answers 0 and 5 both count as applied: the method returns 0 and the file is rewritten. Answer 1
// becomes result 2 and answer 7 becomes result 1, and both leave the file alone.
INSTANTIATE_TEST_SUITE_P(Table, DeviceAnswers,
                         ::testing::Values(Answer{7, 1, false}, Answer{1, 2, false},
                                           Answer{0, 0, true}, Answer{5, 0, true}),
                         [](const ::testing::TestParamInfo<Answer> &info) {
                             return "device_answers_" + std::to_string(info.param.device);
                         });

TEST_F(StateChange, LowerCaseMethodAndClassAreAccepted)
{
    Result result = broker->newResult();
    // Only the class of the path is in lower case. The CreationClassName key keeps its spelling,
    // so the test says nothing about how key values are compared.
    CMPIObjectPath *path =
        queuePath("fax", "CIM_ComputerSystem", "CIM_JobQueue", "fake-system", "cim_jobqueue");
    EXPECT_EQ(invoke(result, path, "requeststatechange", stateArgs(3)).rc, CMPI_RC_OK);
    EXPECT_EQ(returned(result), 0u);
    EXPECT_EQ(states(), (std::vector<std::string>{"print=2/2", "scan=3/3", "fax=3/3"}));
}

// A Latin-1 name is published as valid UTF-8 (U+FFFD for the byte that is
// not), while the file and the device know it by its own bytes. A request
// carrying either form finds the queue; the device is asked with the file's
// bytes, and the rewrite records the state for that queue.
TEST_F(StateChange, NameThatIsNotUtf8IsFoundAsPublishedAndReachesTheDeviceAsInTheFile)
{
    // Builds the text for one queue, for the starting file and for the expected one alike. Going
    // from 2 to 3 must therefore alter two digits and no other byte.
    auto queue = [](const std::string &name, int state) {
        const std::string value = std::to_string(state);
        return "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\n"
               "CreationClassName=CIM_JobQueue\nName=" +
               name + "\nEnabledState=" + value + "\nRequestedState=" + value + "\n";
    };
    // The first form holds the three UTF-8 bytes of U+FFFD, the second the single byte from the
    // file. The letter r is no hexadecimal digit, so it ends the escape before it.
    const char *const requests[] = {"f\xEF\xBF\xBDr", "f\xFCr"};
    for (const char *name : requests) {
        // Both sides of the comparison are plain char, so it holds whether char is signed or not.
        // Comparing with the number 0xFC would fail where char is signed.
        SCOPED_TRACE(name[1] == '\xFC' ? "the file's bytes" : "the published name");
        // The second queue also has a byte that is not UTF-8, but other letters after it. It must
        // stay at 2, so a match on the replaced character alone would be noticed.
        writeConfig(queue("f\xFCr", 2) + queue("f\xE4rbe", 2));
        // Clears the name kept from the round before, which would otherwise satisfy the check on
        // lastStateChangeName even if the device were not asked this time.
        reset_fake_device();

        Result got = broker->newResult();
        ASSERT_EQ(getInstance(got, queuePath(name)).rc, CMPI_RC_OK);
        ASSERT_EQ(got.instances().size(), 1u);
        EXPECT_EQ(text(property(got.instances()[0], "Name").value.string), "f\xEF\xBF\xBDr");

        Result changed = broker->newResult();
        CMPIStatus status = invoke(changed, queuePath(name), "RequestStateChange", stateArgs(3));
        ASSERT_EQ(status.rc, CMPI_RC_OK) << message(status);
        EXPECT_EQ(returned(changed), 0u);
        EXPECT_EQ(fake_device().lastStateChangeName, "f\xFCr");
        EXPECT_EQ(readConfig(), queue("f\xFCr", 3) + queue("f\xE4rbe", 2))
            << "only the one queue is changed, its name's bytes kept";
    }
}

TEST_F(StateChange, DecimalStringArgumentIsAccepted)
{
    CMPIArgs *in = broker->newArgs();
    // The same argument type as the "abc" case in the failure table. Here the text is a number, so
    // it is taken as state 3.
    CMAddArg(in, "RequestedState", "3", CMPI_chars);
    Result result = broker->newResult();
    EXPECT_EQ(invoke(result, queuePath("print"), "RequestStateChange", in).rc, CMPI_RC_OK);
    EXPECT_EQ(states()[0], "print=3/3");
}

TEST_F(StateChange, OnlyTheFirstOfDuplicateQueuesChangesAndTheRestIsKept)
{
    // This section has no state lines, so the change cannot replace values and has to add both
    // lines at the end of the section, after OperationalStatus and before [Keep].
    const std::string first =
        "top=1\n[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\n"
        "CreationClassName=C\nOperationalStatus=2,6\n";
    // The second queue has the same keys as the first. Its states read as 0/0 because the lines
    // are absent, and they must still be absent afterwards.
    const std::string rest =
        "[Keep]\nk=v\n"
        "[CIM_JobQueue]\nName=q\nSystemCreationClassName=S\nCreationClassName=C\n";
    writeConfig(first + rest);
    Result result = broker->newResult();
    ASSERT_EQ(invoke(result, queuePath("q", "S", "C"), "RequestStateChange", stateArgs(2)).rc,
              CMPI_RC_OK);
    EXPECT_EQ(states(), (std::vector<std::string>{"q=2/2", "q=0/0"}));
    EXPECT_EQ(readConfig(), first + "\tEnabledState \t= \t2\n\tRequestedState \t= \t2\n" + rest);
}

TEST_F(StateChange, EnumerationAfterwardsShowsTheNewState)
{
    Result change = broker->newResult();
    ASSERT_EQ(invoke(change, queuePath("print"), "RequestStateChange", stateArgs(3)).rc,
              CMPI_RC_OK);
    Result listed = broker->newResult();
    ASSERT_EQ(enumInstances(listed, classPath()).rc, CMPI_RC_OK);
    std::vector<const CMPIInstance *> instances = listed.instances();
    // ASSERT, because the loop below indexes three instances and must not run on a shorter list.
    ASSERT_EQ(instances.size(), 3u);
    // In file order: print has just gone from 2 to 3, while scan stays at 3 and fax at 2.
    const CMPIUint16 expected[] = {3, 3, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(property(instances[i], "EnabledState").value.uint16, expected[i]);
        EXPECT_EQ(property(instances[i], "RequestedState").value.uint16, expected[i]);
    }
    EXPECT_EQ(text(property(instances[0], "ElementName").value.string), "Print queue");
}

// The file read for the record is read before the device is asked: gone
// after the lookup found the queue, the call fails and the device is never
// asked.
TEST_F(StateChange, UnreadableFileOnTheSecondReadIsNotFound)
{
    fake_device().onSystemName = [this] { removeConfig(); };  // while the lookup reads
    Result result = broker->newResult();
    CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
    // A missing file has a message of its own. When the file is there but the queue is not, the
    // same status comes with "No Such Instance Found".
    EXPECT_EQ(message(status), "Requested Object Not Found");
    EXPECT_FALSE(result.closed());
    EXPECT_TRUE(result.data().empty());
    EXPECT_EQ(fake_device().stateChangeCalls, 0);
}

// Whatever keeps the change from being recorded is found before the device
// is asked; what only the file's owner decides (its mode) never blocks it,
// and the new file keeps it.
struct Recording {
    const char *what;
    // Runs in the test body just before the call and may alter the file, its directory or the
    // limits of the process. Whatever it does has to be undone in TearDown.
    std::function<void(const std::string &file, const std::string &dir)> prepare;
    bool recorded;  // false: refused before the device, file unchanged
};

void PrintTo(const Recording &c, std::ostream *os)
{
    *os << c.what;
}

class RecordingCases : public StateChange, public ::testing::WithParamInterface<Recording> {
protected:
    std::string dir() const { return configPath().substr(0, configPath().rfind('/')); }
    // Undoes each preparation whichever case ran; the unlink simply fails where no second name was
    // made. The size limit goes first, since it applies to the whole process and would hit any
    // file written later, and the base class comes last.
    void TearDown() override
    {
        lift_file_size_limit();
        chmod(dir().c_str(), 0755);
        unlink((dir() + "/second-name").c_str());
        StateChange::TearDown();
    }
    static void lift_file_size_limit()
    {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        // Raising the soft limit up to the hard one needs no privilege. This works because the
        // case that sets the limit lowers only the soft one.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
};

TEST_P(RecordingCases, AreDecidedBeforeTheDeviceIsAsked)
{
    const Recording &c = GetParam();
    struct stat before;
    c.prepare(configPath(), dir());
    // Taken after the preparation, so the mode to be kept is the one the case has just set, such
    // as 0664, and not the one the file was created with.
    ASSERT_EQ(stat(configPath().c_str(), &before), 0);
    Result result = broker->newResult();
    CMPIStatus status = invoke(result, queuePath("scan"), "RequestStateChange", stateArgs(9));
    lift_file_size_limit();  // before anything else writes a file
    if (c.recorded) {
        EXPECT_EQ(status.rc, CMPI_RC_OK) << message(status);
        EXPECT_EQ(returned(result), 0u);
        EXPECT_EQ(states(), (std::vector<std::string>{"print=2/2", "scan=9/9", "fax=2/2"}));
        struct stat after;
        ASSERT_EQ(stat(configPath().c_str(), &after), 0);
        // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky,
        // and drops the file type.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    } else {
        EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(message(status), "Failed To Modify INI File");
        EXPECT_FALSE(result.closed());
        EXPECT_EQ(fake_device().stateChangeCalls, 0) << "the device was asked, then refused";
        EXPECT_EQ(readConfig(), kThreeQueues);
    }
    std::vector<std::string> left = leftovers();
    // The second hard link is the test's own and is no leftover of the provider, so it is taken
    // out before the list is judged.
    left.erase(std::remove(left.begin(), left.end(), "second-name"), left.end());
    // The message is evaluated only if the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
}

// The modes are set with chmod, which ignores the umask, so each case gets exactly the bits it
// names. The file's mode does not matter, even at 0666, but the directory's does: 0775 is accepted
// and 0777 refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingCases,
    ::testing::Values(
        Recording{"file_writable_by_its_group",
                  [](const std::string &f, const std::string &) { chmod(f.c_str(), 0664); }, true},
        Recording{"file_writable_by_everyone",
                  [](const std::string &f, const std::string &) { chmod(f.c_str(), 0666); }, true},
        Recording{"file_readable_by_its_owner_only",
                  [](const std::string &f, const std::string &) { chmod(f.c_str(), 0600); }, true},
        Recording{"directory_writable_by_its_group",
                  [](const std::string &, const std::string &d) { chmod(d.c_str(), 0775); }, true},
        Recording{"directory_writable_by_everyone",
                  [](const std::string &, const std::string &d) { chmod(d.c_str(), 0777); }, false},
        Recording{"second_hard_link",
                  [](const std::string &f, const std::string &d) {
                      // Both names lead to one inode. A rename over the first would give that name
                      // a new file and leave the second on the old contents, so the two would
                      // part.
                      link(f.c_str(), (d + "/second-name").c_str());
                  },
                  false},
        // A full disk, as far as the process may write.
        Recording{"file_size_limit",
                  [](const std::string &, const std::string &) {
                      struct rlimit limit;
                      getrlimit(RLIMIT_FSIZE, &limit);
                      // The three section headers alone take 45 bytes with their line ends, and
                      // the names and keys go well past 64, so a new copy of the file cannot be
                      // written in full.
                      limit.rlim_cur = 64;
                      setrlimit(RLIMIT_FSIZE, &limit);
                  },
                  false}),
    [](const ::testing::TestParamInfo<Recording> &info) { return info.param.what; });

// The one failure left after the device has applied the state: the rename.
TEST_F(StateChange, FailedReplacementIsReportedAndLeavesTheFile)
{
    // Makes the fake rename fail. The new file has been written by then, so besides the error the
    // test checks that the old text is still in place and that the new file is gone.
    fake_device().renameAnswer = 1;
    Result result = broker->newResult();
    CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(message(status), "Failed To Modify INI File");
    EXPECT_FALSE(result.closed());
    EXPECT_EQ(readConfig(), kThreeQueues);
    EXPECT_TRUE(leftovers().empty());
}

// A queue gone between the lookup and the lock is not sent to the device:
// under the lock there is nothing the change could be recorded in.
TEST_F(StateChange, QueueGoneWhileTheChangeWaitsForTheLockIsNotFound)
{
    fake_device().onSystemName = [this] {
        fake_device().onSystemName = nullptr;
        // The replacement is written beside the file and renamed over it, which leaves the old
        // inode to whoever has it open. Writing in place would change the text under the lookup.
        // The rename also uses up the extra name, so the leftovers stay empty.
        std::string next = configPath() + ".next";
        test_support::write_file(next, "[Other]\nx=1\n");
        rename(next.c_str(), configPath().c_str());  // the lookup goes on reading the old file
    };
    Result result = broker->newResult();
    CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
    EXPECT_EQ(status.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(message(status), "No Such Instance Found");
    EXPECT_TRUE(result.data().empty());
    EXPECT_EQ(fake_device().stateChangeCalls, 0);
    EXPECT_EQ(readConfig(), "[Other]\nx=1\n");
    EXPECT_TRUE(leftovers().empty());
}

// Whatever is written to the file while the device works (by the device's
// own handler, or by a program that ignores the lock) is kept: the state is
// recorded on the file as it is after the device answered.
TEST_F(StateChange, WhatIsWrittenWhileTheDeviceWorksIsKept)
{
    // For a success the message is null and the text afterwards is compared. For the failure the
    // message is compared and the file must not exist, so the text is left empty.
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> write;
        CMPIrc rc;
        const char *message;  // for a failure
        std::string after;    // the file afterwards
    };
    const std::string scanInfo = "QueueStatusInfo = written meanwhile";
    // The text as another program would leave it: one more line in the scan section, just before
    // its Name. Every expected result that keeps the queue has to contain it.
    std::string sedded = kThreeQueues;
    sedded.insert(sedded.find("Name=scan"), scanInfo + "\n");
    std::string recorded = sedded;
    {
        // Each key is searched from print's Name onwards, so this relies on the states following
        // the name in that section. Only the digits up to the line end are replaced, which keeps
        // the spacing around the equals sign as the provider should.
        size_t print = recorded.find("Name=print");
        for (const char *key : {"EnabledState", "RequestedState"}) {
            size_t line = recorded.find(key, print);
            size_t value = recorded.find_first_of("0123456789", line);
            recorded.replace(value, recorded.find('\n', value) - value, "3");
        }
    }
    // By the time these writes happen the device has applied the state. A queue that has vanished
    // is therefore still a success with nothing recorded, while a vanished file is an error and
    // must not be created again.
    const Case cases[] = {
        {"a sed -i: a new file renamed over it",
         [&](const std::string &p) {
             test_support::write_file(p + ".sed", sedded);
             rename((p + ".sed").c_str(), p.c_str());
         },
         CMPI_RC_OK, nullptr, recorded},
        {"a write in place", [&](const std::string &p) { test_support::write_file(p, sedded); },
         CMPI_RC_OK, nullptr, recorded},
        {"the queue removed",
         [](const std::string &p) { test_support::write_file(p, "[Other]\n"); }, CMPI_RC_OK,
         nullptr, "[Other]\n"},
        {"the file removed", [](const std::string &p) { unlink(p.c_str()); }, CMPI_RC_ERR_NOT_FOUND,
         "Requested Object Not Found", ""},
    };
    ASSERT_NE(kThreeQueues, recorded);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake_device();
        writeConfig(kThreeQueues);
        // A backup and a copy an integrator keeps beside the file stay too.
        const std::string dir = configPath().substr(0, configPath().rfind('/'));
        test_support::write_file(dir + "/.JobQueue.ini.backup", "mine");
        test_support::write_file(dir + "/.JobQueue.ini.mycopy", "mine too");
        // The hook is called from within invoke, while c and the strings it refers to are alive,
        // so capturing by reference is enough.
        fake_device().onStateChange = [&] { c.write(configPath()); };
        Result result = broker->newResult();
        CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
        EXPECT_EQ(status.rc, c.rc) << message(status);
        // One call in every case, even the failing one: the file disappears only once the device
        // is at work, so the error comes after the change.
        EXPECT_EQ(fake_device().stateChangeCalls, 1);
        if (c.rc == CMPI_RC_OK) {
            EXPECT_EQ(returned(result), 0u);
            EXPECT_EQ(readConfig(), c.after);
        } else {
            EXPECT_EQ(message(status), c.message);
            EXPECT_TRUE(result.data().empty());
            EXPECT_FALSE(test_support::file_exists(configPath()));
        }
        // Exactly these two names must remain. A deleted backup and a forgotten temporary file
        // would both fail the comparison.
        EXPECT_EQ(leftovers(),
                  (std::vector<std::string>{".JobQueue.ini.backup", ".JobQueue.ini.mycopy"}));
        unlink((dir + "/.JobQueue.ini.backup").c_str());
        unlink((dir + "/.JobQueue.ini.mycopy").c_str());
    }
}

// A file the rename cannot replace (an immutable or append-only file or
// directory, a file mounted over the path) is refused before the device is
// asked. Inode flags need root and a file system that has them; the mount a
// namespace of the test's own, in a child.
TEST_F(StateChange, WhatTheRenameWouldFailOnNeverReachesTheDevice)
{
    const std::string dir = configPath().substr(0, configPath().rfind('/'));
    struct Case {
        const char *what;
        std::string path;
        int flags;
    };
    // An immutable file can be neither changed nor replaced. In an append-only directory entries
    // can be made but not removed, so a temporary file tried there would stay behind and show up
    // in leftovers().
    const Case cases[] = {{"an immutable file", configPath(), FS_IMMUTABLE_FL},
                          {"an append-only file", configPath(), FS_APPEND_FL},
                          {"an append-only directory", dir, FS_APPEND_FL}};
    // Collects the cases this machine cannot run. The skip is issued only at the very end, so the
    // others are still checked, and a failure among them still counts.
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_fake_device();
        writeConfig(kThreeQueues);
        // Set after writeConfig, because a file that is already immutable could not be written.
        test_support::InodeFlags flags(c.path, c.flags);
        if (!flags.why().empty()) {
            skipped += std::string(c.what) + ": " + flags.why() + "; ";
            continue;
        }
        Result result = broker->newResult();
        CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
        EXPECT_EQ(status.rc, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(message(status), "Failed To Modify INI File");
        EXPECT_EQ(fake_device().stateChangeCalls, 0);
        EXPECT_EQ(readConfig(), kThreeQueues);
        EXPECT_TRUE(leftovers().empty());
    }

    writeConfig(kThreeQueues);
    test_support::TempDir persistent;
    // This copy is mounted over the configuration path in the child, so a write through that path
    // would land here. That is why the parent examines the copy at the end.
    const std::string copy = persistent.file("JobQueue.ini");
    test_support::write_file(copy, kThreeQueues);
    enum { kRefused = 0, kOtherStatus = 1, kDeviceAsked = 2, kCannotMount = 77 };
    // Empties the stdio buffers, so that output still pending in the parent cannot be written a
    // second time by the child.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: the mount is tried only once the child has a namespace of its own.
        // Otherwise it would cover the path for the rest of the machine too.
        if (!test_support::enter_private_mount_namespace().empty() ||
            !test_support::bind_mount(copy, configPath()))
            _exit(kCannotMount);
        reset_fake_device();
        Result result = broker->newResult();
        CMPIStatus status = invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3));
        // The child counts device calls in its own copy of memory, so it has to judge them itself.
        // This check comes first, so a device that was asked is reported as such whatever the
        // status says.
        if (fake_device().stateChangeCalls != 0) _exit(kDeviceAsked);
        _exit(status.rc == CMPI_RC_ERR_FAILED && message(status) == "Failed To Modify INI File"
                  ? kRefused
                  : kOtherStatus);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, and the macros below would read nonsense.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount)
        skipped += "a file mounted over the path: no mount namespace of the test's own";
    else
        EXPECT_EQ(WEXITSTATUS(status), kRefused) << "1: another status, 2: the device was asked";
    EXPECT_EQ(test_support::read_file(copy), kThreeQueues);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Several threads of one broker and a second process change their own
// queues at once while a reader enumerates: every change lands, and no
// reader ever sees a partial file.
TEST_F(StateChange, ConcurrentChangesAllLand)
{
    // One queue per thread, q0 to q3, and q4 for the second process. No two writers share a queue,
    // so the last state of each is known although the order among the writers is not.
    constexpr int kThreads = 4, kRounds = 25;
    std::string config;
    for (int q = 0; q <= kThreads; ++q)
        config += "[CIM_JobQueue]\nName=q" + std::to_string(q) +
                  "\nSystemCreationClassName=S\nCreationClassName=C\nOperationalStatus=2\n";
    config += "[Other]\nkeep=me\n";
    writeConfig(config);

    // Captures nothing and gets its broker, context and MI as arguments, so the same loop serves
    // the threads and the forked process. The flag is written only on a failure, so one bad round
    // is not hidden by later good ones.
    auto change_loop = [](Broker &b, const CMPIContext *ctx, CMPIMethodMI *mi, int queue,
                          bool *ok) {
        for (int round = 1; round <= kRounds; ++round) {
            Result result = b.newResult();
            CMPIObjectPath *path = b.newObjectPath("root/cimv2", "CIM_JobQueue");
            b.addKey(path, "Name", "q" + std::to_string(queue));
            b.addKey(path, "SystemCreationClassName", "S");
            b.addKey(path, "CreationClassName", "C");
            b.addKey(path, "SystemName", "fake-system");
            CMPIArgs *in = b.newArgs();
            CMPIValue v;
            // Queue and round can be read off the state: queue 2 in round 25 sends 225. With 25
            // rounds the ranges of two queues do not overlap, and the highest value, 425, fits 16
            // bits.
            v.uint16 = static_cast<CMPIUint16>(100 * queue + round);
            CMAddArg(in, "RequestedState", &v, CMPI_uint16);
            CMPIStatus st = mi->ft->invokeMethod(mi, ctx, result.cmpi(), path, "RequestStateChange",
                                                 in, b.newArgs());
            if (st.rc != CMPI_RC_OK || result.data().size() != 1 ||
                result.data()[0].value.uint32 != 0)
                *ok = false;
        }
    };

    // The fork copies only the calling thread. A lock held by another thread at that moment, in
    // the allocator for instance, would stay held in the child for good.
    fflush(nullptr);
    pid_t child = fork();  // before any thread starts
    if (child == 0) {
        Broker own;
        CMPIContext *ctx = own.newContext();
        CMPIMethodMI *mi = library().createMethodMI(own.cmpi(), ctx, nullptr);
        bool ok = true;
        change_loop(own, ctx, mi, kThreads, &ok);
        _exit(ok ? 0 : 1);
    }

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            JobQueueNode *list = nullptr;
            int count = 0;
            // A failed read leaves the count at 0, so it is counted as bad just like a file with
            // too few queues. Each good read sees all five.
            if (read_job_queue_file(configPath().c_str(), &list) == 0)
                for (JobQueueNode *n = list; n; n = n->next) ++count;
            if (count != kThreads + 1) ++badReads;
            ++reads;
            free_JobQueue_list(list);
        }
    });
    // Plain bool is enough: each element has one writer, and it is read only after the threads
    // have been joined.
    bool ok[kThreads];
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        ok[t] = true;
        // std::thread copies its arguments, so the broker has to be wrapped to be passed by
        // reference. All workers share that broker, the context and the method MI.
        workers.emplace_back(change_loop, std::ref(*broker), context, methodMI, t, &ok[t]);
    }
    for (std::thread &w : workers) w.join();
    int status = 0;
    waitpid(child, &status, 0);
    // Set only after the threads and the second process have finished, so the reader runs for as
    // long as anything is being written.
    done = true;
    reader.join();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process's changes";
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
    std::vector<std::string> expected;
    for (int q = 0; q <= kThreads; ++q) {
        // The state of the last round, for example q3=325/325. A lost update of the final round
        // would leave an earlier number here.
        std::string last = std::to_string(100 * q + kRounds);
        expected.push_back("q" + std::to_string(q) + "=" + last + "/" + last);
    }
    EXPECT_EQ(states(), expected);
    EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
    // The foreign section has to survive 125 rewrites, 25 for each of the five queues.
    EXPECT_NE(readConfig().find("[Other]\nkeep=me\n"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace

// The lock is taken before the device is asked and held until the file
// records what the device applied, so two changes of one queue cannot leave
// the file disagreeing with the device.
TEST_F(StateChange, DeviceIsAskedUnderTheConfigurationLock)
{
    // Starts as false, so the test also fails if the device is not asked and the hook does not
    // run.
    bool heldDuringChange = false;
    fake_device().onStateChange = [&] {
        fflush(nullptr);
        pid_t pid = fork();
        // Tries the lock from a second process, as another program would, while the provider's
        // call is still going on. Exit code 0 means that the lock was refused, which is the wanted
        // outcome.
        if (pid == 0) _exit(JobQueueConfigLock(configPath().c_str(), 0).locked() ? 1 : 0);
        int status = 0;
        waitpid(pid, &status, 0);
        heldDuringChange = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    Result result = broker->newResult();
    ASSERT_EQ(invoke(result, queuePath("print"), "RequestStateChange", stateArgs(3)).rc,
              CMPI_RC_OK);
    EXPECT_TRUE(heldDuringChange);
    // Here the test process itself takes the lock, which succeeds only if the finished call has
    // let go of it.
    EXPECT_TRUE(JobQueueConfigLock(configPath().c_str(), 0).locked()) << "released afterwards";
}

// A lock that cannot be had within the bound fails the call before the
// device changes anything. The copy the other tests load waits far longer
// than any test; a copy built with a one-second bound, on a configuration of
// its own, shows the bound. It is loaded in a child that ends with _exit:
// LeakSanitizer's exit check trips over the thread-local trace state of a
// second copy of the library in one process.
TEST_F(StateChange, LockHeldElsewhereFailsBeforeTheDeviceIsAsked)
{
    // The values serve as exit codes of the child and are spelled out by number in the failure
    // message below, so the two have to change together.
    enum Outcome { kFailedAsExpected, kCannotLoad, kOtherStatus, kOtherMessage, kDeviceAsked };
    const std::string config = SHORT_LOCK_PROVIDER_CONFIG;
    test_support::make_directories(config.substr(0, config.rfind('/')));
    test_support::write_file(config, kThreeQueues);
    // Held until the end of the test, so it covers the whole of the child's call. ASSERT, because
    // without the lock the call would simply go through.
    JobQueueConfigLock held(config.c_str(), 0);
    ASSERT_TRUE(held.locked());

    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        std::unique_ptr<testbroker::ProviderLibrary> shortLock = testbroker::ProviderLibrary::open(
            SHORT_LOCK_PROVIDER_LIBRARY, "Kelmar_JobQueueProvider", &error);
        CMPIMethodMI *mi =
            shortLock ? shortLock->createMethodMI(broker->cmpi(), context, nullptr) : nullptr;
        if (mi == nullptr) _exit(kCannotLoad);
        Result result = broker->newResult();
        // Calls through the function table of the copy loaded here. The fixture's invoke takes no
        // MI and so cannot be pointed at this one.
        CMPIStatus status =
            mi->ft->invokeMethod(mi, context, result.cmpi(), queuePath("print"),
                                 "RequestStateChange", stateArgs(3), broker->newArgs());
        if (status.rc != CMPI_RC_ERR_FAILED) _exit(kOtherStatus);
        if (message(status) != "Failed To Modify INI File") _exit(kOtherMessage);
        // Checked last, so code 4 means that the caller got the right error although the device
        // had already been asked.
        if (fake_device().stateChangeCalls != 0) _exit(kDeviceAsked);
        _exit(kFailedAsExpected);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFailedAsExpected)
        << "status " << status << " (1: not loaded, 2: another status, 3: another message, "
        << "4: the device was asked)";
    EXPECT_EQ(test_support::read_file(config), kThreeQueues);
}
