// The reading rules as the store exports them to the editor and the tool:
// the facts about a number, a text and a line that the tool reports must be
// the ones the store acts on.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JobQueue.h"
#include "file_io.h"
#include "test_support.h"

using test_support::TempDir;
using test_support::write_file;

namespace {

// strtoll as the C library reads base 10, clamped to 32 bits: an
// independent reading of the same rule.
JobQueueNumber by_strtoll(const std::string &text)
{
    const char *start = text.c_str();
    char *end = nullptr;
    // strtoll leaves errno alone when it succeeds, so an ERANGE from an earlier call would make
    // the next number look clamped.
    errno = 0;
    long long value = strtoll(start, &end, 10);
    // Without a digit, end stays at the start even after blanks or a sign, so "+" and "- 3" both
    // report end 0.
    if (end == start) return JobQueueNumber{0, false, false, 0};
    // ERANGE covers what does not fit 64 bits, the comparisons the rest: 2147483648 leaves errno
    // at 0 yet is clamped, while -2147483648 is itself the lowest value and is not.
    const bool clamped = errno == ERANGE || value > INT32_MAX || value < INT32_MIN;
    value = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
    // The end counts skipped blanks and the sign too: "  +15 jobs" ends at 5.
    return JobQueueNumber{static_cast<int32_t>(value), true, clamped,
                          static_cast<size_t>(end - start)};
}

TEST(ReadingRules, ANumberGivesItsValueWhetherItWasClampedAndWhereItsDigitsEnd)
{
    const std::vector<std::string> cases = {"42",
                                            "0",
                                            "-7x",
                                            "  +15 jobs",
                                            "\t\v\f\r\n 9",
                                            "",
                                            "abc",
                                            "+",
                                            "- 3",
                                            "2147483647",
                                            "2147483648",
                                            "-2147483648",
                                            "-2147483649",
                                            "99999999999999999999999",
                                            "-99999999999999999999999x",
                                            "007",
                                            "12.5",
                                            "1e3"};
    for (const std::string &text : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        const JobQueueNumber expected = by_strtoll(text);
        const JobQueueNumber got = JobQueue_read_number(text);
        EXPECT_EQ(got.value, expected.value);
        EXPECT_EQ(got.digits, expected.digits);
        EXPECT_EQ(got.clamped, expected.clamped);
        EXPECT_EQ(got.end, expected.end);
        EXPECT_EQ(JobQueue_to_int32(text), expected.value);
    }
}

TEST(ReadingRules, ATextsCutAndFirstInvalidByteAreWhatTheStoredFieldShows)
{
    const std::string a61(61, 'a');
    // kept counts bytes taken from the text, not bytes written to the field; invalid is an index
    // into the text, set only when that byte is among the kept ones.
    struct Case {
        std::string text;
        size_t capacity;
        size_t kept;
        size_t invalid;
    };
    constexpr size_t none = std::string::npos;
    // The terminating NUL leaves 63 of the 64 bytes for text. After 61 letters a replacement would
    // need byte 64, so the cut falls before the bad byte; after 60 it fills the field exactly,
    // which keeps 61 bytes of text and no room for the b. The b is appended separately because a
    // hex escape would swallow it as another digit.
    const std::vector<Case> cases = {
        {"plain", 64, 5, none},
        {std::string(70, 'x'), 64, 63, none},
        // A character that does not fit whole is left out whole.
        {std::string(62, 'x') + "\xC3\xA9", 64, 62, none},
        {std::string(63, 'x') + "\xC3\xA9", 64, 63, none},
        // A replaced byte takes the three bytes of U+FFFD in the field.
        {a61 + "\xFF" + "b", 64, 61, none},
        {std::string(60, 'a') + "\xFF" + "b", 64, 61, 60},
        {"ok\xFF", 64, 3, 2},
        {"\xC0\x80", 64, 2, 0},          // overlong
        {"x\xED\xA0\x80", 64, 4, 1},     // a surrogate
        {"\xF4\x90\x80\x80", 64, 4, 0},  // beyond U+10FFFF
        {"euro \xE2\x82", 64, 7, 5},     // cut short at the end
        {"\xF0\x9F\x98\x80 smile", 64, 10, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" in " + std::to_string(c.capacity));
        const JobQueueTextCut cut = JobQueue_text_cut(c.text, c.capacity);
        EXPECT_EQ(cut.kept, c.kept);
        EXPECT_EQ(cut.invalid, c.invalid);
        std::vector<char> field(c.capacity);
        EXPECT_EQ(JobQueue_store_text(field.data(), field.size(), c.text), cut.kept);
        // The field holds the kept bytes as they stand exactly when they are valid.
        const bool asWritten =
            strncmp(field.data(), c.text.data(), cut.kept) == 0 && strlen(field.data()) == cut.kept;
        // For "ok\xFF" three bytes are kept but the field is five long, so it is not as written
        // and 2 must be reported.
        EXPECT_EQ(asWritten, cut.invalid == none);
    }
    EXPECT_EQ(JobQueue_invalid_utf8(std::string(500, 'a') + "\xC3"), 500u);
    EXPECT_EQ(JobQueue_invalid_utf8("\xC3\xA9\xE2\x82\xAC"), std::string::npos);
}

// length is the line's size in the file without its newline, so it exceeds text.size() when the
// reader dropped the end.
struct ReadLine {
    std::string text;
    size_t number;
    size_t offset;
    size_t length;
};

std::vector<ReadLine> read_lines(const std::string &path)
{
    jobqueue_io::UniqueFd fd(open(path.c_str(), O_RDONLY));
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_GE(fd.get(), 0);
    JobQueueLineReader reader(fd.get());
    std::vector<ReadLine> lines;
    char *text;
    size_t size;
    int got;
    while ((got = reader.next(&text, &size)) > 0)
        lines.push_back(
            {std::string(text, size), reader.number(), reader.offset(), reader.length()});
    // The loop stops on zero and on negative results alike; only zero passes as the end of the
    // file.
    EXPECT_EQ(got, 0);
    return lines;
}

TEST(ReadingRules, TheLineReaderNumbersItsLinesAndTellsWhatALongLineDropped)
{
    TempDir dir;
    const std::string path = dir.file("lines.ini");
    // Longer than the reader's buffer, and longer than it keeps of a line.
    const std::string spanning(40000, 's');
    const std::string tooLong(JQ_LINE_KEPT + 10, 'x');
    // The explicit length 4 carries the NUL, at which a plain literal would end. The last line has
    // no newline and must still be delivered.
    const std::string content =
        "a\n\nb\r\n" + spanning + "\n" + tooLong + "\n" + std::string("c\0d\n", 4) + "last";
    write_file(path, std::string_view(content.data(), content.size()));
    const std::vector<ReadLine> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 7u);
    // The first three lines take 6 bytes with their line ends, then come 40000 and a newline, so
    // this is 40007. Later offsets build on the full size of the long line, not on the part kept.
    const size_t longAt = 6 + spanning.size() + 1;
    const std::vector<ReadLine> expected = {
        {"a", 1, 0, 1},
        {"", 2, 2, 0},
        {"b\r", 3, 3, 2},
        {spanning, 4, 6, spanning.size()},
        {tooLong.substr(0, JQ_LINE_KEPT), 5, longAt, tooLong.size()},
        {std::string("c\0d", 3), 6, longAt + tooLong.size() + 1, 3},
        {"last", 7, longAt + tooLong.size() + 5, 4},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].text.size(), expected[i].text.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print tens of thousands of
        // bytes.
        EXPECT_TRUE(lines[i].text == expected[i].text);
        EXPECT_EQ(lines[i].number, expected[i].number);
        EXPECT_EQ(lines[i].offset, expected[i].offset);
        EXPECT_EQ(lines[i].length, expected[i].length);
    }
}

}  // namespace
