/*
 * Turns a queue record into text in two ways: as name and value pairs for callers that pick or
 * compare values, and as an aligned block written through Listing. Both walk the same order table
 * and narrow numbers the same way, so they agree on what is published. Listing gathers small
 * pieces in one block and hands them to the stream when the block is full or flush is called.
 */
#include "config_listing.h"

#include <string.h>

#include <algorithm>
#include <charconv>

#include "message_text.h"

namespace jobqueue_config {

namespace {

std::string list_text(const JobQueueEntry &e)
{
    std::string text;
    for (uint16_t i = 0; i < e.OperationalStatusCount; ++i)
        text += (i ? "," : "") + std::to_string(static_cast<uint16_t>(e.OperationalStatus[i]));
    return text;
}

// The order a queue's properties are shown in: its four keys first.
// SystemName is no field of the file's.
constexpr int kSystemName = -1;
// A field left out of this table appears in neither published nor print_queue.
constexpr int kShownOrder[] = {
    JQ_FIELD_NAME,
    JQ_FIELD_SYSTEM_CREATION_CLASS_NAME,
    JQ_FIELD_CREATION_CLASS_NAME,
    kSystemName,
    JQ_FIELD_ELEMENT_NAME,
    JQ_FIELD_QUEUE_STATUS_INFO,
    JQ_FIELD_ENABLED_STATE,
    JQ_FIELD_REQUESTED_STATE,
    JQ_FIELD_HEALTH_STATE,
    JQ_FIELD_MAX_JOBS_ON_QUEUE,
    JQ_FIELD_QUEUE_STATUS,
    JQ_FIELD_OPERATIONAL_STATUS,
};

}  // namespace

std::string published_value(const JobQueueEntry &e, int field)
{
    // The casts give the unsigned value clients see, not the stored signed one: a stored -1
    // becomes 65535 as uint16 and 4294967295 as uint32, and 70000 becomes 4464 as uint16.
    switch (kJobQueueKeys[field].published) {
    case JQ_PUBLISHED_STRING: return JobQueue_text_field(&e, field);
    case JQ_PUBLISHED_UINT16:
        return std::to_string(static_cast<uint16_t>(*JobQueue_number_field(&e, field)));
    case JQ_PUBLISHED_UINT32:
        return std::to_string(static_cast<uint32_t>(*JobQueue_number_field(&e, field)));
    case JQ_PUBLISHED_UINT16_ARRAY: return list_text(e);
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> published(const JobQueueEntry &e)
{
    std::vector<std::pair<std::string, std::string>> properties;
    // kSystemName is -1 and must be told apart before name_of or published_value, which would use
    // it as an index.
    for (int field : kShownOrder)
        properties.emplace_back(field == kSystemName ? "SystemName" : name_of(field),
                                field == kSystemName ? e.SystemName : published_value(e, field));
    return properties;
}

Listing &Listing::operator<<(std::string_view text)
{
    // What is already held goes out first, so output keeps its order even when a text larger than
    // the whole block bypasses it. A text of exactly kBlock bytes still fits after the flush.
    if (text.size() > kBlock - used_) {
        flush();
        if (text.size() > kBlock) {
            fwrite(text.data(), 1, text.size(), out_);
            return *this;
        }
    }
    memcpy(block_.data() + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
}

Listing &Listing::number(uint64_t value)
{
    // The largest uint64_t, 18446744073709551615, has 20 digits; to_chars adds no terminator, so
    // the length comes from its end pointer.
    char digits[20];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return *this << std::string_view(digits, static_cast<size_t>(end - digits));
}

void Listing::quote(std::string_view text)
{
    // Clearing the member rather than building a new string lets its storage be reused from one
    // call to the next.
    quoted_.clear();
    append_quoted(quoted_, text);
    *this << quoted_;
}

void Listing::flush()
{
    fwrite(block_.data(), 1, used_, out_);
    used_ = 0;
}

void print_queue(Listing &out, std::string_view path, size_t line, const JobQueueEntry &e)
{
    // The key in a column of 24.
    auto property = [&out](std::string_view key) {
        static const std::string_view kBlanks = "                        ";
        // "Name" gets 20 blanks and then the separating space. The min keeps substr within range
        // for a key longer than 24, which gets just the space.
        out << "    " << key << kBlanks.substr(std::min(key.size(), kBlanks.size())) << ' ';
    };
    (out << path << ':').number(line) << ": queue ";
    out.quote(e.Name);
    out << '\n';
    for (int field : kShownOrder) {
        if (field == kSystemName) {
            property("SystemName");
            out.quote(e.SystemName);
            out << "  (the device's system name, not from the file)\n";
            continue;
        }
        const std::string_view name = kJobQueueKeys[field].name;
        switch (kJobQueueKeys[field].published) {
        case JQ_PUBLISHED_STRING:
            property(name);
            out.quote(JobQueue_text_field(&e, field));
            break;
        case JQ_PUBLISHED_UINT16:
            property(name);
            out.number(static_cast<uint16_t>(*JobQueue_number_field(&e, field)));
            break;
        case JQ_PUBLISHED_UINT32:
            property(name);
            out.number(static_cast<uint32_t>(*JobQueue_number_field(&e, field)));
            break;
        case JQ_PUBLISHED_UINT16_ARRAY:
            // As get prints it and set takes it: 2,10; the key alone for none.
            if (e.OperationalStatusCount == 0) {
                // Written without property, so that no padding trails the key.
                out << "    " << name;
                break;
            }
            property(name);
            for (uint16_t i = 0; i < e.OperationalStatusCount; ++i) {
                if (i) out << ',';
                out.number(static_cast<uint16_t>(e.OperationalStatus[i]));
            }
            break;
        }
        out << '\n';
    }
}

}  // namespace jobqueue_config
