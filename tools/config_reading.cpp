#include "config_reading.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

namespace jobqueue_config {

namespace {

// The reader's own key table, with the type each property is published as.
std::array<KeyInfo, JQ_FIELD_COUNT> reader_keys()
{
    std::array<KeyInfo, JQ_FIELD_COUNT> keys{};
    for (int field = 0; field < JQ_FIELD_COUNT; ++field) {
        const JobQueueKey &key = *JobQueue_key(field);
        Type type = key.kind == JQ_VALUE_TEXT             ? Type::Text
                    : key.kind == JQ_VALUE_LIST           ? Type::Uint16List
                    : field == JQ_FIELD_MAX_JOBS_ON_QUEUE ? Type::Uint32
                                                          : Type::Uint16;
        // The table's names are literals, so their views are terminated.
        keys[field] = {key.name.data(), field, type, key.capacity, JobQueue_is_key_field(field)};
    }
    return keys;
}

}  // namespace

const std::array<KeyInfo, JQ_FIELD_COUNT> kKeys = reader_keys();

const KeyInfo *find_key(std::string_view key)
{
    int field = JobQueue_find_key(key);
    return field < 0 ? nullptr : &kKeys[field];
}

// The text of one of the three keys the file gives.
const char *field_of(const JobQueueEntry &e, const KeyInfo &info)
{
    switch (info.field) {
    case JQ_FIELD_NAME: return e.Name;
    case JQ_FIELD_SYSTEM_CREATION_CLASS_NAME: return e.SystemCreationClassName;
    default: return e.CreationClassName;
    }
}

size_t kept_length(std::string_view text, size_t capacity)
{
    if (text.size() < capacity) return text.size();
    size_t length = capacity - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// Offset of the first byte that does not begin a valid UTF-8 character, or npos.
size_t invalid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4, code = c & 0x07;
        } else {
            return i;
        }
        if (i + n > text.size()) return i;
        for (size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return i;
            code = (code << 6) | (d & 0x3F);
        }
        bool overlong =
            (n == 2 && code < 0x80) || (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += n;
    }
    return std::string_view::npos;
}

Number read_number(std::string_view text)
{
    Number number;
    // Most values are a few plain digits, which strtoll reads as they stand.
    if (!text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        number.digits = true;
        for (char c : text) number.value = number.value * 10 + (c - '0');
        return number;
    }
    const std::string copy(text);  // strtoll needs the terminating NUL
    const char *start = copy.c_str();
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(start, &end, 10);
    bool overflow = errno == ERANGE;
    if (end == start) return number;
    number.digits = true;
    number.trailing = end;
    number.clamped = overflow || value > INT32_MAX || value < INT32_MIN;
    number.value = value > INT32_MAX   ? INT32_MAX
                   : value < INT32_MIN ? INT32_MIN
                                       : static_cast<int32_t>(value);
    return number;
}

bool open_regular_file(const std::string &path, jobqueue_io::UniqueFd *fd, std::string *error)
{
    fd->reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (fd->get() < 0 || fstat(fd->get(), &info) != 0) {
        *error = strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    return true;
}

// Whether the reader can read the file at all, and why not.
bool readable(const std::string &path, std::string *error)
{
    jobqueue_io::UniqueFd fd;
    return open_regular_file(path, &fd, error);
}

}  // namespace jobqueue_config
