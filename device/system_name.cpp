// The name the provider reports as the system's.
#include <unistd.h>

#include "device_impl.h"

namespace jobqueue_device {

int get_system_name(char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 1;
    // glibc leaves a truncated name unterminated and reports ENAMETOOLONG.
    int rc = ::gethostname(buffer, size);
    buffer[size - 1] = '\0';
    if (rc != 0) {
        buffer[0] = '\0';
        return 1;
    }
    return 0;
}

}  // namespace jobqueue_device
