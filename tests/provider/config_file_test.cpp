// What every operation makes of a configuration path that is no regular
// file, and of a system name longer than the platform is asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "provider_fixture.h"
#include "store_test_util.h"

using testbroker::Result;

namespace {

struct Kind {
    const char *what;
    std::function<int(const std::string &path)> make;  // 0 when the path was made
};

void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.what;
}

class NonRegularConfig : public ProviderTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        ProviderTest::SetUp();
        removeConfig();
        ASSERT_EQ(GetParam().make(configPath()), 0) << GetParam().what;
    }
    void TearDown() override
    {
        removeConfig();
        rmdir(configPath().c_str());
        ProviderTest::TearDown();
    }
};

// A FIFO without a writer would block a plain open; a device never ends.
// Each operation fails as for a missing file, and nothing waits.
TEST_P(NonRegularConfig, EveryOperationFailsAsForAnUnreadableFile)
{
    {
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
        EXPECT_EQ(fake_device().stateChangeCalls, 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(configPath().c_str(), &st), 0) << "the path is left as it was";
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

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
        CMPIData key = CMGetKey(result.paths()[1], "SystemName", nullptr);
        ASSERT_EQ(key.type, CMPI_string);
        EXPECT_EQ(text(key.value.string), published);
    }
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
    EXPECT_EQ(store_test::read_states(configPath()),
              (std::vector<std::string>{"print=2/2", "scan=2/2", "fax=2/2"}));
}

}  // namespace
