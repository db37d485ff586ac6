// Permission to change a state: the authenticated account decides, through
// get_user_for_authentication and is_operation_permitted on one thread.
#include <gtest/gtest.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_impl.h"
#include "host_support.h"
#include "test_broker.h"

namespace {

using jobqueue_device::Account;
using jobqueue_device::AccountDirectory;
using jobqueue_device::get_user_for_authentication;
using jobqueue_device::is_operation_permitted;

constexpr int kChange = CPL_OPERATION_CHANGE_JOBQUEUE_STATE;
constexpr int kGranted = CPL_OPERATION_GRANTED;
constexpr const char *kNoSuchGroup = "no-such-group-7f3a";

// An account database of the test's own: accounts that share uids cannot be
// made on the host without root and a throwaway passwd file.
class FakeAccounts final : public AccountDirectory {
public:
    struct Entry {
        Account account;
        std::vector<gid_t> listedIn;  // groups whose member list names the account
    };
    std::map<std::string, Entry> accounts;
    std::map<std::string, gid_t> groups;

    // One entry at a time: GCC 12 at -O2 takes a braced list of these
    // entries for a read of an uninitialised string.
    void add(const std::string &name, uid_t uid, gid_t gid, std::vector<gid_t> listedIn = {})
    {
        accounts[name] = Entry{Account{uid, gid, name}, std::move(listedIn)};
    }

