// The caller's account and what it may do. Brokers are multithreaded, so only
// the reentrant account lookups are used.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "device_impl.h"
#include "host_support.h"

namespace jobqueue_device {
namespace {

constexpr std::size_t kMaxLookupBuffer = 1 << 20;

std::size_t initial_buffer_size(int name) {
    long n = sysconf(name);
    return n > 0 ? static_cast<std::size_t>(n) : 1024;
}

struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
};

// Runs one get*_r lookup with a buffer grown on ERANGE; found(record) runs
// while the buffer the record points into is alive.
template <typename Record, typename Lookup, typename Found>
void lookup_record(int sizeName, Lookup lookup, Found found) {
    std::vector<char> buffer(initial_buffer_size(sizeName));
    for (;;) {
        Record record{};
        Record *result = nullptr;
        int rc = lookup(&record, buffer.data(), buffer.size(), &result);
        if (rc == 0) {
            if (result != nullptr) found(*result);
            return;
        }
        if (rc == ERANGE && buffer.size() < kMaxLookupBuffer) {
            buffer.resize(buffer.size() * 2);
        } else if (rc != EINTR) {
            return;
        }
    }
}

std::optional<Account> account_by_name(const char *name) {
    std::optional<Account> account;
    lookup_record<passwd>(
        _SC_GETPW_R_SIZE_MAX,
        [name](passwd *r, char *b, std::size_t n, passwd **res) {
            return getpwnam_r(name, r, b, n, res);
        },
        [&account](const passwd &p) { account = Account{p.pw_uid, p.pw_gid, p.pw_name}; });
    return account;
}

std::optional<Account> account_by_uid(uid_t uid) {
    std::optional<Account> account;
    lookup_record<passwd>(
        _SC_GETPW_R_SIZE_MAX,
        [uid](passwd *r, char *b, std::size_t n, passwd **res) {
            return getpwuid_r(uid, r, b, n, res);
        },
        [&account](const passwd &p) { account = Account{p.pw_uid, p.pw_gid, p.pw_name}; });
    return account;
}

std::optional<gid_t> group_by_name(const char *name) {
    std::optional<gid_t> gid;
    lookup_record<group>(
        _SC_GETGR_R_SIZE_MAX,
        [name](group *r, char *b, std::size_t n, group **res) {
            return getgrnam_r(name, r, b, n, res);
        },
        [&gid](const group &g) { gid = g.gr_gid; });
    return gid;
}

bool is_member(const Account &account, gid_t gid) {
    if (account.gid == gid) return true;
    std::vector<gid_t> groups(32);
    for (;;) {
        int n = static_cast<int>(groups.size());
        int found = getgrouplist(account.name.c_str(), account.gid, groups.data(), &n);
        if (found >= 0) {
            groups.resize(static_cast<std::size_t>(found));
            break;
        }
        // n now holds the number of groups needed.
        std::size_t needed = static_cast<std::size_t>(n);
        if (needed <= groups.size()) needed = groups.size() * 2;
        if (needed > 65536) return false;
        groups.resize(needed);
    }
    for (gid_t g : groups) {
        if (g == gid) return true;
    }
    return false;
}

}  // namespace

int get_user_for_authentication(const CMPIBroker *, const CMPIContext *context,
                                CMPIUint32 *user) {
    if (context == nullptr || context->ft == nullptr || user == nullptr) return 1;
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData entry = context->ft->getEntry(context, "CMPIPrincipal", &rc);
    if (rc.rc != CMPI_RC_OK || (entry.state & (CMPI_nullValue | CMPI_notFound))) return 1;

    const char *name = nullptr;
    if (entry.type == CMPI_string) {
        const CMPIString *s = entry.value.string;
        // A broker running without authentication hands over a string without text.
        if (s == nullptr || s->hdl == nullptr || s->ft == nullptr || s->ft->getCharPtr == nullptr) {
            return 1;
        }
        name = s->ft->getCharPtr(s, nullptr);
    } else if (entry.type == CMPI_chars) {
        name = entry.value.chars;
    }
    if (name == nullptr || *name == '\0') return 1;

    try {
        std::optional<Account> account = account_by_name(name);
        if (!account) return 1;
        *user = account->uid;
        return 0;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

int is_operation_permitted(CMPIUint32 user, int operation, const char *adminGroup) {
    if (operation != CPL_OPERATION_CHANGE_JOBQUEUE_STATE) return 0;
    if (user == 0) return CPL_OPERATION_GRANTED;
    if (adminGroup == nullptr || *adminGroup == '\0') return 0;
    try {
        std::optional<gid_t> gid = group_by_name(adminGroup);
        if (!gid) return 0;
        std::optional<Account> account = account_by_uid(user);
        if (!account) return 0;
        return is_member(*account, *gid) ? CPL_OPERATION_GRANTED : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

}  // namespace jobqueue_device
