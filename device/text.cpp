// Text and value helpers of the device layer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "device_impl.h"

namespace jobqueue_device {
namespace {

bool is_white(char c)
{
    return is_white_space(c);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

constexpr CMPIUint64 kUint16Max = 65535;

int parse_decimal(const char *text, CMPIUint16 *value)
{
    if (text == nullptr || *text == '\0') return 1;
    CMPIUint64 result = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 1;
        result = result * 10 + static_cast<CMPIUint64>(*p - '0');
        if (result > kUint16Max) return 1;  // also keeps the accumulator from overflowing
    }
    *value = static_cast<CMPIUint16>(result);
    return 0;
}

int store_unsigned(CMPIUint64 v, CMPIUint16 *value)
{
    if (v > kUint16Max) return 1;
    *value = static_cast<CMPIUint16>(v);
    return 0;
}

int store_signed(CMPISint64 v, CMPIUint16 *value)
{
    if (v < 0) return 1;
    return store_unsigned(static_cast<CMPIUint64>(v), value);
}

// The elements made so far, in order; freed unless handed to the caller.
// The array is malloc'd and only its filled part is ever read: glibc's
// calloc never takes a block from the thread's cache of just-freed ones, so
// every list would search the heap.
class ElementArray {
public:
    explicit ElementArray(std::size_t n)
        : array_(static_cast<char **>(std::malloc(n * sizeof(char *))))
    {
    }
    ~ElementArray()
    {
        if (array_ == nullptr) return;
        for (std::size_t i = 0; i < filled_; ++i) std::free(array_[i]);
        std::free(array_);
    }
    ElementArray(const ElementArray &) = delete;
    ElementArray &operator=(const ElementArray &) = delete;

    bool ok() const { return array_ != nullptr; }
    bool append(std::string_view text)
    {
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy == nullptr) return false;
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        array_[filled_++] = copy;
        return true;
    }
    char **release()
    {
        char **a = array_;
        array_ = nullptr;
        return a;
    }

private:
    char **array_;
    std::size_t filled_ = 0;
};

}  // namespace

int get_uint16_value(CMPIData data, CMPIUint16 *value)
{
    if (value == nullptr) return 1;
    if (data.state & (CMPI_nullValue | CMPI_notFound | CMPI_badValue)) return 1;
    const CMPIValue &v = data.value;
    // Exact codes: the group masks cannot tell signed from unsigned.
    switch (data.type) {
    case CMPI_uint8: return store_unsigned(v.uint8, value);
    case CMPI_uint16: return store_unsigned(v.uint16, value);
    case CMPI_uint32: return store_unsigned(v.uint32, value);
    case CMPI_uint64: return store_unsigned(v.uint64, value);
    case CMPI_sint8: return store_signed(v.sint8, value);
    case CMPI_sint16: return store_signed(v.sint16, value);
    case CMPI_sint32: return store_signed(v.sint32, value);
    case CMPI_sint64: return store_signed(v.sint64, value);
    // Some brokers pass untyped method arguments as strings.
    case CMPI_string: {
        const CMPIString *s = v.string;
        if (s == nullptr || s->ft == nullptr || s->ft->getCharPtr == nullptr) return 1;
        return parse_decimal(s->ft->getCharPtr(s, nullptr), value);
    }
    case CMPI_chars: return parse_decimal(v.chars, value);
    default: return 1;
    }
}

// Empty elements between commas ("2,,3", "2,") are kept as empty texts, so
// element positions stay as written and the caller sees the bad element
// instead of a silently shorter list. Around elements and braces any white
// space counts as a blank, so a CR left over from a CRLF file is dropped too.
int get_array_count(const char *text, char ***elements, CMPIUint16 *count)
{
    if (elements != nullptr) *elements = nullptr;
    if (count != nullptr) *count = 0;
    if (text == nullptr || elements == nullptr || count == nullptr) return 1;

    std::string_view list = trim(text);
    // Braces only count as a pair; a lone one stays part of its element.
    if (list.size() >= 2 && list.front() == '{' && list.back() == '}') {
        list = trim(list.substr(1, list.size() - 2));
    }
    if (list.empty()) return 0;

    std::size_t n = 1;
    for (std::size_t i = 0; i < list.size() && n < kUint16Max; ++i) {
        if (list[i] == ',') ++n;
    }
    ElementArray array(n);
    if (!array.ok()) return 1;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t comma = list.find(',');
        if (!array.append(trim(list.substr(0, comma)))) return 1;
        if (comma != std::string_view::npos) list.remove_prefix(comma + 1);
    }
    *elements = array.release();
    *count = static_cast<CMPIUint16>(n);
    return 0;
}

}  // namespace jobqueue_device
