/*
 * Turns a KEY=VALUE argument into the text for the file and then tests that text by parsing the
 * line it would become. make_setting() comes first: it looks up the field, refuses values that do
 * not fit its published type and fills both forms of the value. read_back() sends the written form
 * through the reader's parser and returns what would be stored, which the caller compares with
 * Setting::value. That comparison works only while both sides spell numbers and lists alike:
 * decimals without leading zeros, joined by ", ".
 */
#include "config_settings.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string_view>

#include "JobQueue.h"
#include "message_text.h"

namespace jobqueue_config {

namespace {

// A leading minus is let through so that -5 is reported as out of range rather than as no number;
// "+5" and " 5" fail here. The limit of 11 digits keeps strtoll() in number_for() from
// overflowing.
bool plain_decimal(std::string_view text)
{
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return !text.empty() && text.size() <= 11 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number for a property of the given type; false with a reason otherwise.
bool number_for(const char *what, int published, std::string_view text, long long *value,
                std::string *why)
{
    if (!plain_decimal(text)) {
        *why = std::string(what) + " must be a plain decimal number, not " + quoted(text);
        return false;
    }
    *value = strtoll(std::string(text).c_str(), nullptr, 10);
    const bool uint32 = published == JQ_PUBLISHED_UINT32;
    long long max = uint32 ? INT32_MAX : 65535;
    // For a uint16, 65535 passes while 65536 and -1 are refused.
    if (*value < 0 || *value > max) {
        *why = std::string(what) + " " + std::string(text) +
               " is out of range: it is published as " +
               (uint32 ? "uint32 and stored in 32 bits, so 0.." : "uint16, so 0..") +
               std::to_string(max);
        return false;
    }
    return true;
}

// OperationalStatus: 2,3 or {2, 3}, written in braces as the reader lists it.
bool list_setting(std::string_view value, Setting *setting, std::string *why)
{
    auto trim = [](std::string_view t) {
        while (!t.empty() && strchr(" \t", t.front())) t.remove_prefix(1);
        while (!t.empty() && strchr(" \t", t.back())) t.remove_suffix(1);
        return t;
    };
    std::string_view list = trim(value);
    // Braces come off only as a pair: "{2, 3" keeps its brace and is then refused as a number.
    if (list.size() >= 2 && list.front() == '{' && list.back() == '}')
        list = trim(list.substr(1, list.size() - 2));
    std::string canonical;
    size_t count = 0;
    // For "2,3" the first pass takes 2 and leaves "3"; the second finds no comma, takes the rest
    // and stops, giving "2, 3" with a count of 2.
    while (!list.empty()) {
        size_t comma = list.find(',');
        long long number = 0;
        if (!number_for("each OperationalStatus value", JQ_PUBLISHED_UINT16,
                        trim(list.substr(0, comma)), &number, why))
            return false;
        canonical += (canonical.empty() ? "" : ", ") + std::to_string(number);
        ++count;
        if (comma == list.npos) break;
        list.remove_prefix(comma + 1);
        // After "2," nothing is left, which the loop condition alone would take for the end of the
        // list. A leading or doubled comma fails in number_for() instead, on an empty text.
        if (trim(list).empty()) {
            *why = "OperationalStatus: an empty element after ','";
            return false;
        }
    }
    // The record counts its values in 16 bits.
    if (count > 65535) {
        *why = "OperationalStatus: more than 65535 values";
        return false;
    }
    setting->value = canonical;
    setting->written = "{" + canonical + "}";
    return true;
}

}  // namespace

bool make_setting(const std::string &argument, Setting *setting, std::string *why)
{
    // The first '=' splits, so Key=a=b gives the value a=b. The argument must hold one, which
    // run() checks before it calls set().
    size_t equals = argument.find('=');
    std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
    if (JobQueue_equal_ignoring_case(key, "SystemName")) {
        *why = "SystemName cannot be set: the provider publishes the device's system name";
        return false;
    }
    setting->field = JobQueue_find_key(key);
    if (setting->field < 0) {
        *why = "unknown key " + quoted(key);
        return false;
    }
    const JobQueueKey &info = kJobQueueKeys[setting->field];
    const char *name = name_of(setting->field);
    if (value.empty()) {
        *why = std::string(name) + ": an empty value is ignored by the provider";
        return false;
    }
    // A line break would end the assignment early and put the rest of the value on a line of its
    // own.
    if (value.find_first_of("\r\n") != value.npos) {
        *why = std::string(name) + ": a value cannot hold a line feed or carriage return";
        return false;
    }
    switch (info.published) {
    case JQ_PUBLISHED_STRING: {
        // The capacity includes the terminator: a capacity of 64 admits 63 bytes.
        if (value.size() >= info.capacity) {
            *why = std::string(name) + " is " + std::to_string(value.size()) +
                   " bytes; the provider keeps at most " + std::to_string(info.capacity - 1);
            return false;
        }
        size_t bad = JobQueue_invalid_utf8(value);
        if (bad != std::string_view::npos) {
            *why = std::string(name) + ": not valid UTF-8 at byte " + std::to_string(bad + 1);
            return false;
        }
        // Written as given: a value the reader would alter (blanks at its
        // ends, surrounding quotes) is refused when read back rather than
        // disguised.
        setting->value = setting->written = value;
        return true;
    }
    case JQ_PUBLISHED_UINT16:
    case JQ_PUBLISHED_UINT32: {
        long long number = 0;
        if (!number_for(name, info.published, value, &number, why)) return false;
        // Respelled from the number, so 007 is stored and written as 7 and matches what
        // read_back() returns.
        setting->value = setting->written = std::to_string(number);
        return true;
    }
    case JQ_PUBLISHED_UINT16_ARRAY: return list_setting(value, setting, why);
    }
    return false;
}

bool read_back(const Setting &setting, std::string *read)
{
    // The reader's own parse, so the device layer's text functions decide
    // here as they do for the provider.
    std::string line = std::string("\t") + name_of(setting.field) + " \t= \t" + setting.written;
    JobQueueLine parsed;
    JobQueue_parse_line(line, &parsed);
    if (parsed.kind != JQ_LINE_ASSIGNMENT || parsed.field != setting.field || parsed.value.empty())
        return false;
    // A number read back whole, unclamped.
    auto exact = [](std::string_view text, const JobQueueNumber &n) {
        // An end short of the size means that trailing text was passed over, as a number followed
        // by letters would show.
        return n.digits && n.end == text.size() && !n.clamped;
    };
    const JobQueueKey &info = kJobQueueKeys[setting.field];
    switch (info.published) {
    // A text the reader would cut still returns true; the caller notices the loss because *read
    // then differs from Setting::value.
    case JQ_PUBLISHED_STRING:
        *read = std::string(
            parsed.value.substr(0, JobQueue_text_cut(parsed.value, info.capacity).kept));
        return true;
    case JQ_PUBLISHED_UINT16:
    case JQ_PUBLISHED_UINT32: {
        const JobQueueNumber n = JobQueue_read_number(parsed.value);
        *read = std::to_string(n.value);
        return exact(parsed.value, n);
    }
    case JQ_PUBLISHED_UINT16_ARRAY: {
        // Cleared first, because an empty *read is what tells the loop to put no separator before
        // the first number.
        read->clear();
        const JobQueueListElements elements(std::string(parsed.value).c_str());
        for (size_t i = 0; i < elements.size(); ++i) {
            const JobQueueNumber n = JobQueue_read_number(elements[i]);
            if (!exact(elements[i], n)) return false;
            *read += (read->empty() ? "" : ", ") + std::to_string(n.value);
        }
        return true;
    }
    }
    return false;
}

std::string cause_of(int error)
{
    switch (error) {
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "no space left on the file system";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the new file would exceed the file size limit (ulimit -f)";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case ETIMEDOUT: return "timed out";
    // The text is copied into the returned string, so a later strerror() call cannot change it.
    default: return strerror(error);
    }
}

}  // namespace jobqueue_config
