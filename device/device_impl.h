// Reference implementation of the device support layer for a generic Linux
// host. host_support.cpp binds these to the C entry points of host_support.h
// with the build settings; tests call them directly with settings of their own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmpidt.h"
#include "cmpift.h"

namespace jobqueue_device {

// CheckForValidObjectPath: 0 when every key is a string, 1 otherwise (status set).
int check_object_path(const CMPIBroker *broker, const CMPIObjectPath *path,
                      const char *const *keyNames, CMPIString **keyValues, int keyCount,
                      CMPIStatus *status);

// GetUINT16Value.
int get_uint16_value(CMPIData data, CMPIUint16 *value);

// GetArrayCount.
int get_array_count(const char *text, char ***elements, CMPIUint16 *count);

// ExtractValue, RexSkipWhiteSpaces, RexSkipTrailingWhiteSpaces: inline, as
// the reader calls them for every line of a job queue section.

// The reference layer's white space: a fixed set, so the result does not
// depend on the broker's locale.
inline bool is_white_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');  // tab, LF, VT, FF, CR
}

// The length of text once its trailing white space is cut off there.
inline std::size_t cut_trailing_white_spaces(char *text)
{
    std::size_t n = std::strlen(text);
    // Runs of blanks that align values go eight at a time.
    constexpr std::uint64_t kBlanks = 0x2020202020202020u;
    for (std::uint64_t word; n >= 8; n -= 8) {
        std::memcpy(&word, text + n - 8, sizeof word);
        if (word != kBlanks) break;
    }
    while (n > 0 && is_white_space(text[n - 1])) --n;
    text[n] = '\0';
    return n;
}

inline char *skip_white_spaces(char *text)
{
    static char empty[1] = "";
    if (text == nullptr) return empty;
    while (is_white_space(*text)) ++text;
    return text;
}

inline char *skip_trailing_white_spaces(char *text)
{
    if (text == nullptr) return nullptr;
    cut_trailing_white_spaces(text);
    return text;
}

// The value starts after an opening quote, so nothing is moved.
inline char *extract_value(char *text)
{
    if (text == nullptr) return nullptr;
    std::size_t n = cut_trailing_white_spaces(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        text[n - 1] = '\0';
        return text + 1;
    }
    return text;
}

// rename_local.
int rename_local(const char *from, const char *to);

// A local account as the account database gives it.
struct Account {
    uid_t uid;
    gid_t gid;  // primary group
    std::string name;
};

// The account and group lookups permission is decided on; tests substitute
// a database of their own.
class AccountDirectory {
public:
    virtual ~AccountDirectory() = default;
    virtual std::optional<Account> account(const char *name) const = 0;
    virtual std::optional<gid_t> group(const char *name) const = 0;
    // Every group of the account named name whose primary group is primary.
    virtual std::optional<std::vector<gid_t>> groups_of(const char *name, gid_t primary) const = 0;
};

// The host's databases, through the reentrant lookups.
const AccountDirectory &system_accounts();

// GetUserForAuthentication: *user is the uid of the principal's account.
// The account itself is remembered for this thread, for the next
// is_operation_permitted on it.
int get_user_for_authentication(const CMPIBroker *broker, const CMPIContext *context,
                                CMPIUint32 *user,
                                const AccountDirectory &accounts = system_accounts());

// CPL_IsOperationSupported, with the group whose members (and root) may
// change a job queue's state. Decides on the account this thread last
// authenticated, if user is its uid; anything else is denied.
int is_operation_permitted(CMPIUint32 user, int operation, const char *adminGroup,
                           const AccountDirectory &accounts = system_accounts());

// CPL_GetSPSystemName: the host name, whole, terminated within size bytes;
// non-zero with an empty buffer when it does not fit.
int get_system_name(char *buffer, std::size_t size);

// The part of get_system_name that does not ask the host: publishes name.
int publish_system_name(std::string_view name, char *buffer, std::size_t size);

// CPL_ChangeJobQueueState. An empty or null handler applies the built-in
// states only; otherwise the handler program runs for at most timeoutSeconds.
int change_state(const char *handler, unsigned timeoutSeconds, const char *name, CMPIUint16 state);

}  // namespace jobqueue_device
