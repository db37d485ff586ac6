// The runner on the shipped library and the example configuration, as a user
// tries the provider without an object manager.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using test_support::run;
using test_support::RunResult;

namespace {

// Every test starts from a new copy of the example configuration, so the state that one test
// changes is not seen by the next. All of them write the same path, so they must not run at the
// same time.
class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string config = SHIPPED_CONFIG;
        // Cutting at the last slash gives the parent directory: "/a/b.ini" becomes "/a". The
        // configured path must contain a slash, or the whole name would be made as a directory.
        test_support::make_directories(config.substr(0, config.rfind('/')));
        test_support::write_file(config, test_support::read_file(EXAMPLE_CONFIG));
    }
    static RunResult runner(std::vector<std::string> args)
    {
        // The fixed part goes in front, so callers pass only the command and its operands: {"ei",
        // "CIM_JobQueue"} ends up after the provider's path. The user is always root here.
        args.insert(args.begin(), {RUNNER, "--user", "root", SHIPPED_PROVIDER_LINK});
        return run(args, {"DEBUG_PROVIDER="});
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        // The search resumes one character after each match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(Runner, EnumeratesNames)
{
    RunResult r = runner({"ein", "root/cimv2:CIM_JobQueue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, "root/cimv2:CIM_JobQueue."), 3) << r.out;
    EXPECT_NE(r.out.find("Name=\"print\""), std::string::npos) << r.out;
    // print, scan, fax is not alphabetical, so output sorted by name would fail here.
    EXPECT_LT(r.out.find("\"print\""), r.out.find("\"scan\""));
    EXPECT_LT(r.out.find("\"scan\""), r.out.find("\"fax\""));
}

TEST_F(Runner, EnumeratesInstances)
{
    RunResult r = runner({"ei", "CIM_JobQueue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, "instance of CIM_JobQueue"), 3) << r.out;
    EXPECT_NE(r.out.find("ElementName = \"Scan to e-mail\";"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OperationalStatus = {2, 10};"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Device"), std::string::npos) << "foreign sections are not queues";
}

TEST_F(Runner, GetsOneInstanceByItsPath)
{
    RunResult names = runner({"ein", "CIM_JobQueue"});
    ASSERT_EQ(names.exitCode, 0) << names.err;
    // This relies on fax being listed last: rfind finds the start of the last path, and the next
    // line drops the newline and whatever follows it. Were no path printed, substr would throw.
    std::string fax = names.out.substr(names.out.rfind("root/cimv2:"));
    fax = fax.substr(0, fax.find('\n'));
    RunResult r = runner({"gi", fax});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, "instance of CIM_JobQueue"), 1);
    EXPECT_NE(r.out.find("Name = \"fax\";"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MaxJobsOnQueue = 50;"), std::string::npos) << r.out;
}

TEST_F(Runner, ChangesAStateAndTheNextEnumerationShowsIt)
{
    RunResult names = runner({"ein", "CIM_JobQueue"});
    // The inner find lands inside the path of print, so the outer one, starting there, reaches the
    // beginning of the path after it. The assertion below confirms that this is scan before its
    // state is changed.
    std::string scan =
        names.out.substr(names.out.find("root/cimv2:CIM_JobQueue.", names.out.find("\"print\"")));
    scan = scan.substr(0, scan.find('\n'));
    ASSERT_NE(scan.find("\"scan\""), std::string::npos) << scan;

    // The exit code tells whether the call went through, while the method's own result is printed
    // on standard output. Both are zero here; the unsupported state further down is told by the
    // printed 1.
    RunResult r = runner({"cm", scan, "RequestStateChange", "RequestedState=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    // This is a separate run of the runner, so the new state must have outlasted the run that set
    // it.
    RunResult after = runner({"gi", scan});
    EXPECT_NE(after.out.find("EnabledState = 2;"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("RequestedState = 2;"), std::string::npos) << after.out;
    // Without a device handler, an unknown state is not supported: result 1.
    RunResult unsupported = runner({"cm", scan, "RequestStateChange", "RequestedState=6"});
    EXPECT_EQ(unsupported.out, "1\n") << unsupported.err;
}

TEST_F(Runner, ReportsFailuresOnStandardError)
{
    RunResult r = runner({"gi",
                          "CIM_JobQueue.Name=\"nothing\",SystemCreationClassName=\"x\","
                          "CreationClassName=\"y\",SystemName=\"z\""});
    EXPECT_EQ(r.exitCode, 1);
    // A failed request must leave standard output empty, so that a caller reading it never takes
    // an error for an instance.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("CMPI_RC_ERR_NOT_FOUND"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Get Instance Failed"), std::string::npos) << r.err;

    // This calls run directly because the fixture's helper would pass root as the user.
    RunResult denied =
        run({RUNNER, "--user", "nobody", SHIPPED_PROVIDER_LINK, "cm", "CIM_JobQueue.Name=\"print\"",
             "RequestStateChange", "RequestedState=3"});
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_NE(denied.err.find("USER_NOT_AUTHORIZED"), std::string::npos) << denied.err;
}

// No registration routes requests here: another class reaches the provider,
// which answers it itself, as the runner's help says.
TEST_F(Runner, HandsAnotherClassToTheProvider)
{
    RunResult names = runner({"ein", "CIM_JobQueue"});
    std::string print = names.out.substr(names.out.find("CIM_JobQueue."));
    print = print.substr(0, print.find('\n'));
    // Only the class name is swapped and the keys stay those of a real queue: CIM_JobQueue.K="v"
    // becomes CIM_Other.K="v". The refusal therefore cannot come from a queue that does not exist.
    std::string other = "CIM_Other" + print.substr(print.find('.'));
    RunResult r = runner({"cm", other, "RequestStateChange", "RequestedState=3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("CMPI_RC_ERR_NOT_SUPPORTED: Method Not Supported"), std::string::npos)
        << r.err;
    RunResult listed = runner({"ein", "CIM_Other"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // Enumerating the other class succeeds where the method call failed, with one line for each of
    // the three queues.
    EXPECT_EQ(count(listed.out, "\n"), 3) << listed.out;

    RunResult help = run({RUNNER, "--help"});
    // The two literals join into one string, so the help must print this sentence without a line
    // break inside it.
    EXPECT_NE(help.out.find("Every request goes to the loaded provider, whatever its namespace and "
                            "class"),
              std::string::npos)
        << help.out;
}

}  // namespace
