// The line parser against a plain byte-by-byte reading of the same rules, over
// lines built so that every interesting byte falls on every position of an
// eight-byte word: the parser looks at words, the rules at bytes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "JobQueue.h"

namespace {

// CR and LF are not blanks here: they end a line, so trimming can't step over them.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
// NUL counts as an end too, so a string_view with bytes after a NUL is read only up to it.
bool ends_line(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives the index in the key table, or -1. Comparing sizes first keeps name[i] in range and stops
// a key that merely begins like a name from matching.
int field_of(std::string_view key)
{
    for (int f = 0; f < JQ_FIELD_COUNT; ++f) {
        std::string_view name = JobQueue_key(f)->name;
        if (name.size() != key.size()) continue;
        size_t i = 0;
        while (i < key.size() && lower(key[i]) == lower(name[i])) ++i;
        if (i == key.size()) return f;
    }
    return -1;
}

// Both sides of the comparison go through this one format, so a single string equality covers
// kind, key, value, range and field, and a mismatch prints in full. The brackets make stray blanks
// visible.
std::string describe(int kind, std::string_view key, std::string_view value, size_t begin,
                     size_t end, int field)
{
    return std::to_string(kind) + " key=[" + std::string(key) + "] value=[" + std::string(value) +
           "] range=" + std::to_string(begin) + "-" + std::to_string(end) +
           " field=" + std::to_string(field);
}

// The reference reading. The order of the cases matters: the cut at the line end comes first, then
// comment, header, missing '=' and assignment, each assuming that the earlier ones did not apply.
std::string expected(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && !ends_line(line[n])) ++n;
    // From here on no search can see past the line end: "Name\n=x" becomes "Name" and has no
    // equals sign.
    line = line.substr(0, n);
    size_t i = 0;
    while (i < n && blank(line[i])) ++i;
    // Testing i == n first keeps line[i] in range. An empty or all-blank line is reported as a
    // comment.
    if (i == n || line[i] == '#') return describe(JQ_LINE_COMMENT, {}, {}, 0, 0, -1);
    // "[" and "[]" are no headers and fall through: "[]=x" is an assignment with key "[]" and
    // value "x", while "[" alone has no equals sign.
    if (line[i] == '[' && i + 1 < n && line[i + 1] != ']') {
        // Without a ']' the name runs to the end of the line. Whatever follows the ']' is dropped,
        // even an '=', and blanks inside the brackets stay part of the name.
        size_t close = line.find(']', i + 1);
        std::string_view name = line.substr(i + 1, (close == line.npos ? n : close) - (i + 1));
        bool jobQueue = name.size() == 12;
        for (size_t k = 0; jobQueue && k < 12; ++k)
            jobQueue = lower(name[k]) == lower("CIM_JobQueue"[k]);
        return describe(jobQueue ? JQ_LINE_JOB_QUEUE_HEADER : JQ_LINE_OTHER_HEADER, name, {}, 0, 0,
                        -1);
    }
    // The first '=' splits the line, so "name = a=b=c" has the value "a=b=c".
    size_t equals = line.find('=', i);
    if (equals == line.npos) return describe(JQ_LINE_NO_EQUALS, {}, {}, 0, 0, -1);
    // Stopping at i lets "= only a value" yield an empty key.
    size_t keyEnd = equals;
    while (keyEnd > i && blank(line[keyEnd - 1])) --keyEnd;
    size_t begin = equals + 1;
    while (begin < n && blank(line[begin])) ++begin;
    // Bounded by begin, which has already passed the leading blanks. "Name =" gives begin = end =
    // 6, an empty range at the line end.
    size_t end = n;
    while (end > begin && blank(line[end - 1])) --end;
    std::string_view key = line.substr(i, keyEnd - i);
    std::string_view value = line.substr(begin, end - begin);
    // One pair of quotes goes from the value but stays in the range: for ElementName = "Queue 7"
    // the range is 14-23, nine bytes, and the value has seven. The size test keeps a lone quote as
    // it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return describe(JQ_LINE_ASSIGNMENT, key, value, begin, end, field_of(key));
}

// For kinds without a value the parser has to report empty views, range 0-0 and field -1, or the
// strings differ.
std::string parsed(std::string_view line)
{
    JobQueueLine out;
    JobQueue_parse_line(line, &out);
    return describe(out.kind, out.key, out.value, out.valueBegin, out.valueEnd, out.field);
}

TEST(LineParser, AgreesWithTheByteRulesAtEveryWordPosition)
{
    const std::vector<std::string> bases = {
        "\tMaxJobsOnQueue          = 100",
        "SystemCreationClassName=CIM_ComputerSystem",
        "  OperationalStatus \t\v\f = {2, 10}   \t",
        "ElementName = \"Queue 7\"",
        "[CIM_JobQueue]",
        "  [cim_jobqueue] trailing = text",
        "[Other] = x",
        "[]=x",
        "[",
        "# Name = commented",
        "Name",
        "= only a value",
        "Name =",
        "Na me        =         spaced key and value        ",
        "q\xC3\xA9ue\xFF\x80 = \xFE\xFF\x01\x7F",
        "name = a=b=c",
    };
    // Bytes that end a line or that a scan looks for, and their neighbours
    // (a word-wise search must not take 0x3C or 0x3E for '=').
    const std::string specials = std::string("\r\n\0=]\"#[ \t\x01\x3C\x3E\x80\xFF", 15);
    size_t checked = 0;
    for (const std::string &base : bases) {
        // Pads 0 to 8 take each byte of a base through all eight offsets from the line start, and
        // the last puts a whole word of blanks in front.
        for (size_t pad = 0; pad < 9; ++pad) {
            std::string padded = std::string(pad, ' ') + base;
            ASSERT_EQ(parsed(padded), expected(padded)) << "line [" << padded << "]";
            // Position size() is included, which appends the byte after the last one.
            for (size_t at = 0; at <= padded.size(); ++at) {
                for (char special : specials) {
                    std::string line = padded;
                    // Inserting rather than overwriting keeps all bytes of the base and moves its
                    // tail along by one.
                    line.insert(at, 1, special);
                    ASSERT_EQ(parsed(line), expected(line))
                        << "line [" << line << "] with byte "
                        << int(static_cast<unsigned char>(special)) << " at " << at;
                    ++checked;
                }
            }
        }
    }
    // Guards against tables or loops that shrink until hardly anything is compared.
    EXPECT_GT(checked, 10000u);
}

TEST(LineParser, KeysAreFoundWhateverTheirLetterCase)
{
    for (int f = 0; f < JQ_FIELD_COUNT; ++f) {
        std::string name(JobQueue_key(f)->name);
        std::string upper = name, mixed = name;
        for (char &c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        // Takes every second letter from the upper-case copy, so "Name" would become "NaMe".
        for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
        for (const std::string &key : {name, upper, mixed})
            EXPECT_EQ(JobQueue_find_key(key), f) << key;
        // One byte off in every position, including bytes whose case fold is a
        // letter's ('@' against '`', '[' against '{').
        for (size_t i = 0; i < name.size(); ++i) {
            // '\xC1' is 'A' with the top bit set, which a compare that drops that bit would
            // accept. The loop needs key names that contain none of these six bytes, or a
            // replacement could leave the key unchanged.
            for (char wrong : {'@', '`', '[', '{', '\xC1', '_'}) {
                std::string key = name;
                key[i] = wrong;
                EXPECT_EQ(JobQueue_find_key(key), -1) << key;
            }
        }
    }
    // The empty key is what a line such as "= only a value" produces.
    EXPECT_EQ(JobQueue_find_key(""), -1);
    EXPECT_EQ(JobQueue_find_key("Names"), -1);
}

}  // namespace
