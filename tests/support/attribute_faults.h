// Extended attributes for tests: the kernel's POSIX ACL value, and a way to
// make every fsetxattr of a process fail as a security module would.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace test_support {

// The tags of POSIX ACL entries.
enum AclTag : uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclMask = 0x10,
    kAclOther = 0x20,
};
struct AclEntry {
    uint16_t tag;
    uint16_t perm;  // 4 read, 2 write, 1 execute
    uint32_t id;    // a named user's uid; ~0 for the others
};

// The value of "system.posix_acl_access" (or "_default") for these entries,
// which must be sorted by tag and then by id.
std::string posix_acl_value(const std::vector<AclEntry> &entries);

// Group r--, a named user (uid) rw-, others ---: the mask, rw-, shows as
// the mode's group bits.
std::string group_reads_named_user_writes(uint32_t namedUser);

// Installs a filter under which every fsetxattr of this process and its
// children fails with EPERM. False when the kernel (or an emulator in
// between) does not apply it; it was tried on a file made in `dir`.
bool fail_every_fsetxattr(const std::string &dir);

}  // namespace test_support
