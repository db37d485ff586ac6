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

}  // namespace

std::vector<std::pair<std::string, std::string>> published(const JobQueueEntry &e)
{
    auto u16 = [](int32_t v) { return std::to_string(static_cast<uint16_t>(v)); };
    return {
        {"Name", e.Name},
        {"SystemCreationClassName", e.SystemCreationClassName},
        {"CreationClassName", e.CreationClassName},
        {"SystemName", e.SystemName},
        {"ElementName", e.ElementName},
        {"QueueStatusInfo", e.QueueStatusInfo},
        {"EnabledState", u16(e.EnabledState)},
        {"RequestedState", u16(e.RequestedState)},
        {"HealthState", u16(e.HealthState)},
        {"MaxJobsOnQueue", std::to_string(static_cast<uint32_t>(e.MaxJobsOnQueue))},
        {"QueueStatus", u16(e.QueueStatus)},
        {"OperationalStatus", list_text(e)},
    };
}

std::string published_value(const JobQueueEntry &e, const KeyInfo &info)
{
    for (const auto &[name, value] : published(e))
        if (name == info.name) return value;
    return "";
}

Listing &Listing::operator<<(std::string_view text)
{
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
    char digits[20];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return *this << std::string_view(digits, static_cast<size_t>(end - digits));
}

void Listing::quote(std::string_view text)
{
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
        out << "    " << key << kBlanks.substr(std::min(key.size(), kBlanks.size())) << ' ';
    };
    auto text = [&](std::string_view key, const char *value) {
        property(key);
        out.quote(value);
        out << '\n';
    };
    auto number = [&](std::string_view key, uint32_t value) {
        property(key);
        out.number(value) << '\n';
    };
    (out << path << ':').number(line) << ": queue ";
    out.quote(e.Name);
    out << '\n';
    text("Name", e.Name);
    text("SystemCreationClassName", e.SystemCreationClassName);
    text("CreationClassName", e.CreationClassName);
    property("SystemName");
    out.quote(e.SystemName);
    out << "  (the device's system name, not from the file)\n";
    text("ElementName", e.ElementName);
    text("QueueStatusInfo", e.QueueStatusInfo);
    number("EnabledState", static_cast<uint16_t>(e.EnabledState));
    number("RequestedState", static_cast<uint16_t>(e.RequestedState));
    number("HealthState", static_cast<uint16_t>(e.HealthState));
    number("MaxJobsOnQueue", static_cast<uint32_t>(e.MaxJobsOnQueue));
    number("QueueStatus", static_cast<uint16_t>(e.QueueStatus));
    // The list as get prints it and set takes it: 2,10 (nothing for none).
    if (e.OperationalStatusCount == 0) {
        out << "    OperationalStatus\n";
        return;
    }
    property("OperationalStatus");
    for (uint16_t i = 0; i < e.OperationalStatusCount; ++i) {
        if (i) out << ',';
        out.number(static_cast<uint16_t>(e.OperationalStatus[i]));
    }
    out << '\n';
}

}  // namespace jobqueue_config
