// How jobqueue-config reads the configuration: the reader's key table with
// the type each property is published as, its number, text and list rules,
// and the file opened and read line by line as the reader reads it.
#ifndef JOBQUEUE_CONFIG_READING_H
#define JOBQUEUE_CONFIG_READING_H

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "JobQueue.h"
#include "file_io.h"
#include "host_support.h"

namespace jobqueue_config {

enum class Type { Text, Uint16, Uint32, Uint16List };

struct KeyInfo {
    const char *name;
    int field;  // JQ_FIELD_*
    Type type;
    size_t capacity;  // of a text field, terminating zero included
    bool isKey;
};

// Indexed by JQ_FIELD_*, as the reader's own table.
extern const std::array<KeyInfo, JQ_FIELD_COUNT> kKeys;

// The key the reader takes `key` for, or null.
const KeyInfo *find_key(std::string_view key);
// The text of one of the three keys the file gives.
const char *field_of(const JobQueueEntry &e, const KeyInfo &info);

// The bytes copy_text keeps of a text in a field of `capacity` bytes: it cuts
// on a character boundary.
size_t kept_length(std::string_view text, size_t capacity);

// Offset of the first byte that does not begin a valid UTF-8 character, or npos.
size_t invalid_utf8(std::string_view text);

// A number as the reader converts it: strtol-like, base 10, clamped to 32 bits.
struct Number {
    int32_t value = 0;
    bool digits = false;   // false: no number at all, read as 0
    bool clamped = false;  // beyond the 32-bit range
    std::string trailing;  // what follows the digits, ignored
};
Number read_number(std::string_view text);

// The list elements the reader takes from a value, through the device's
// splitter, which allocates them.
class ListElements {
public:
    explicit ListElements(const std::string &value)
    {
        GetArrayCount(value.c_str(), &texts_, &count_);
    }
    ListElements(const ListElements &) = delete;
    ListElements &operator=(const ListElements &) = delete;
    ~ListElements()
    {
        for (size_t i = 0; texts_ != nullptr && i < count_; ++i) free(texts_[i]);
        free(texts_);
    }
    size_t size() const { return texts_ != nullptr ? count_ : 0; }
    std::string_view operator[](size_t i) const { return texts_[i] ? texts_[i] : ""; }

private:
    char **texts_ = nullptr;
    CMPIUint16 count_ = 0;
};

// The file opened for reading when it is a readable regular file; false with
// the reason otherwise. Non-blocking, so a FIFO at the path cannot hold the
// tool up before it is told apart.
bool open_regular_file(const std::string &path, jobqueue_io::UniqueFd *fd, std::string *error);

// Whether the reader can read the file at all, and why not.
bool readable(const std::string &path, std::string *error);

// Hands each line of an open file, without its line feed, to `each`, in a
// buffer of fixed size (a line longer than it is put together in a string of
// its own); false with the reason on a read error.
template <typename Each>
bool for_each_line(int fd, Each each, std::string *error)
{
    std::vector<char> buffer(64 * 1024);
    std::string carried;  // the start of a line that continues in the next block
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = strerror(errno);
            return false;
        }
        if (got == 0) break;
        std::string_view block(buffer.data(), static_cast<size_t>(got));
        for (size_t end; (end = block.find('\n')) != block.npos; block.remove_prefix(end + 1)) {
            if (carried.empty()) {
                each(block.substr(0, end));
            } else {
                carried.append(block.substr(0, end));
                each(std::string_view(carried));
                carried.clear();
            }
        }
        carried.append(block);
    }
    if (!carried.empty()) each(std::string_view(carried));
    return true;
}

// A record list, released with its scope.
struct QueueList {
    JobQueueNode *head = nullptr;
    QueueList() = default;
    QueueList(const QueueList &) = delete;
    QueueList &operator=(const QueueList &) = delete;
    ~QueueList() { free_JobQueue_list(head); }
};

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_READING_H
