// The caller's account and what it may do. Brokers are multithreaded, so only
// the reentrant account lookups are used.
//
// The C interface carries only a uid from the authentication to the
// permission check, and several accounts may share one uid. The account that
// was authenticated is therefore kept per thread (the provider makes both
// calls on one thread, in that order) and the check decides on that account:
// its name and primary group, never on whoever else holds the uid.
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "device_impl.h"
#include "host_support.h"

namespace jobqueue_device {
namespace {

constexpr std::size_t kMaxLookupBuffer = 1 << 20;
constexpr int kMaxGroups = 65536;

std::size_t initial_buffer_size(int name)
{
    long n = sysconf(name);
    return n > 0 ? static_cast<std::size_t>(n) : 1024;
}

// Runs one get*_r lookup with a buffer grown on ERANGE; found(record) runs
// while the buffer the record points into is alive.
template <typename Record, typename Lookup, typename Found>
void lookup_record(int sizeName, Lookup lookup, Found found)
{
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

class SystemAccounts final : public AccountDirectory {
public:
    std::optional<Account> account(const char *name) const override
    {
        std::optional<Account> account;
        lookup_record<passwd>(
            _SC_GETPW_R_SIZE_MAX,
            [name](passwd *r, char *b, std::size_t n, passwd **res) {
                return getpwnam_r(name, r, b, n, res);
            },
            [&account](const passwd &p) {
                account = Account{p.pw_uid, p.pw_gid, p.pw_name};
            });
        return account;
    }

    std::optional<gid_t> group(const char *name) const override
    {
        std::optional<gid_t> gid;
        lookup_record<::group>(
            _SC_GETGR_R_SIZE_MAX,
            [name](::group *r, char *b, std::size_t n, ::group **res) {
                return getgrnam_r(name, r, b, n, res);
            },
            [&gid](const ::group &g) { gid = g.gr_gid; });
        return gid;
    }

    std::optional<std::vector<gid_t>> groups_of(const char *name, gid_t primary) const override
    {
        std::vector<gid_t> groups(32);
        for (;;) {
            int n = static_cast<int>(groups.size());
            int found = getgrouplist(name, primary, groups.data(), &n);
            if (found >= 0) {
                groups.resize(static_cast<std::size_t>(found));
                return groups;
            }
            // n now holds the number of groups needed.
            std::size_t needed = static_cast<std::size_t>(n);
            if (needed <= groups.size()) needed = groups.size() * 2;
            if (needed > static_cast<std::size_t>(kMaxGroups)) return std::nullopt;
            groups.resize(needed);
        }
    }
};

// Plain data, so a thread's exit runs no destructor of this library (which
// a broker may unload).
struct AuthenticatedAccount {
    bool valid;
    uid_t uid;
    gid_t gid;
    char name[LOGIN_NAME_MAX];
};

thread_local AuthenticatedAccount t_authenticated{};

// name: the principal's name, which found account.
void remember(std::string_view name, const Account &account)
{
    t_authenticated = AuthenticatedAccount{};
    if (name.empty() || name.size() >= sizeof t_authenticated.name) return;
    std::memcpy(t_authenticated.name, name.data(), name.size());
    t_authenticated.uid = account.uid;
    t_authenticated.gid = account.gid;
    t_authenticated.valid = true;
}

bool is_member(const AccountDirectory &accounts, const AuthenticatedAccount &account, gid_t gid)
{
    if (account.gid == gid) return true;
    std::optional<std::vector<gid_t>> groups = accounts.groups_of(account.name, account.gid);
    if (!groups) return false;
    for (gid_t g : *groups) {
        if (g == gid) return true;
    }
    return false;
}

}  // namespace

const AccountDirectory &system_accounts()
{
    static const SystemAccounts accounts;
    return accounts;
}

int get_user_for_authentication(const CMPIBroker *, const CMPIContext *context, CMPIUint32 *user,
                                const AccountDirectory &accounts)
{
    // A refused request must not leave an earlier request's account behind.
    t_authenticated = AuthenticatedAccount{};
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
        std::optional<Account> account = accounts.account(name);
        if (!account) return 1;
        remember(name, *account);
        if (!t_authenticated.valid) return 1;
        *user = account->uid;
        return 0;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

int is_operation_permitted(CMPIUint32 user, int operation, const char *adminGroup,
                           const AccountDirectory &accounts)
{
    // One authentication answers one check.
    const AuthenticatedAccount account = t_authenticated;
    t_authenticated = AuthenticatedAccount{};
    if (operation != CPL_OPERATION_CHANGE_JOBQUEUE_STATE) return 0;
    if (!account.valid || account.uid != user) return 0;
    if (account.uid == 0) return CPL_OPERATION_GRANTED;
    if (adminGroup == nullptr || *adminGroup == '\0') return 0;
    try {
        std::optional<gid_t> gid = accounts.group(adminGroup);
        if (!gid) return 0;
        return is_member(accounts, account, *gid) ? CPL_OPERATION_GRANTED : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

}  // namespace jobqueue_device
