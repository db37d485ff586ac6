/*
 * Builds POSIX ACL attribute values as raw bytes, and makes fsetxattr fail through a seccomp
 * filter that it then tries out on a temporary file. The ACL functions only return the bytes;
 * setting them on a file is left to the caller. An installed filter cannot be removed, so it stays
 * for the rest of the process.
 */
#include "attribute_faults.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace test_support {

std::string posix_acl_value(const std::vector<AclEntry> &entries)
{
    // Four bytes of version and eight for each entry: five entries give 44 bytes.
    std::string value;
    auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(2, 4);  // the format's version; everything little-endian
    for (const AclEntry &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

std::string group_reads_named_user_writes(uint32_t namedUser)
{
    return posix_acl_value({{kAclUserObj, 6, ~0u},
                            {kAclUser, 6, namedUser},
                            {kAclGroupObj, 4, ~0u},
                            {kAclMask, 6, ~0u},
                            {kAclOther, 0, ~0u}});
}

bool fail_every_fsetxattr(const std::string &dir)
{
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
    constexpr uint32_t kArch = AUDIT_ARCH_ARM;
#else
    constexpr uint32_t kArch = 0;  // no filter: the probe below fails
#endif
    // System call numbers differ between architectures, so the architecture is compared first. A
    // mismatch skips three instructions and any other call skips one, both landing on the final
    // ALLOW.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsetxattr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
    // first.
    if (kArch == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    // Seen to work: under an emulator the kernel sees the host's calls.
    std::string probe = dir + "/fsetxattr-probe.XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    unlink(probe.c_str());
    // Any other errno, such as ENOTSUP from the file system, does not count as the filter working.
    bool applied = fsetxattr(fd, "user.probe", "x", 1, 0) != 0 && errno == EPERM;
    close(fd);
    return applied;
}

}  // namespace test_support
