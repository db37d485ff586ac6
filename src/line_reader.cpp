// The file's lines as the reader takes them: a line costs at most
// JQ_LINE_KEPT bytes, however long it is; the part past that is read over
// and dropped, never taken for a line of its own.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "jobqueue_rules.h"
#include "store_memory.h"

using namespace jobqueue_store;

int JobQueue_open_regular(const char *path, struct stat *info, int *cause)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *cause = errno;
        return -1;
    }
    const bool statted = fstat(fd, info) == 0;
    if (!statted || !S_ISREG(info->st_mode)) {
        *cause = statted ? 0 : errno;
        close(fd);
        return -1;
    }
    return fd;
}

JobQueueLineReader::~JobQueueLineReader()
{
    store_free(carry_);
}

int JobQueueLineReader::next(char **line, size_t *size)
{
    lineOffset_ = nextOffset_;
    ++lineNumber_;
    carrySize_ = 0;
    size_t length = 0;  // of the line so far, dropped bytes included
    for (;;) {
        if (begin_ < end_) {
            char *start = buffer_.data() + begin_;
            const size_t available = end_ - begin_;
            auto *feed = static_cast<char *>(memchr(start, '\n', available));
            const size_t piece = feed != nullptr ? static_cast<size_t>(feed - start) : available;
            if (feed != nullptr && length == 0) {
                // Whole in the buffer: its line feed becomes its terminator.
                begin_ += piece + 1;
                nextOffset_ = lineOffset_ + piece + 1;
                ended_ = true;
                *line = start;
                *size = piece;
                return 1;
            }
            if (!keep(start, piece)) {
                errno = ENOMEM;
                return -1;
            }
            length += piece;
            if (feed != nullptr) {
                begin_ += piece + 1;
                nextOffset_ = lineOffset_ + length + 1;
                ended_ = true;
                return gathered(line, size);
            }
        }
        begin_ = end_ = 0;
        ssize_t got;
        do got = read(fd_, buffer_.data(), buffer_.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        if (got == 0) {
            if (length == 0) {
                --lineNumber_;  // no line
                return 0;
            }
            nextOffset_ = lineOffset_ + length;
            ended_ = false;
            return gathered(line, size);
        }
        end_ = static_cast<size_t>(got);
    }
}

// Appends what fits of a piece of the line to the carry; false when memory
// runs out.
bool JobQueueLineReader::keep(const char *piece, size_t size)
{
    size = std::min(size, JQ_LINE_KEPT - carrySize_);
    if (size == 0) return true;
    const size_t needed = carrySize_ + size + 1;
    if (needed > carryCapacity_) {
        size_t capacity = std::max({needed, 2 * carryCapacity_, size_t{256}});
        capacity = std::min(capacity, JQ_LINE_KEPT + 1);
        auto *grown = static_cast<char *>(store_realloc(carry_, capacity));
        if (grown == nullptr) return false;
        carry_ = grown;
        carryCapacity_ = capacity;
    }
    memcpy(carry_ + carrySize_, piece, size);
    carrySize_ += size;
    return true;
}

// The gathered line; the carry exists, as the line had bytes.
int JobQueueLineReader::gathered(char **line, size_t *size)
{
    *line = carry_;
    *size = carrySize_;
    return 1;
}