    std::optional<Account> account(const char *name) const override
    {
        auto it = accounts.find(name);
        if (it == accounts.end()) return std::nullopt;
        return it->second.account;
    }
    std::optional<gid_t> group(const char *name) const override
    {
        auto it = groups.find(name);
        if (it == groups.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<gid_t>> groups_of(const char *name, gid_t primary) const override
    {
        std::vector<gid_t> result{primary};
        auto it = accounts.find(name);
        if (it != accounts.end()) {
            result.insert(result.end(), it->second.listedIn.begin(), it->second.listedIn.end());
        }
        return result;
    }
};

class Permission : public ::testing::Test {
protected:
    Permission()
    {
        db_.groups = {{"cimadmin", 500}, {"staff", 2000}, {"users", 100}};
        db_.add("root", 0, 0);
        db_.add("toor", 0, 100);               // root's uid, no admin group
        db_.add("admin", 1000, 500);           // cimadmin by primary group
        db_.add("alias", 1000, 100);           // admin's uid, no admin group
        db_.add("member", 2000, 2000, {500});  // listed in cimadmin
        db_.add("other", 2000, 2000);          // member's uid, not listed
        db_.add("plain", 3000, 100, {100});
    }

    const CMPIContext *context_for(std::optional<std::string> principal)
    {
        CMPIContext *c = broker_.newContext();
        broker_.setPrincipal(c, std::move(principal));
        return c;
    }

    // What the provider does: authenticate, then ask with the uid it got.
    int decide(const char *principal, const char *group, const AccountDirectory &accounts)
    {
        CMPIUint32 user = 0;
        if (get_user_for_authentication(broker_.cmpi(), context_for(principal), &user, accounts) !=
            0) {
            return -1;
        }
        return is_operation_permitted(user, kChange, group, accounts);
    }
    int decide(const char *principal, const char *group) { return decide(principal, group, db_); }

    FakeAccounts db_;
    testbroker::Broker broker_;
};

TEST_F(Permission, TheAuthenticatedAccountDecidesNotItsUid)
{
    struct Case {
        const char *principal;
        const char *group;
        int expected;
    };
    const Case cases[] = {
        {"root", "cimadmin", kGranted},
        {"root", "", kGranted},
        {"root", nullptr, kGranted},
        {"toor", kNoSuchGroup, kGranted},  // root is uid 0, whatever the name
        {"admin", "cimadmin", kGranted},
        {"alias", "cimadmin", 0},  // shares admin's uid only
        {"member", "cimadmin", kGranted},
        {"other", "cimadmin", 0},  // shares member's uid only
        {"plain", "cimadmin", 0},
        {"plain", "users", kGranted},  // by its own listing
        {"admin", "staff", 0},
        {"member", "staff", kGranted},  // primary group by gid
        {"admin", kNoSuchGroup, 0},
        {"admin", "", 0},
        {"admin", nullptr, 0},
        {"nobody-here", "cimadmin", -1},  // not an account: no user at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.principal) + " in " + (c.group != nullptr ? c.group : "(null)"));
        EXPECT_EQ(decide(c.principal, c.group), c.expected);
    }
}

TEST_F(Permission, OnlyTheCheckRightAfterTheAuthenticationOfThatUserCounts)
{
    const CMPIBroker *mb = broker_.cmpi();
    CMPIUint32 user = 0;

    // Nothing authenticated on this thread: even uid 0 is denied.
    EXPECT_EQ(is_operation_permitted(0, kChange, "cimadmin", db_), 0);

    // A uid other than the authenticated account's.
    ASSERT_EQ(get_user_for_authentication(mb, context_for("admin"), &user, db_), 0);
    EXPECT_EQ(is_operation_permitted(0, kChange, "cimadmin", db_), 0);

    // One authentication answers one check.
    ASSERT_EQ(get_user_for_authentication(mb, context_for("root"), &user, db_), 0);
    EXPECT_EQ(is_operation_permitted(user, kChange, "cimadmin", db_), kGranted);
    EXPECT_EQ(is_operation_permitted(user, kChange, "cimadmin", db_), 0);

    // A refused authentication forgets the account before it.
    ASSERT_EQ(get_user_for_authentication(mb, context_for("root"), &user, db_), 0);
    CMPIUint32 ignored = 77;
    ASSERT_NE(get_user_for_authentication(mb, context_for("nobody-here"), &ignored, db_), 0);
    EXPECT_EQ(is_operation_permitted(0, kChange, "cimadmin", db_), 0);

    // Another operation is denied, and uses the authentication up.
    ASSERT_EQ(get_user_for_authentication(mb, context_for("root"), &user, db_), 0);
    EXPECT_EQ(is_operation_permitted(user, kChange + 1, "cimadmin", db_), 0);
    EXPECT_EQ(is_operation_permitted(user, kChange, "cimadmin", db_), 0);
}

TEST_F(Permission, AnotherThreadsAuthenticationDoesNotCount)
{
    CMPIUint32 user = 77;
    ASSERT_EQ(get_user_for_authentication(broker_.cmpi(), context_for("root"), &user, db_), 0);
    int other = -1;
    std::thread([&] { other = is_operation_permitted(0, kChange, "cimadmin", db_); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(is_operation_permitted(user, kChange, "cimadmin", db_), kGranted);
}

TEST_F(Permission, ANameLongerThanAnyLoginIsRefused)
{
    std::string longName(LOGIN_NAME_MAX, 'a');
    db_.accounts[longName] = {{0, 0, longName}, {}};
    EXPECT_EQ(decide(longName.c_str(), "cimadmin"), -1);
}

// The same decisions against this machine's own accounts.
std::optional<std::string> group_name(gid_t gid)
{
    std::vector<char> buffer(64 * 1024);
    group record{};
    group *result = nullptr;
    if (getgrgid_r(gid, &record, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    return std::string(record.gr_name);
}

std::optional<passwd> host_account(const char *name, std::vector<char> &buffer)
{
    buffer.resize(64 * 1024);
    passwd record{};
    passwd *result = nullptr;
    if (getpwnam_r(name, &record, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr) {
        return std::nullopt;
    }
    return record;
}

class HostPermission : public Permission {
protected:
    int decide_on_host(const char *principal, const char *group)
    {
        return decide(principal, group, jobqueue_device::system_accounts());
    }
};

TEST_F(HostPermission, RootAndNonMembers)
{
    EXPECT_EQ(decide_on_host("root", kNoSuchGroup), kGranted);
    std::vector<char> buffer;
    std::optional<passwd> nobody = host_account("nobody", buffer);
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no non-root account 'nobody'";
    EXPECT_EQ(decide_on_host("nobody", "root"), 0);
    EXPECT_EQ(decide_on_host("nobody", kNoSuchGroup), 0);
    EXPECT_EQ(decide_on_host("nobody", ""), 0);
    EXPECT_EQ(decide_on_host("no-such-user-7f3a", "root"), -1);
}

TEST_F(HostPermission, MemberByPrimaryGroup)
{
    std::vector<char> buffer;
    std::optional<passwd> nobody = host_account("nobody", buffer);
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no non-root account 'nobody'";
    std::optional<std::string> group = group_name(nobody->pw_gid);
    if (!group) GTEST_SKIP() << "the primary group of 'nobody' has no name";
    EXPECT_EQ(decide_on_host("nobody", group->c_str()), kGranted);
}

// A non-root account listed as a supplementary member in /etc/group.
TEST_F(HostPermission, MemberBySupplementaryGroup)
{
    std::ifstream groups("/etc/group");
    std::string line;
    while (std::getline(groups, line)) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        if (fields.size() < 4 || fields[3].empty()) continue;
        std::stringstream members(fields[3]);
        for (std::string member; std::getline(members, member, ',');) {
            std::vector<char> buffer;
            std::optional<passwd> user = host_account(member.c_str(), buffer);
            if (!user || user->pw_uid == 0) continue;
            std::optional<std::string> primary = group_name(user->pw_gid);
            if (primary && *primary == fields[0]) continue;  // not the supplementary path
            SCOPED_TRACE(member + " in " + fields[0]);
            EXPECT_EQ(decide_on_host(member.c_str(), fields[0].c_str()), kGranted);
            EXPECT_EQ(decide_on_host(member.c_str(), kNoSuchGroup), 0);
            return;
        }
    }
    GTEST_SKIP() << "no non-root supplementary group member in /etc/group";
}

}  // namespace
