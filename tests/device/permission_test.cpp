// is_operation_permitted against this machine's accounts; creates none.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_impl.h"
#include "host_support.h"

namespace {

using jobqueue_device::is_operation_permitted;

constexpr int kChange = CPL_OPERATION_CHANGE_JOBQUEUE_STATE;
constexpr int kGranted = CPL_OPERATION_GRANTED;
constexpr const char *kNoSuchGroup = "no-such-group-7f3a";

std::optional<std::string> group_name(gid_t gid) {
    std::vector<char> buffer(64 * 1024);
    group record{};
    group *result = nullptr;
    if (getgrgid_r(gid, &record, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    return std::string(record.gr_name);
}

std::optional<passwd> account(const char *name, std::vector<char> &buffer) {
    buffer.resize(64 * 1024);
    passwd record{};
    passwd *result = nullptr;
    if (getpwnam_r(name, &record, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    return record;
}

TEST(IsOperationPermitted, RootMayChangeStateWhateverTheGroup) {
    for (const char *group : {"root", kNoSuchGroup, "", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(is_operation_permitted(0, kChange, group), kGranted)
            << (group != nullptr ? group : "(null)");
    }
}

TEST(IsOperationPermitted, OtherOperationsAreDeniedEvenForRoot) {
    for (int operation : {0, 1, 2, 4, 5, -1, kGranted + 100}) {
        EXPECT_EQ(is_operation_permitted(0, operation, "root"), 0) << "operation " << operation;
    }
}

TEST(IsOperationPermitted, NonMembersAreDenied) {
    std::vector<char> buffer;
    std::optional<passwd> nobody = account("nobody", buffer);
    CMPIUint32 nobodyUid = nobody ? nobody->pw_uid : 65534;
    struct Case {
        const char *label;
        CMPIUint32 user;
        const char *group;
    };
    const Case cases[] = {
        {"group that does not exist", nobodyUid, kNoSuchGroup},
        {"group nobody is not in", nobodyUid, "root"},
        {"empty group setting", nobodyUid, ""},
        {"no group setting", nobodyUid, nullptr},
        {"unknown uid", 2147480000u, "root"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_operation_permitted(c.user, kChange, c.group), 0) << c.label;
    }
}

TEST(IsOperationPermitted, CurrentUserInOneOfItsGroups) {
    std::optional<std::string> group = group_name(getegid());
    if (!group) GTEST_SKIP() << "the process's group has no name";
    EXPECT_EQ(is_operation_permitted(geteuid(), kChange, group->c_str()), kGranted);
}

// A non-root account of this machine that is in a group by its primary gid.
TEST(IsOperationPermitted, MemberByPrimaryGroup) {
    std::vector<char> buffer;
    std::optional<passwd> nobody = account("nobody", buffer);
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no non-root account 'nobody'";
    std::optional<std::string> group = group_name(nobody->pw_gid);
    if (!group) GTEST_SKIP() << "the primary group of 'nobody' has no name";
    EXPECT_EQ(is_operation_permitted(nobody->pw_uid, kChange, group->c_str()), kGranted);
    EXPECT_EQ(is_operation_permitted(nobody->pw_uid, kChange + 1, group->c_str()), 0);
}

// A non-root account listed as a supplementary member in /etc/group.
TEST(IsOperationPermitted, MemberBySupplementaryGroup) {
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
            std::optional<passwd> user = account(member.c_str(), buffer);
            if (!user || user->pw_uid == 0) continue;
            std::optional<std::string> primary = group_name(user->pw_gid);
            if (primary && *primary == fields[0]) continue;  // not the supplementary path
            SCOPED_TRACE(member + " in " + fields[0]);
            EXPECT_EQ(is_operation_permitted(user->pw_uid, kChange, fields[0].c_str()), kGranted);
            EXPECT_EQ(is_operation_permitted(user->pw_uid, kChange, kNoSuchGroup), 0);
            return;
        }
    }
    GTEST_SKIP() << "no non-root supplementary group member in /etc/group";
}

}  // namespace
