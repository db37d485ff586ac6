// What a replacement file keeps of the file it replaces: owner, group and
// mode, then the ACL and the other extended attributes.

#include "file_attributes.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Attributes that decide who may open the file: its ACL (POSIX, or a file
// system's own under "system."), a security module's label. Without them
// the new file could grant more than the old one. File capabilities only
// ever add privileges to a program.
bool decides_access(std::string_view name)
{
    return name.substr(0, 7) == "system." ||
           (name.substr(0, 9) == "security." && name != "security.capability");
}

// Attributes of the old bytes, not of the file: the integrity modules keep
// a hash of the content there, which the old value would contradict.
bool describes_content(std::string_view name)
{
    return name == "security.ima" || name == "security.evm";
}

// An attribute list or value, read again when it grew between asking for
// its size and reading it; false with errno set.
template <class Read>
bool read_attribute(std::string *out, Read read)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        out->resize(static_cast<size_t>(size));
        size = read(out->data(), out->size());
        if (size >= 0) {
            out->resize(static_cast<size_t>(size));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

}  // namespace

namespace jobqueue_file {

// The original's owner and group (as far as we may give them), then its mode:
// a change of owner clears the set-id bits.
bool keep_owner_and_mode(int fd, const struct stat &original)
{
    if (original.st_uid != geteuid() || original.st_gid != getegid()) {
        // Without privilege the file stays ours, in the original's group when
        // we are a member of it.
        if (fchown(fd, original.st_uid, original.st_gid) != 0) {
            if (errno != EPERM) return false;
            if (fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0 && errno != EPERM)
                return false;
        }
    }
    return fchmod(fd, original.st_mode & 07777) == 0;
}

// Gives `to` the extended attributes of `from`, as far as we may set them;
// false, with the attribute named in *failed and errno set, when one that
// decides access cannot be read or set. After keep_owner_and_mode: a chmod
// after the ACL would rewrite its mask. A value `to` already has (a label
// it was created with) is not set again, which a security module might
// refuse. An ACL that `to` took from its directory's default ACL goes when
// `from` has none.
bool keep_extended_attributes(int from, int to, std::string *failed)
{
    std::string names;
    if (!read_attribute(
            &names, [from](char *buffer, size_t size) { return flistxattr(from, buffer, size); })) {
        if (errno != ENOTSUP) return false;
        names.clear();  // a file system without attributes
    }
    bool hasAccessAcl = false;
    std::string value, current;
    for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        if (describes_content(name)) continue;
        if (!read_attribute(&value, [from, name](char *buffer, size_t size) {
                return fgetxattr(from, name, buffer, size);
            })) {
            if (errno == ENODATA || !decides_access(name)) continue;  // gone meanwhile
            *failed = name;
            return false;
        }
        if (strcmp(name, kAccessAcl) == 0) hasAccessAcl = true;
        if (read_attribute(&current,
                           [to, name](char *buffer, size_t size) {
                               return fgetxattr(to, name, buffer, size);
                           }) &&
            current == value)
            continue;
        if (fsetxattr(to, name, value.data(), value.size(), 0) != 0 && decides_access(name)) {
            *failed = name;
            return false;
        }
    }
    if (!hasAccessAcl && fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        *failed = kAccessAcl;
        return false;
    }
    return true;
}

}  // namespace jobqueue_file
