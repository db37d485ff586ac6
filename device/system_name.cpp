// The name the provider reports as the system's.
#include <sys/utsname.h>

#include <cstring>

#include "device_impl.h"

namespace jobqueue_device {

int publish_system_name(std::string_view name, char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0) return 1;
    // A cut name would name another system: all of it or nothing.
    if (name.size() >= size || name.find('\0') != std::string_view::npos) {
        buffer[0] = '\0';
        return 1;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    return 0;
}

int get_system_name(char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0) return 1;
    // uname's node name is the whole host name (up to 64 bytes on Linux),
    // and the fit is decided here rather than by gethostname's cut.
    utsname u{};
    if (::uname(&u) != 0) {
        buffer[0] = '\0';
        return 1;
    }
    return publish_system_name(std::string_view(u.nodename, strnlen(u.nodename, sizeof u.nodename)),
                               buffer, size);
}

}  // namespace jobqueue_device
