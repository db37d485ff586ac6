// What the shipped library shows a broker: its name, links, and symbols.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// Checks the library from outside with binary tools instead of loading it. The helper lets nm list
// the defined dynamic symbols, splits each line into address, kind and name, and collects the
// names without their version suffix. The tests compare that set with the two factory names, then
// check the file name, the link beside it and the recorded SONAME.
std::set<std::string> exported(const std::string &library)
{
    test_support::RunResult nm = test_support::run({NM_TOOL, "-D", "--defined-only", library});
    // EXPECT is used because ASSERT returns without a value, which a function returning a set
    // cannot do.
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        // Version nodes of the version script are absolute symbols, not code.
        if (kind != "A" && !name.empty()) names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

TEST(ShippedLibrary, ExportsOnlyTheTwoFactories)
{
    const std::set<std::string> factories = {"Kelmar_JobQueueProvider_Create_InstanceMI",
                                             "Kelmar_JobQueueProvider_Create_MethodMI"};
    // Comparing whole sets catches an extra symbol as well as a missing one.
    EXPECT_EQ(exported(SHIPPED_PROVIDER), factories);
    EXPECT_EQ(exported(FAKE_PROVIDER), factories) << "the test build hides its store too";
}

TEST(ShippedLibrary, HasItsSonameAndUnversionedLink)
{
    std::string file = SHIPPED_PROVIDER;
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "libcmpiKelmar_JobQueueProvider.so.1");
    std::string link = SHIPPED_PROVIDER_LINK;
    EXPECT_EQ(link.substr(link.rfind('/') + 1), "libcmpiKelmar_JobQueueProvider.so");
    // readlink writes no terminating null; the zeroed buffer and the byte held back supply it.
    char target[4096] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "libcmpiKelmar_JobQueueProvider.so.1");

    test_support::RunResult dump = test_support::run({"/usr/bin/objdump", "-p", file});
    // The skip affects just the SONAME check, as the link checks above have already run.
    if (dump.exitCode != 0) GTEST_SKIP() << "no objdump: " << dump.err;
    EXPECT_NE(dump.out.find("SONAME               libcmpiKelmar_JobQueueProvider.so.1"),
              std::string::npos)
        << dump.out;
}

}  // namespace
