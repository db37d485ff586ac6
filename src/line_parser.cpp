// How the reader takes one line of the file: a comment, a section header,
// an assignment (and which key it names), or a line without '='. The '='
// and the line's end are found eight bytes at a time; what the key's
// trailing white space is, and what the value keeps, the device layer
// decides.

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "JobQueue.h"
#include "host_support.h"
#include "store_internal.h"

using namespace jobqueue_store;

namespace {

// ASCII only, so a key matches the same way under every locale a broker runs in.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Eight bytes at a time: the word tests the scans and the key lookup use.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// A word whose bytes are each marked 0x80 where the word has the byte b.
// Only the lowest mark is exact (a borrow can mark a higher byte), and the
// lowest is all a scan needs.
uint64_t marks_of(uint64_t word, unsigned char b)
{
    const uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// The eight bytes at p, the first one lowest whatever the byte order.
uint64_t load_word(const char *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The byte index of a word's lowest mark.
size_t first_mark(uint64_t marks)
{
    return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// A word's bytes below 0x0E (NUL, CR, and the blanks tab, VT and FF among
// them) marked 0x80; as with marks_of, only the lowest mark is exact.
uint64_t controls_of(uint64_t word)
{
    return (word - kOnes * 0x0E) & ~word & kHighs;
}

constexpr std::string_view kJobQueueSection = "CIM_JobQueue";

// How the line scan sees a byte. CR, LF and NUL end a line; the blanks are
// the reference layer's white-space set.
enum : unsigned char { kOtherByte = 0, kBlankByte, kLineEnd, kEquals };
constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> table{};
    table['\r'] = table['\n'] = table['\0'] = kLineEnd;
    table[' '] = table['\t'] = table['\v'] = table['\f'] = kBlankByte;
    table['='] = kEquals;
    return table;
}();

unsigned char byte_class(char c)
{
    return kByteClass[static_cast<unsigned char>(c)];
}

// The first byte at or after i that ends the line, or with `equals` also
// the first '='; size when there is none. One test finds every byte that
// may end the line; a tab found with them is passed over.
size_t scan_to(const char *p, size_t i, size_t size, bool equals)
{
    while (i + 8 <= size) {
        const uint64_t word = load_word(p + i);
        uint64_t marks = controls_of(word);
        if (equals) marks |= marks_of(word, '=');
        if (marks == 0) {
            i += 8;
            continue;
        }
        const size_t at = i + first_mark(marks);
        const unsigned char kind = byte_class(p[at]);
        if (kind == kLineEnd || (equals && kind == kEquals)) return at;
        i = at + 1;
    }
    for (; i < size; ++i) {
        const unsigned char kind = byte_class(p[i]);
        if (kind == kLineEnd || (equals && kind == kEquals)) return i;
    }
    return size;
}

// end, moved back over the blanks before it (down to begin at most).
size_t trim_back(const char *p, size_t begin, size_t end)
{
    constexpr uint64_t kSpaces = kOnes * ' ';
    while (end >= begin + 8 && load_word(p + end - 8) == kSpaces) end -= 8;
    while (end > begin && byte_class(p[end - 1]) == kBlankByte) --end;
    return end;
}

// strlen(text) for a text that the device layer cut within [begin, end],
// where *end is a NUL, found eight bytes at a time; anywhere else, strlen.
size_t terminated_length(const char *text, const char *begin, const char *end)
{
    if (text < begin || text > end) return strlen(text);
    const char *q = text;
    for (; q + 8 <= end + 1; q += 8) {
        const uint64_t marks = marks_of(load_word(q), 0);
        if (marks != 0) return static_cast<size_t>(q - text) + first_mark(marks);
    }
    while (*q != '\0') ++q;
    return static_cast<size_t>(q - text);
}

// Inside the parser these are called directly: the exported names can be
// interposed in a shared library, and so never inlined there.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

int find_key(std::string_view key)
{
    if (key.empty()) return -1;
    // One candidate by length and first letter, then one compare.
    const char first = ascii_lower(key[0]);
    int candidate = -1;
    switch (key.size()) {
    case 4: candidate = JQ_FIELD_NAME; break;
    case 11:
        candidate = first == 'e'   ? JQ_FIELD_ELEMENT_NAME
                    : first == 'q' ? JQ_FIELD_QUEUE_STATUS
                                   : JQ_FIELD_HEALTH_STATE;
        break;
    case 12: candidate = JQ_FIELD_ENABLED_STATE; break;
    case 14:
        candidate = first == 'r' ? JQ_FIELD_REQUESTED_STATE : JQ_FIELD_MAX_JOBS_ON_QUEUE;
        break;
    case 15: candidate = JQ_FIELD_QUEUE_STATUS_INFO; break;
    case 17:
        candidate = first == 'c' ? JQ_FIELD_CREATION_CLASS_NAME : JQ_FIELD_OPERATIONAL_STATUS;
        break;
    case 23: candidate = JQ_FIELD_SYSTEM_CREATION_CLASS_NAME; break;
    default: return -1;
    }
    // The names are letters only: OR-ing in 0x20 folds case, and no other
    // byte folds onto a lower-case letter.
    const std::string_view name = kJobQueueKeys[candidate].name;
    if (name.size() != key.size()) return -1;
    constexpr uint64_t kFold = kOnes * 0x20;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        if ((load_word(key.data() + i) | kFold) != (load_word(name.data() + i) | kFold)) return -1;
    for (; i < key.size(); ++i)
        if ((key[i] | 0x20) != (name[i] | 0x20)) return -1;
    return candidate;
}

}  // namespace

namespace jobqueue_store {

// The key and the value are cut out with NULs and handed to the device layer.
void parse_in_place(char *p, size_t size, JobQueueLine *out, bool ranges)
{
    out->kind = JQ_LINE_COMMENT;
    out->key = out->value = std::string_view();
    out->valueBegin = out->valueEnd = 0;
    out->field = -1;
    out->unclosed = false;
    size_t i = 0;
    while (i < size && byte_class(p[i]) == kBlankByte) ++i;
    if (i == size || p[i] == '#' || byte_class(p[i]) == kLineEnd) return;

    // '[' and at least one character other than ']'; the name runs to the
    // first ']' or the end of the line. Anything else starting with '['
    // is read as an assignment.
    if (p[i] == '[') {
        const size_t begin = i + 1;
        size_t end = begin;
        while (end < size && byte_class(p[end]) != kLineEnd && p[end] != ']') ++end;
        if (end > begin) {
            out->key = std::string_view(p + begin, end - begin);
            out->kind = equal_ignoring_case(out->key, kJobQueueSection) ? JQ_LINE_JOB_QUEUE_HEADER
                                                                        : JQ_LINE_OTHER_HEADER;
            // The end of the file counts as a line end, as a line feed may
            // be added there; a NUL ends the name before the line end.
            out->unclosed = end == size || (p[end] != ']' && p[end] != '\0');
            return;
        }
    }

    const size_t keyBegin = i;
    i = scan_to(p, i, size, true);
    if (i == size || p[i] != '=') {
        out->kind = JQ_LINE_NO_EQUALS;
        return;
    }
    const size_t equals = i;
    const size_t lineEnd = scan_to(p, equals + 1, size, false);
    out->kind = JQ_LINE_ASSIGNMENT;
    if (ranges) {
        ++i;
        while (i < lineEnd && byte_class(p[i]) == kBlankByte) ++i;
        out->valueBegin = i;
        out->valueEnd = trim_back(p, i, lineEnd);
    }

    p[equals] = '\0';
    p[lineEnd] = '\0';
    const char *key = RexSkipTrailingWhiteSpaces(p + keyBegin);
    const char *value = ExtractValue(RexSkipWhiteSpaces(p + equals + 1));
    if (key == nullptr || value == nullptr) return;  // the layer rejects the line
    out->key = std::string_view(key, terminated_length(key, p + keyBegin, p + equals));
    out->value = std::string_view(value, terminated_length(value, p + equals + 1, p + lineEnd));
    out->field = find_key(out->key);
}

}  // namespace jobqueue_store

void JobQueue_parse_line(std::string_view line, JobQueueLine *out)
{
    size_t size = std::min(line.find('\n'), line.size());
    size = std::min(size, JQ_LINE_KEPT);
    out->scratch.assign(line.data(), size);
    out->scratch.push_back('\0');
    parse_in_place(out->scratch.data(), size, out, true);
}

bool JobQueue_opens_queue(const JobQueueLine &line, bool inOtherSection)
{
    return line.kind == JQ_LINE_JOB_QUEUE_HEADER && !(line.unclosed && inOtherSection);
}

bool JobQueue_equal_ignoring_case(std::string_view a, std::string_view b)
{
    return equal_ignoring_case(a, b);
}

int JobQueue_find_key(std::string_view key)
{
    return find_key(key);
}
