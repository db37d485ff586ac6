// What jobqueue-config shows of a queue: its published properties, as get
// prints them, and the block check prints for it.
#ifndef JOBQUEUE_CONFIG_LISTING_H
#define JOBQUEUE_CONFIG_LISTING_H

#include <stdio.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JobQueue.h"
#include "config_reading.h"

namespace jobqueue_config {

// The published properties in the order of the key list, then the others;
// a list with "," between its values and no blanks.
std::vector<std::pair<std::string, std::string>> published(const JobQueueEntry &e);

// One published property of a record, by its field (JQ_FIELD_*), as get prints it.
std::string published_value(const JobQueueEntry &e, int field);

// An output stream through a block of its own: check prints a dozen short
// lines per queue, more than a million for a large file, and each piece is
// one bounds test and one copy here.
class Listing {
public:
    explicit Listing(FILE *out) : out_(out), block_(kBlock) {}
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() { flush(); }

    Listing &operator<<(std::string_view text);
    Listing &operator<<(char c) { return *this << std::string_view(&c, 1); }
    Listing &number(uint64_t value);
    // A text as quoted() shows it.
    void quote(std::string_view text);
    void flush();

private:
    static constexpr size_t kBlock = 64 * 1024;
    FILE *out_;
    std::vector<char> block_;
    size_t used_ = 0;
    std::string quoted_;  // kept from one quote to the next, so a quote costs no allocation
};

// One queue as check prints it, under the line of its section's header:
// texts quoted, the list as get prints it.
void print_queue(Listing &out, std::string_view path, size_t line, const JobQueueEntry &e);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_LISTING_H
