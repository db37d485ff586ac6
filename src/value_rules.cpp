// How a value of the file is stored: texts as valid UTF-8 cut to their
// field, decimal numbers clamped to 32 bits, lists through the device
// layer's splitter; and the one assignment that picks the rule by the key.

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "JobQueue.h"
#include "host_support.h"
#include "store_internal.h"
#include "store_memory.h"

using namespace jobqueue_store;

namespace {

// The reference layer's white-space set; CR and LF never reach a parsed
// line, since they end it.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// How many bytes of src from i make one character, or (with *valid false)
// one replaced maximal part of a broken one: the lead byte and the
// continuation bytes that fit it.
size_t utf8_sequence(std::string_view src, size_t i, bool *valid)
{
    auto c = static_cast<unsigned char>(src[i]);
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    }
    size_t length = 1;
    *valid = need > 0;
    for (size_t k = 1; *valid && k <= need; ++k) {
        if (i + k >= src.size()) {
            *valid = false;
            break;
        }
        auto b = static_cast<unsigned char>(src[i + k]);
        if (b < lo || b > hi) {
            *valid = false;
            break;
        }
        lo = 0x80;
        hi = 0xBF;
        length = k + 1;
    }
    return length;
}

// The text rule, writing into field (when kWrite) or only measuring: how
// many bytes of src fit in `limit` bytes of output, each invalid sequence
// given as the three bytes of U+FFFD; *invalid the offset of the first
// invalid sequence among them, or npos.
template <bool kWrite>
size_t copy_as_utf8(char *field, size_t limit, std::string_view src, size_t *invalid)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    size_t out = 0;
    size_t i = 0;
    const size_t n = src.size();
    *invalid = std::string_view::npos;
    while (i < n) {
        // ASCII eight bytes at a time.
        if (i + 8 <= n && out + 8 <= limit) {
            uint64_t word;
            memcpy(&word, src.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                if (kWrite) memcpy(field + out, &word, sizeof word);
                out += 8;
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            if (out + 1 > limit) break;
            if (kWrite) field[out] = static_cast<char>(c);
            ++out;
            ++i;
            continue;
        }
        bool valid;
        const size_t length = utf8_sequence(src, i, &valid);
        const char *bytes = valid ? src.data() + i : kReplacement;
        size_t size = valid ? length : sizeof kReplacement - 1;
        if (out + size > limit) break;
        if (kWrite) memcpy(field + out, bytes, size);
        if (!valid && *invalid == std::string_view::npos) *invalid = i;
        out += size;
        i += length;
    }
    if (kWrite) field[out] = '\0';
    return i;
}

int store_operational_status(JobQueueEntry *entry, const char *value)
{
    JobQueueListElements elements(value);
    const size_t count = elements.size();
    int32_t *values = nullptr;
    if (count > 0) {
        // Every element is set below: malloc can reuse a block just freed,
        // where glibc's calloc always searches the heap.
        values = static_cast<int32_t *>(store_malloc(count * sizeof *values));
        if (values == nullptr) return 1;
        for (size_t i = 0; i < count; ++i) values[i] = JobQueue_to_int32(elements[i]);
    }
    store_free(entry->OperationalStatus);
    entry->OperationalStatus = values;
    entry->OperationalStatusCount = static_cast<uint16_t>(count);
    return 0;
}

}  // namespace

// A CIM string is UTF-8, and one bad byte would make a client reject the
// whole response.
size_t JobQueue_store_text(char *field, size_t capacity, std::string_view text)
{
    size_t invalid;
    return copy_as_utf8<true>(field, capacity - 1, text, &invalid);
}

JobQueueTextCut JobQueue_text_cut(std::string_view text, size_t capacity)
{
    JobQueueTextCut cut;
    cut.kept = copy_as_utf8<false>(nullptr, capacity - 1, text, &cut.invalid);
    return cut;
}

size_t JobQueue_invalid_utf8(std::string_view text)
{
    size_t invalid;
    copy_as_utf8<false>(nullptr, SIZE_MAX, text, &invalid);
    return invalid;
}

std::string JobQueue_published_text(std::string_view text)
{
    // Uncut: a key longer than its field matches nothing, as before. Each
    // byte gives at most the three of a U+FFFD.
    std::string published(3 * text.size() + 1, '\0');
    JobQueue_store_text(published.data(), published.size(), text);
    published.resize(strlen(published.c_str()));
    return published;
}

JobQueueNumber JobQueue_read_number(std::string_view text)
{
    size_t i = 0;
    // strtol's white space in the C locale.
    while (i < text.size() && (is_blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits = i;
    int64_t value = 0;
    constexpr int64_t kBeyond = int64_t{INT32_MAX} + 2;  // saturates both ends
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kBeyond) value = kBeyond;
    }
    if (i == digits) return JobQueueNumber{0, false, false, 0};
    if (negative) value = -value;
    if (value > INT32_MAX) return JobQueueNumber{INT32_MAX, true, true, i};
    if (value < INT32_MIN) return JobQueueNumber{INT32_MIN, true, true, i};
    return JobQueueNumber{static_cast<int32_t>(value), true, false, i};
}

int32_t JobQueue_to_int32(std::string_view text)
{
    return JobQueue_read_number(text).value;
}

JobQueueListElements::JobQueueListElements(const char *value)
{
    CMPIUint16 count = 0;
    GetArrayCount(value, &texts_, &count);
    count_ = texts_ != nullptr ? count : 0;
}

JobQueueListElements::~JobQueueListElements()
{
    for (size_t i = 0; i < count_; ++i) free(texts_[i]);
    free(texts_);
}

namespace jobqueue_store {

void keep_file_name(char (&kept)[sizeof JobQueueEntry::Name], std::string_view value)
{
    char published[sizeof JobQueueEntry::Name];
    const size_t used = JobQueue_store_text(published, sizeof published, value);
    const bool valid = value.compare(0, used, published) == 0;
    const size_t size = valid ? used : std::min(value.size(), sizeof kept - 1);
    memcpy(kept, value.data(), size);
    kept[size] = '\0';
}

int store_value(JobQueueEntry *entry, int field, std::string_view value, bool terminated)
{
    if (field < 0 || field >= JQ_FIELD_COUNT) return 0;
    const JobQueueKey &key = kJobQueueKeys[field];
    switch (key.kind) {
    case JQ_VALUE_TEXT:
        JobQueue_store_text(JobQueue_text_field(entry, field), key.capacity, value);
        return 0;
    case JQ_VALUE_NUMBER: *JobQueue_number_field(entry, field) = JobQueue_to_int32(value); return 0;
    default: {
        if (terminated) return store_operational_status(entry, value.data());
        auto *text = static_cast<char *>(store_malloc(value.size() + 1));
        if (text == nullptr) return 1;
        memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
        int result = store_operational_status(entry, text);
        store_free(text);
        return result;
    }
    }
}

}  // namespace jobqueue_store
