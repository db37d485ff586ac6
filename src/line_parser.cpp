// How the reader takes one line of the file: a comment, a section header,
// an assignment, or a line without '='. The '=' and the line's end are found
// eight bytes at a time; what the key's trailing white space is, and what
// the value keeps, the device layer decides.

#include <string.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "JobQueue.h"
#include "host_support.h"
#include "store_internal.h"
#include "word_scan.h"

using namespace jobqueue_store;

namespace {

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
            out->kind = JobQueue_equal_ignoring_case(out->key, kJobQueueSection)
                            ? JQ_LINE_JOB_QUEUE_HEADER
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
    out->field = JobQueue_find_key(out->key);
}

// Its first non-blank is '[' or the first letter of one of the three keys
// (letter case ignored).
bool may_hold_key(std::string_view line)
{
    size_t i = line.find_first_not_of(" \t\v\f");
    if (i == line.npos) return false;
    const char folded = static_cast<char>(line[i] | 0x20);
    return line[i] == '[' || folded == 's' || folded == 'c' || folded == 'n';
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
