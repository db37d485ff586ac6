/*
 * Feeds small job queue files to the store's reader and lookup functions and compares the records
 * that come back with expected texts. A test writes its file into a temporary directory and reads
 * it through read_entries(), read_job_queue_file() or find_job_queue_in_file(); many then compare
 * the describe() text of a record with one built by entry(). The fake device is shared by the
 * tests and supplies the system name, counts calls and makes chosen allocations fail, so tests
 * that depend on its state reset it first. Three parameter tables cover the file format, the
 * repair of invalid UTF-8 and running out of memory. The remaining tests cover lookups, odd file
 * types and lines that straddle read chunks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "fake_device.h"
#include "store_test_util.h"
#include "test_support.h"

using store_test::read_entries;
using test_support::TempDir;
using test_support::write_file;

namespace {

// An entry as describe() prints it, with the fake device's system name.
std::string entry(const std::string &name, const std::string &rest = "")
{
    // Zero-initialised, so fields a case does not mention print as empty text or 0, which is what
    // a record holds when its section leaves the key out.
    JobQueueEntry e{};
    snprintf(e.Name, sizeof e.Name, "%s", name.c_str());
    snprintf(e.SystemName, sizeof e.SystemName, "%s", "fake-system");
    std::string text = store_test::describe(e);
    if (rest.empty()) return text;
    // rest overrides fields: "EN=x|ES=2" replaces those parts of the text.
    size_t pos = 0;
    // For "EN=x|ES=2" the first round finds the bar at 4, replaces EN and moves to 5; the second
    // finds no bar, replaces ES and stops. A bar separates overrides, so an override value cannot
    // contain one.
    while (pos < rest.size()) {
        size_t bar = rest.find('|', pos);
        std::string part =
            rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        // Keeps the equals sign, so the search is for "EN=" and not for the bare letters, which
        // could turn up inside a value.
        std::string field = part.substr(0, part.find('=') + 1);
        // Searching with the bar in front keeps "CCN=" from matching inside "SCCN=". The plain
        // search is for the field that opens the text and has no bar before it. A field that
        // describe() does not print gives npos, and replace() then throws std::out_of_range, so a
        // mistyped override fails the test instead of being ignored.
        size_t at = text.find("|" + field) != std::string::npos ? text.find("|" + field) + 1
                                                                : text.find(field);
        // The last field has no bar after it; npos then makes the replacement run to the end of
        // the text.
        size_t end = text.find('|', at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, part);
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return text;
}

// One row of the format table: the bytes of the file and the describe() texts expected from it, in
// file order. An empty vector means the file is read without trouble but holds no job queue.
struct ReaderCase {
    const char *what;
    std::string file;
    std::vector<std::string> entries;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label when a row
// fails, instead of a dump of the struct's bytes.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.what;
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {
protected:
    // The expected texts contain the default system name, so settings left behind by another test
    // must be gone before the read.
    void SetUp() override { reset_fake_device(); }
};

// Runs a row through the full read and the keys-only read. The second expectation is derived from
// the first with keys_of(), so a row states just the full entries, and both ways of reading are
// held to the same rules on headers, comments and line ends.
TEST_P(ReaderTable, YieldsTheEntriesOfTheJobQueueSections)
{
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    write_file(path, GetParam().file);
    EXPECT_EQ(read_entries(path), GetParam().entries) << GetParam().what;
    // A read for the keys alone passes lines over: it must still find every
    // queue with the same keys.
    EXPECT_EQ(read_entries(path, read_job_queue_keys), store_test::keys_of(GetParam().entries))
        << GetParam().what;
}

// Longer than the Name field: the row on cut texts expects the first 127 characters back.
const std::string kLong200(200, 'n');
// Longer than the ElementName field, which holds 64 bytes with its terminator, so 63 of these
// characters are expected back.
const std::string kLong70(70, 'e');

// Rows with NUL bytes pass a length to std::string, because construction from a plain literal
// would stop at the first NUL; a change to such a text needs its count changed too. Numbers are
// read as far as they go: "12abc" gives 12, "abc" gives 0, and 4294967296 is clamped to
// 2147483647. The labels become test names, so they must stay distinct after punctuation has been
// replaced.
INSTANTIATE_TEST_SUITE_P(
    Format, ReaderTable,
    ::testing::Values(
        ReaderCase{"every key",
                   "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\n"
                   "CreationClassName=CIM_JobQueue\nName=q1\nElementName=Queue one\n"
                   "QueueStatusInfo=fine\nRequestedState=2\nEnabledState=3\nQueueStatus=4\n"
                   "MaxJobsOnQueue=100000\nHealthState=5\nOperationalStatus=2,3\n",
                   {entry("q1",
                          "SCCN=CIM_ComputerSystem|CCN=CIM_JobQueue|EN=Queue one|QSI=fine|"
                          "ES=3|RS=2|HS=5|MJ=100000|QS=4|OS={2,3}")}},
        ReaderCase{"empty file", "", {}},
        ReaderCase{"only other sections", "[Other]\nName=x\n[More]\nName=y\n", {}},
        // A header without its closing bracket opens a job queue section as
        // the first header or after a job queue section; after a section of
        // another name its line end is read as part of the name.
        ReaderCase{"header without closing bracket", "[CIM_JobQueue\nName=q1\n", {entry("q1")}},
        ReaderCase{"header without bracket after assignments before any header",
                   "Name=x\n[CIM_JobQueue\r\nName=q1\n",
                   {entry("q1")}},
        ReaderCase{"header without bracket after a job queue section",
                   "[CIM_JobQueue]\nName=a\n[cim_jobqueue\nName=b\n[CIM_JobQueue\r\nName=c\n",
                   {entry("a"), entry("b"), entry("c")}},
        ReaderCase{"header without bracket after another section",
                   "[Other]\nName=x\n[CIM_JobQueue\nName=q1\n",
                   {}},
        ReaderCase{"headers without bracket after another section stay in it",
                   "[Other]\n[CIM_JobQueue\r\nName=x\n[CIM_JobQueue\rName=y\n[CIM_JobQueue\n"
                   "Name=y\n[CIM_JobQueue]\nName=z\n",
                   {entry("z")}},
        // The end of the file is a line end: one may be added there.
        ReaderCase{"header without bracket after another section, at the end of the file",
                   "[Other]\nName=x\n[CIM_JobQueue",
                   {}},
        ReaderCase{"header without bracket at the end of the file after a queue",
                   "[CIM_JobQueue]\nName=a\n[CIM_JobQueue",
                   {entry("a"), entry("")}},
        ReaderCase{
            "text after the bracket", "[CIM_JobQueue] trailing words\nName=q1\n", {entry("q1")}},
        ReaderCase{"section names ignore case",
                   "[Other]\nName=x\n[CIM_JobQueue]\nName=a\n[cim_jobqueue]\nName=b\n",
                   {entry("a"), entry("b")}},
        ReaderCase{
            "blanks inside the brackets make another name", "[ CIM_JobQueue ]\nName=q\n", {}},
        ReaderCase{"an empty header is no header", "[CIM_JobQueue]\n[]\nName=q\n", {entry("q")}},
        ReaderCase{"indented header", "   [CIM_JobQueue]\nName=q\n", {entry("q")}},
        ReaderCase{"keys ignore case",
                   "[CIM_JobQueue]\nname=q\nELEMENTNAME=E\nenabledstate=2\n",
                   {entry("q", "EN=E|ES=2")}},
        ReaderCase{"comments and blank lines",
                   "# top\n\n[CIM_JobQueue]\n# Name=no\n   # Name=no\n\n\t\nName=q\n",
                   {entry("q")}},
        ReaderCase{"CRLF line ends",
                   "[CIM_JobQueue]\r\nName=q\r\nEnabledState=2\r\n",
                   {entry("q", "ES=2")}},
        ReaderCase{"a carriage return ends the line",
                   "[CIM_JobQueue]\nName=q\rElementName=x\n",
                   {entry("q")}},
        ReaderCase{"blanks around key, equals and value",
                   "[CIM_JobQueue]\n  Name \t=   q 1  \t\n",
                   {entry("q 1")}},
        ReaderCase{"quoted value",
                   "[CIM_JobQueue]\nName=q\nElementName = \"  Print queue \"  \n",
                   {entry("q", "EN=  Print queue ")}},
        ReaderCase{"value with an equals sign", "[CIM_JobQueue]\nName=a=b\n", {entry("a=b")}},
        ReaderCase{
            "empty value is ignored", "[CIM_JobQueue]\nName=q\nName=\nName=   \n", {entry("q")}},
        ReaderCase{
            "empty quotes are an empty value", "[CIM_JobQueue]\nName=q\nName=\"\"\n", {entry("q")}},
        ReaderCase{"line without equals",
                   "[CIM_JobQueue]\nName q\nName=q\nEnabledState 2\n",
                   {entry("q")}},
        ReaderCase{"assignments before the first header",
                   "Name=early\nEnabledState=9\n[CIM_JobQueue]\n",
                   {entry("")}},
        ReaderCase{"assignments in other sections never reach an entry",
                   "[CIM_JobQueue]\nName=q\n[Other]\nName=x\nEnabledState=9\n",
                   {entry("q")}},
        ReaderCase{"later assignment replaces earlier",
                   "[CIM_JobQueue]\nName=a\nName=b\nOperationalStatus=1,2,3\nOperationalStatus=4\n",
                   {entry("b", "OS={4}")}},
        ReaderCase{
            "unknown keys are ignored", "[CIM_JobQueue]\nName=q\nColour=red\n=5\n", {entry("q")}},
        ReaderCase{"SystemName comes from the platform",
                   "[CIM_JobQueue]\nName=q\nSystemName=other\n",
                   {entry("q")}},
        ReaderCase{"numbers",
                   "[CIM_JobQueue]\nEnabledState=12abc\nRequestedState=abc\nHealthState=-7\n"
                   "QueueStatus=  +8\nMaxJobsOnQueue=4294967296\n",
                   {entry("", "ES=12|RS=0|HS=-7|MJ=2147483647|QS=8")}},
        ReaderCase{"numbers clamp below",
                   "[CIM_JobQueue]\nEnabledState=-99999999999\n",
                   {entry("", "ES=-2147483648")}},
        ReaderCase{"operational status in braces",
                   "[CIM_JobQueue]\nOperationalStatus={2, 3 ,10}\n",
                   {entry("", "OS={2,3,10}")}},
        ReaderCase{"cut texts",
                   "[CIM_JobQueue]\nName=" + kLong200 + "\nElementName=" + kLong70 + "\n",
                   {entry(kLong200.substr(0, 127), "EN=" + kLong70.substr(0, 63))}},
        // 62 ASCII characters and a two-byte character: the cut at 63 bytes
        // would split it, so the text stops before it.
        ReaderCase{"cut on a character boundary",
                   "[CIM_JobQueue]\nElementName=" + std::string(62, 'x') + "\xC3\xA9z\n",
                   {entry("", "EN=" + std::string(62, 'x'))}},
        ReaderCase{"a long line is one line",
                   "[CIM_JobQueue]\nName=q\n#" + std::string(1100, ' ') +
                       "Name=evil\nElementName=" + std::string(1030, 'e') +
                       "[Other]\nEnabledState=2\n",
                   {entry("q", "EN=" + std::string(63, 'e') + "|ES=2")}},
        ReaderCase{"no final line end", "[CIM_JobQueue]\nName=q", {entry("q")}},
        ReaderCase{"a carriage return inside the key ends the line",
                   "[CIM_JobQueue]\nName=q\nElement\rName=x\nEnabledState=2\r\r\n",
                   {entry("q", "ES=2")}},
        ReaderCase{
            "a NUL byte ends the line",
            std::string("[CIM_JobQueue]\nName=a\0b\nEnabled\0State=3\n\0Name=x\nHealthState=5\n",
                        62),
            {entry("a", "HS=5")}},
        ReaderCase{"a NUL byte in a header ends the name",
                   std::string("[Other]\n[CIM_JobQueue\0x]\nName=q\n", 33),
                   {entry("q")}},
        ReaderCase{"prefixes and extensions of known keys are unknown",
                   "[CIM_JobQueue]\nName=q\nNam=x\nNames=x\nNameName=x\nN=x\nEnabledStates=9\n"
                   "EnabledStat=9\nOperationalStatu=7\nOperationalStatuses=7\n"
                   "SystemCreationClassNam=x\nCreationClassNames=x\n",
                   {entry("q")}},
        ReaderCase{
            "keys of equal length",
            "[CIM_JobQueue]\nELEMENTNAME=E\nqueuestatus=4\nHealthState=5\nrequestedstate=6\n"
            "MAXJOBSONQUEUE=7\ncreationclassname=C\nOPERATIONALSTATUS=8\n"
            // same lengths and first letters, one letter off
            "ElementNamf=x\nQueueStatut=1\nHealthStatf=1\nRequestedStatf=1\nMaxJobsOnQueuf=1\n"
            "CreationClassNamf=x\nOperationalStatuz=1\nXealthState=1\n",
            {entry("", "CCN=C|EN=E|RS=6|HS=5|MJ=7|QS=4|OS={8}")}},
        ReaderCase{"quotes alone and unpaired",
                   "[CIM_JobQueue]\nName=\"\nElementName=\"a\nQueueStatusInfo=b\"\n"
                   "CreationClassName=\"\"\"\"\nSystemCreationClassName=\" \"\n",
                   {entry("\"", "SCCN= |CCN=\"\"|EN=\"a|QSI=b\"")}},
        ReaderCase{
            "quotes inside blanks, blanks inside quotes",
            "[CIM_JobQueue]\nName= \t\"q\" \t\nElementName=\"\t x \t\"\nQueueStatusInfo=a \"b\" c\n",
            {entry("q", "EN=\t x \t|QSI=a \"b\" c")}},
        ReaderCase{"tabs, vertical tabs and form feeds are blanks",
                   "\t[CIM_JobQueue]\n\tName\t=\tq\t\n\vElementName\f=\fe\v\n\f#Name=x\n \t\v\f\n",
                   {entry("q", "EN=e")}},
        ReaderCase{"an equals sign in the key position",
                   "[CIM_JobQueue]\n= Name = x\nName = = q\n",
                   {entry("= q")}},
        ReaderCase{"header edge cases",
                   "[CIM_JobQueue]\nName=a\n[\nName=b\n[]Name=x\n[CIM_JobQueue]]\nName=c\n"
                   "[CIM_JobQueueX]\nName=x\n[CIM_JobQueu]\nName=x\n#[CIM_JobQueue]\nName=x\n"
                   "[CIM_JOBQUEUE]\r\nName=d\n[=x]\nName=x\n[\tCIM_JobQueue]\nName=x\n",
                   {entry("b"), entry("c"), entry("d")}},
        ReaderCase{"a value longer than a read chunk",
                   "[CIM_JobQueue]\nElementName=" + std::string(200000, 'v') + "\nName=q\n",
                   {entry("q", "EN=" + std::string(63, 'v'))}},
        // Only the first JQ_LINE_KEPT bytes of a line count; the rest is
        // read over, never taken for a line of its own.
        ReaderCase{"the part of a line past what is kept is no line",
                   "[CIM_JobQueue]\nName=q\n#" + std::string(JQ_LINE_KEPT - 1, ' ') +
                       "Name=evil\n" + std::string(JQ_LINE_KEPT, ' ') + "[Other]\nHealthState=5\n",
                   {entry("q", "HS=5")}},
        ReaderCase{
            "a value longer than what is kept keeps its start",
            "[CIM_JobQueue]\nName=" + std::string(3 * JQ_LINE_KEPT, 'n') + "\nElementName = e\n",
            {entry(std::string(127, 'n'), "EN=e")}},
        ReaderCase{"an equals sign past what is kept is not seen",
                   "[CIM_JobQueue]\nName=q\nName" + std::string(JQ_LINE_KEPT, ' ') + "= far\n",
                   {entry("q")}},
        ReaderCase{"a comment longer than a read chunk",
                   "[CIM_JobQueue]\n#" + std::string(150000, '=') + "\nName=q\n",
                   {entry("q")}},
        ReaderCase{"trailing text after the header bracket",
                   "[CIM_JobQueue] ; Name=x\nName=a\n[Other]x[CIM_JobQueue]\nName=x\n",
                   {entry("a")}}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "CRLF
        // line ends" becomes CRLF_line_ends. Two labels that differ only in punctuation would give
        // the same name, which GoogleTest rejects.
        std::string name;
        // The cast in the loop matters because isalnum() is undefined for negative values, which a
        // plain char can have.
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(Reader, MissingFileFails)
{
    TempDir dir;
    // Starts as a non-null address that is no node, so a reader that returned 1 without touching
    // the out parameter would fail the null check below. The pointer is only compared here, not
    // followed.
    JobQueueNode *list = reinterpret_cast<JobQueueNode *>(&dir);  // must be reset
    EXPECT_EQ(read_job_queue_file(dir.file("absent.ini").c_str(), &list), 1);
    EXPECT_EQ(list, nullptr);
}

TEST(Reader, UnreadablePathFails)
{
    TempDir dir;
    JobQueueNode *list = nullptr;
    // On Linux a directory can be opened for reading, so a successful open alone does not show
    // that the path is usable; the reader has to notice the directory after that or while reading.
    EXPECT_EQ(read_job_queue_file(dir.path().c_str(), &list), 1) << "a directory is not a file";
    EXPECT_EQ(list, nullptr);
}

TEST(Reader, FailingSystemNameLeavesItEmpty)
{
    reset_fake_device();
    // A failing system name must not fail the read: both queues are still returned, with an empty
    // SystemName.
    fake_device().systemNameFails = true;
    TempDir dir;
    write_file(dir.file("c.ini"), "[CIM_JobQueue]\nName=a\n[CIM_JobQueue]\nName=b\n");
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    // Must be an ASSERT, since the lines below index the vector.
    ASSERT_EQ(entries.size(), 2u);
    // The bars on both sides make the match mean an empty value; "SN=" alone would also match a
    // filled field.
    EXPECT_NE(entries[0].find("|SN=|"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("|SN=|"), std::string::npos) << entries[1];
    // A plain TEST has no TearDown, so the failure setting is cleared here to keep it from
    // reaching later tests.
    reset_fake_device();
}

TEST(Reader, ManySectionsKeepTheirOrder)
{
    reset_fake_device();
    TempDir dir;
    std::string text;
    // The number in the name gives away the position, so a reversed, lost or repeated record shows
    // up as a mismatch at its index.
    for (int i = 0; i < 500; ++i) text += "[CIM_JobQueue]\nName=q" + std::to_string(i) + "\n";
    write_file(dir.file("c.ini"), text);
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    ASSERT_EQ(entries.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(entries[i], entry("q" + std::to_string(i)));
}

// ---- Published texts are valid UTF-8 -----------------------------------

struct TextCase {
    const char *what;
    std::string value;  // as written after "ElementName=" (64-byte field)
    // What ElementName must hold after repair and cutting: at most 63 bytes, as one byte of the
    // field goes to the terminator.
    std::string published;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.what;
}

class TextRepair : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override { reset_fake_device(); }
};

TEST_P(TextRepair, InvalidSequencesBecomeReplacementCharactersAndCutsKeepWholeCharacters)
{
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    // The value goes in raw and is followed directly by the line end, so a character cut short at
    // the end of the value is also cut short by the end of its line.
    write_file(path, "[CIM_JobQueue]\nName=q\nElementName=" + GetParam().value + "\n");
    JobQueueNode *list = nullptr;
    ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
    // Without this check an empty list, which is also a result of 0 for a file with no queue,
    // would be dereferenced below.
    ASSERT_NE(list, nullptr);
    // Compares the field itself and not the describe() text, so the bytes are checked exactly as
    // the record stores them.
    EXPECT_EQ(std::string(list->entry->ElementName), GetParam().published);
    free_JobQueue_list(list);
}

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The replacement character U+FFFD in UTF-8. It takes three bytes, so a single bad byte grows to
// three when published: 21 of them fill 63 bytes exactly, while 61 characters and one replacement
// would need 64 and lose the replacement.
const std::string kFFFD = "\xEF\xBF\xBD";

// A bad sequence gives one replacement for as much of it as could begin a valid character. E2 82
// followed by x is one, because 82 may follow E2; E0 80 AF is three, because 80 may not follow E0.
// At the capacity, 59 + 4 bytes fit in 63 but 60 + 4 do not, and the z after the character left
// out is gone too: the text stops at the first character that does not fit and takes up nothing
// later.
INSTANTIATE_TEST_SUITE_P(
    Utf8, TextRepair,
    ::testing::Values(
        TextCase{"valid text is kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        TextCase{"a Latin-1 byte", "caf\xE9", "caf" + kFFFD},
        TextCase{"a lone continuation byte", "a\x80z", "a" + kFFFD + "z"},
        TextCase{"overlong two bytes", "\xC0\xAF", kFFFD + kFFFD},
        TextCase{"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        TextCase{"a truncated three-byte character is one replacement", "\xE2\x82x", kFFFD + "x"},
        TextCase{"a surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        TextCase{"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        TextCase{"bytes that never start a character", "\xF5\xFF\xFE", kFFFD + kFFFD + kFFFD},
        TextCase{"a lead byte at the end of the value", "ab\xF0\x9F", "ab" + kFFFD},
        // 70 bad bytes: 21 replacements of 3 bytes fit in 63, not an empty text.
        TextCase{"70 bytes of 0xA9 fill the field with replacements", std::string(70, '\xA9'),
                 repeat(kFFFD, 21)},
        TextCase{"a two-byte character that does not fit whole is left out",
                 std::string(62, 'x') + "\xC3\xA9", std::string(62, 'x')},
        TextCase{"a four-byte character that fits exactly stays",
                 std::string(59, 'x') + "\xF0\x9F\x98\x80",
                 std::string(59, 'x') + "\xF0\x9F\x98\x80"},
        TextCase{"a four-byte character one byte too long is left out",
                 std::string(60, 'x') + "\xF0\x9F\x98\x80z", std::string(60, 'x')},
        TextCase{"a replacement that does not fit is left out", std::string(61, 'x') + "\xFF",
                 std::string(61, 'x')},
        TextCase{"two-byte characters up to the capacity", repeat("\xC3\xA9", 40),
                 repeat("\xC3\xA9", 31)}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        // Same rule as for the format table: "above U+10FFFF" becomes above_U_10FFFF.
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A lookup compares in the published form and tells the name's own bytes:
// what the device knows the queue by. The published name always finds the
// queue; the file's bytes do when their published form is the whole record's.
TEST(LookupByPublishedName, FindsTheQueueAndTellsTheFilesBytes)
{
    struct Case {
        const char *what;
        std::string inFile;
        // The Name of the record: repaired, then cut to whole characters within 127 bytes.
        std::string published;
        std::string fileName;  // what the place tells
        // Whether a request with the file's own bytes finds the queue. It does not once the record
        // was cut: the published form of 100 Latin-1 bytes is 300 bytes long and cannot equal the
        // 126 bytes stored.
        bool fileBytesFind;
    };
    // The capacity of 127 bytes sets the counts: 42 replacements take 126 bytes and a 43rd would
    // need 129; 63 two-byte characters take 126 and a 64th would need 128. The name kept for the
    // file is cut by the same limit but without repair, so 130 Latin-1 bytes leave 127, while
    // valid UTF-8 is still cut before a character and leaves 126.
    const Case cases[] = {
        {"valid UTF-8", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9", true},
        {"a Latin-1 byte", "f\xFCr", "f" + kFFFD + "r", "f\xFCr", true},
        // Published, 100 Latin-1 bytes would need 300: cut to 42
        // replacements; the file's name still fits its 127 bytes.
        {"Latin-1 past the published capacity", std::string(100, '\xE9'), repeat(kFFFD, 42),
         std::string(100, '\xE9'), false},
        {"Latin-1 past 127 bytes", std::string(130, '\xE9'), repeat(kFFFD, 42),
         std::string(127, '\xE9'), false},
        {"valid UTF-8 past 127 bytes, cut before a character", repeat("\xC3\xA9", 70),
         repeat("\xC3\xA9", 63), repeat("\xC3\xA9", 63), false},
    };
    reset_fake_device();
    TempDir dir;
    const std::string path = dir.file("c.ini");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The queue called "other" comes first, so the lookup has to pass over a section that does
        // not match, and the place it reports must belong to the second one.
        write_file(path, "[CIM_JobQueue]\nName=other\n[CIM_JobQueue]\nName=" + c.inFile + "\n");
        for (const std::string &request : {c.published, c.inFile}) {
            // For valid, uncut UTF-8 both requests are the same text, so the comparison with the
            // published name has to count as a find by itself.
            const bool finds = request == c.published || c.fileBytesFind;
            JobQueueEntry *found = nullptr;
            JobQueuePlace place{};
            // The empty class names match because the section sets neither key. A miss answers 1
            // here because the file does hold job queues; a file with none answers 0 with a null
            // record.
            int result = find_job_queue_in_file(path.c_str(), request.c_str(), "", "",
                                                "fake-system", &found, &place);
            EXPECT_EQ(result, finds ? 0 : 1);
            EXPECT_EQ(place.known, finds);
            // Also taken when an expected record is missing, so the checks below do not
            // dereference null after the failure has been noted.
            if (!finds || found == nullptr) {
                EXPECT_EQ(found, nullptr);
                continue;
            }
            EXPECT_EQ(std::string(found->Name), c.published);
            // The record carries the repaired name and the place the raw one: for "f\xFCr" the
            // record holds the replacement character and the place still holds the byte FC.
            EXPECT_EQ(std::string(place.name), c.fileName);
            free_JobQueue_data(found);
        }
    }
}

// ---- Reading ------------------------------------------------------------

TEST(Reader, TheSystemNameIsAskedForOncePerRead)
{
    reset_fake_device();
    // A long name of its own, unlike the default, shows that the device's answer reaches the
    // records uncut.
    fake_device().systemName = std::string(100, 's');
    TempDir dir;
    write_file(dir.file("c.ini"),
               "[CIM_JobQueue]\nName=a\n[Other]\n[CIM_JobQueue]\nName=b\n"
               "[CIM_JobQueue]\nName=c\n");
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    ASSERT_EQ(entries.size(), 3u);
    for (const std::string &e : entries)
        EXPECT_NE(e.find("|SN=" + std::string(100, 's') + "|"), std::string::npos) << e;
    // Three queues but one call: the answer of the first question has to be reused for the later
    // sections of the same read.
    EXPECT_EQ(fake_device().systemNameCalls, 1);
    // The device must be told the full size of the field, or it could not fill it to the end.
    // sizeof may name a member without an object, as its operand is not evaluated.
    EXPECT_EQ(fake_device().lastSystemNameSize, sizeof JobQueueEntry::SystemName);

    JobQueueEntry *found = nullptr;
    // Set back to zero so that the count below covers the lookup alone.
    fake_device().systemNameCalls = 0;
    // The wanted queue is the last of three, so a lookup that asked again for each section it
    // passes would count more than one call.
    ASSERT_EQ(find_job_queue_in_file(dir.file("c.ini").c_str(), "c", "", "",
                                     std::string(100, 's').c_str(), &found),
              0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(fake_device().systemNameCalls, 1);
    free_JobQueue_data(found);

    // With no job queue section there is no record to fill, so the question must wait until the
    // first queue turns up and not be asked when the file is opened.
    write_file(dir.file("c.ini"), "[Other]\nName=a\n");
    fake_device().systemNameCalls = 0;
    EXPECT_EQ(read_entries(dir.file("c.ini")), std::vector<std::string>{});
    EXPECT_EQ(fake_device().systemNameCalls, 0) << "no queue, no question";
    reset_fake_device();
}

TEST(Reader, NonRegularFilesAreRefusedWithoutBlocking)
{
    TempDir dir;
    std::string fifo = dir.file("fifo.ini");
    // Nothing opens this pipe for writing. A plain blocking open for reading would wait for a
    // writer for ever, so a reader that does not guard against it hangs this test rather than
    // failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> paths = {fifo};
    for (const char *device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
        // Skips the five characters of "/dev/", so "/dev/zero" gives the link zero.ini. Reading
        // /dev/zero or /dev/urandom would not come to an end, and /dev/null would pass for an
        // empty file.
        std::string link = dir.file(std::string(device + 5) + ".ini");
        // The devices are reached through links, so the reader has to judge the target and not the
        // link; the regular file linked further down must still be accepted.
        ASSERT_EQ(symlink(device, link.c_str()), 0);
        paths.push_back(link);
    }
    for (const std::string &path : paths) {
        JobQueueNode *list = nullptr;
        EXPECT_EQ(read_job_queue_file(path.c_str(), &list), 1) << path;
        EXPECT_EQ(list, nullptr);
        JobQueueEntry *found = nullptr;
        EXPECT_EQ(find_job_queue_in_file(path.c_str(), "q", "", "", "fake-system", &found), 1)
            << path;
        EXPECT_EQ(found, nullptr);
    }
    // A link to a regular file is read through.
    write_file(dir.file("real.ini"), "[CIM_JobQueue]\nName=q\n");
    ASSERT_EQ(symlink(dir.file("real.ini").c_str(), dir.file("link.ini").c_str()), 0);
    // Needed only from here on: the refused paths gave no record, while the text expected below
    // contains the default system name.
    reset_fake_device();
    EXPECT_EQ(read_entries(dir.file("link.ini")), std::vector<std::string>{entry("q")});
}

TEST(Reader, LinesAcrossReadChunksKeepEveryQueue)
{
    reset_fake_device();
    TempDir dir;
    std::string text;
    // About 400 KB, so many lines straddle the reader's 16 KiB reads; odd
    // padding moves the straddling point through every part of a line, and
    // comment lines longer than a read are gathered whole.
    std::vector<size_t> headers;
    for (int i = 0; i < 6000; ++i) {
        // Six times in the file, at 500, 1500 and so on, a comment of 40000 characters comes
        // before a section.
        if (i % 1000 == 500) text += "# " + std::string(40000, 'x') + "\r\n";
        // Taken after the comment line has been added, so the offset is that of the opening
        // bracket of the section and not of the comment before it.
        headers.push_back(text.size());
        // Trailing blanks run from 0 to 6 and the state from 0 to 4. For i = 8 the section has the
        // name q8 with one blank after it and EnabledState 3; the reader trims the blank, so the
        // expected entry is just q8 with ES=3.
        text += "[CIM_JobQueue]\r\nName = q" + std::to_string(i) + std::string(i % 7, ' ') +
                "\r\nEnabledState=" + std::to_string(i % 5) + "\r\n";
    }
    write_file(dir.file("c.ini"), text);
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    ASSERT_EQ(entries.size(), 6000u);
    // Stops at the first wrong entry, as one lost line would otherwise make thousands of later
    // entries fail as well.
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(entries[i], entry("q" + std::to_string(i), "ES=" + std::to_string(i % 5))) << i;

    // A lookup tells where each section starts, as the editor looks for it.
    for (int i = 0; i < 6000; i += 37) {
        JobQueueEntry *found = nullptr;
        JobQueuePlace place{};
        // A stride of 37 keeps this to 163 lookups, and since it shares no factor with 5 or 7 the
        // sample still meets every padding and every state.
        ASSERT_EQ(
            find_job_queue_in_file(dir.file("c.ini").c_str(), ("q" + std::to_string(i)).c_str(), "",
                                   "", "fake-system", &found, &place),
            0);
        // The place is the caller's own struct, and its offset is still used after the record has
        // been released.
        free_JobQueue_data(found);
        ASSERT_TRUE(place.known) << i;
        // Offsets count bytes from the start of the file, carriage returns and the long comments
        // included, so a reader that counted only the text it keeps would drift from these values.
        EXPECT_EQ(place.offset, headers[i]) << i;
    }
}

// ---- Lookup ------------------------------------------------------------

class Lookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_fake_device();
        // Two sections with the same keys that differ in EnabledState, and of which only the first
        // has an OperationalStatus, so a test can tell which of them answered.
        write_file(path,
                   "[CIM_JobQueue]\nName=q1\nSystemCreationClassName=S\nCreationClassName=C\n"
                   "EnabledState=2\nOperationalStatus=5,6\n"
                   "[CIM_JobQueue]\nName=q1\nSystemCreationClassName=S\nCreationClassName=C\n"
                   "EnabledState=3\n");
    }
    // Leaves out the place argument, which is optional; whoever calls this owns the record and
    // must release it with free_JobQueue_data().
    int find(const char *name, const char *sccn, const char *ccn, const char *sn,
             JobQueueEntry **found)
    {
        return find_job_queue_in_file(path.c_str(), name, sccn, ccn, sn, found);
    }
    // Must stay declared before path: members are initialised in the order of declaration, and the
    // initialiser of path calls dir.file().
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
};

TEST_F(Lookup, ExactKeysFindTheFirstOfDuplicateSections)
{
    JobQueueEntry *found = nullptr;
    ASSERT_EQ(find("q1", "S", "C", "fake-system", &found), 0);
    ASSERT_NE(found, nullptr);
    // ES=2 with a status list identifies the first section; the second would give ES=3 and no
    // list.
    EXPECT_EQ(store_test::describe(*found), entry("q1", "SCCN=S|CCN=C|ES=2|OS={5,6}"));
    free_JobQueue_data(found);
}

TEST_F(Lookup, KeysCompareExactly)
{
    struct Keys {
        const char *name, *sccn, *ccn, *sn;
    };
    // Five of the rows are one letter's case, one blank or one missing character away from a
    // match. Key names and section names in the file ignore case, but key values do not, and the
    // requested name is not trimmed, so "q1 " misses q1; "q" shows that a prefix is no match.
    for (Keys k : {Keys{"Q1", "S", "C", "fake-system"}, Keys{"q1", "s", "C", "fake-system"},
                   Keys{"q1", "S", "c", "fake-system"}, Keys{"q1", "S", "C", "FAKE-SYSTEM"},
                   Keys{"q1 ", "S", "C", "fake-system"}, Keys{"q", "S", "C", "fake-system"}}) {
        JobQueueEntry *found = nullptr;
        EXPECT_EQ(find(k.name, k.sccn, k.ccn, k.sn, &found), 1)
            << k.name << "/" << k.sccn << "/" << k.ccn << "/" << k.sn;
        EXPECT_EQ(found, nullptr);
    }
}

TEST_F(Lookup, NullKeyFails)
{
    JobQueueEntry *found = nullptr;
    // The first and the last of the four keys are tried as null; either one must fail the lookup
    // before a record is made.
    EXPECT_EQ(find(nullptr, "S", "C", "fake-system", &found), 1);
    EXPECT_EQ(find("q1", "S", "C", nullptr, &found), 1);
    EXPECT_EQ(found, nullptr);
}

TEST_F(Lookup, NoJobQueueAtAllIsNoFailureButFindsNothing)
{
    // Replaces the file that SetUp wrote. The name matches, but it stands in a section that is no
    // job queue.
    write_file(path, "[Other]\nName=q1\n");
    JobQueueEntry *found = nullptr;
    // A result of 0 does not promise a record, so a caller has to test the pointer as well. A file
    // that has queues but no match answers 1.
    EXPECT_EQ(find("q1", "S", "C", "fake-system", &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(Lookup, MissingFileFails)
{
    unlink(path.c_str());
    JobQueueEntry *found = nullptr;
    EXPECT_EQ(find("q1", "S", "C", "fake-system", &found), 1);
    EXPECT_EQ(found, nullptr);
}

// Untraced, a lookup reads only the lines that can decide the match and then
// the matching section again; traced, it reads every line. Both answer the
// first entry an enumeration gives with the same keys.
TEST(LookupReads, TracedOrNotGiveTheFirstEntryWithTheKeys)
{
    reset_fake_device();
    TempDir dir;
    const std::string path = dir.file("JobQueue.ini");
    const std::string traceFile = dir.file("trace.log");
    const std::vector<std::string> files = {
        // keys after the values, a value list, a key given twice (the last wins)
        "[CIM_JobQueue]\nEnabledState=3\nOperationalStatus=2,3\nName=a\nsystemcreationclassname=S\n"
        "CREATIONCLASSNAME=C\n[CIM_JobQueue]\nName=x\nName=a\nElementName=second a\n",
        // the same keys twice, blanks before keys, a '[' line that is no header, no final line end
        "\t Name = b\n[Other]\nName=b\n[CIM_JobQueue]\n  Name = b \n[]=x\nQueueStatusInfo=one\n"
        "[CIM_JobQueue]\nName=b\nQueueStatusInfo=two\n[CIM_JobQueue]\nNa me=b\nName=b",
        // CRLF lines, comments that look like keys, an empty Name that is ignored
        "# Name=c\r\n[CIM_JobQueue]\r\nName=c\r\n; Name=d\r\nName=\r\nHealthState=5\r\n"
        "[cim_jobqueue]\r\nname=\"d\"\r\nMaxJobsOnQueue=0x40\r\n[CIM_JobQueue]\r\n",
    };
    for (const std::string &text : files) {
        SCOPED_TRACE(text);
        write_file(path, text);
        // The full enumeration serves as the reference: its entries supply the keys to look up and
        // also the record each lookup has to return.
        JobQueueNode *list = nullptr;
        ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
        for (JobQueueNode *node = list; node != nullptr; node = node->next) {
            const JobQueueEntry &keys = *node->entry;
            // Stays the node itself unless an earlier one has the same four keys. In the second
            // file all three queues have the name b and no class names, so the expected record is
            // in each case the one whose QueueStatusInfo is "one".
            const JobQueueEntry *first = node->entry;
            for (JobQueueNode *n = list; n != node; n = n->next) {
                if (JobQueue_has_keys(n->entry, keys.Name, keys.SystemCreationClassName,
                                      keys.CreationClassName, keys.SystemName)) {
                    first = n->entry;
                    break;
                }
            }
            for (bool traced : {false, true}) {
                SCOPED_TRACE(traced ? "traced" : "untraced");
                if (traced) {
                    // Tracing is switched on through the environment just for the lookup below, so
                    // the untraced round really runs without it.
                    setenv("DEBUG_PROVIDER", "YES", 1);
                    setenv("DEBUG_PROVIDER_FILE", traceFile.c_str(), 1);
                }
                JobQueueEntry *found = nullptr;
                JobQueuePlace place{};
                int result =
                    find_job_queue_in_file(path.c_str(), keys.Name, keys.SystemCreationClassName,
                                           keys.CreationClassName, keys.SystemName, &found, &place);
                // Unset before the first ASSERT after the lookup, which may leave the test at once
                // and would otherwise leave tracing on for later tests.
                unsetenv("DEBUG_PROVIDER");
                unsetenv("DEBUG_PROVIDER_FILE");
                ASSERT_EQ(result, 0);
                ASSERT_NE(found, nullptr);
                // The lookup returns a record of its own and not the node's, so the two are
                // compared by their printed fields.
                EXPECT_EQ(store_test::describe(*found), store_test::describe(*first));
                EXPECT_TRUE(place.known);
                free_JobQueue_data(found);
            }
        }
        // Has to wait until the loops are done, because keys and first refer to records that
        // belong to this list.
        free_JobQueue_list(list);
    }
    // Guards the traced rounds: if the variables had no effect, those lookups would pass without
    // having taken the traced path.
    EXPECT_NE(test_support::read_file(traceFile).find("FillJobQueueValues"), std::string::npos)
        << "the traced lookups were traced";
}

TEST_F(Lookup, CopyOwnsItsOperationalStatus)
{
    JobQueueEntry *found = nullptr;
    ASSERT_EQ(find("q1", "S", "C", "fake-system", &found), 0);
    ASSERT_NE(found, nullptr);
    JobQueueEntry *again = copy_JobQueue_data(found);
    ASSERT_NE(again, nullptr);
    // The list is held by pointer, so a plain copy of the struct would share it: releasing one
    // record would leave the other with freed memory, which would then be released a second time.
    EXPECT_NE(again->OperationalStatus, found->OperationalStatus);
    free_JobQueue_data(found);  // the second copy must stay intact
    EXPECT_EQ(store_test::describe(*again), entry("q1", "SCCN=S|CCN=C|ES=2|OS={5,6}"));
    free_JobQueue_data(again);
}

// ---- Running out of memory ---------------------------------------------

// Each allocation of a read in turn fails (the test build's store asks the
// fake device before each): the read answers 1 with nothing left allocated;
// past the last one it succeeds.
struct OutOfMemoryCase {
    // More than a label: the test switches tracing on when this text contains "traced", so
    // renaming a row can change what it runs.
    const char *what;
    std::function<int(const char *path)> read;  // 0 or 1, releasing what it got
};

void PrintTo(const OutOfMemoryCase &c, std::ostream *os)
{
    *os << c.what;
}

class OutOfMemory : public ::testing::TestWithParam<OutOfMemoryCase> {
protected:
    void SetUp() override { reset_fake_device(); }
    // Runs even when an ASSERT ends the test early, so neither the trace variables nor a pending
    // allocation failure reaches the next test.
    void TearDown() override
    {
        unsetenv("DEBUG_PROVIDER");
        unsetenv("DEBUG_PROVIDER_FILE");
        reset_fake_device();
    }
};

int read_list(const char *path, int (*read)(const char *, JobQueueNode **))
{
    // The variable's own address serves as a non-null value that is no node, to show that the read
    // sets the list itself.
    JobQueueNode *list = reinterpret_cast<JobQueueNode *>(&list);  // must be reset
    int result = read(path, &list);
    // Matters for the next line as well, which hands the list to the release function whatever the
    // result was.
    EXPECT_TRUE(result == 0 || list == nullptr) << "a failed read leaves the list empty";
    free_JobQueue_list(list);
    return result;
}

int look_up(const char *path, const char *name)
{
    JobQueueEntry *found = nullptr;
    int result = find_job_queue_in_file(path, name, "S", "C", "fake-system", &found);
    // The value 2 is neither of the answers the test accepts, so a miss fails both the rounds with
    // a failed allocation and the final one.
    if (result == 0 && found == nullptr) result = 2;  // not found: the test's file has it
    free_JobQueue_data(found);
    return result;
}

TEST_P(OutOfMemory, EveryFailedAllocationFailsTheReadAndLeavesNothing)
{
    TempDir dir;
    const std::string path = dir.file("c.ini");
    // Three queues with lists; a line longer than a read chunk, which the
    // reader gathers in memory of its own.
    write_file(path,
               "[CIM_JobQueue]\nName=a\nSystemCreationClassName=S\nCreationClassName=C\n"
               "OperationalStatus=2,3\n# " +
                   std::string(40000, 'x') +
                   "\n[Other]\nName=x\n[CIM_JobQueue]\nName=b\nSystemCreationClassName=S\n"
                   "CreationClassName=C\nOperationalStatus={5}\nElementName=" +
                   std::string(20000, 'e') +
                   "\n[CIM_JobQueue]\nName=c\nSystemCreationClassName=S\nCreationClassName=C\n"
                   "OperationalStatus=7,8,9\n");
    // Goes by the label, as the traced and untraced rows of the enumeration have the same function
    // body. The trace file lies in the temporary directory.
    if (std::string(GetParam().what).find("traced") != std::string::npos) {
        setenv("DEBUG_PROVIDER", "YES", 1);
        setenv("DEBUG_PROVIDER_FILE", dir.file("trace").c_str(), 1);
    }
    FakeDevice &device = fake_device();
    long failing = 0;
    // Round 0 makes the first allocation fail, round 1 lets one succeed and fails the second, and
    // so on. The loop ends with the first round that finishes before its failure is due, so the
    // number of allocations need not be known here.
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        // The counters start afresh in every round, so a block still held is charged to the round
        // whose number the trace shows.
        device.allocations = 0;
        device.allocationsBeforeFailure = failing;
        int result = GetParam().read(path.c_str());
        // Has to be read before the next line overwrites the counter. A value below zero means the
        // read got as far as the allocation chosen to fail.
        bool failed = device.allocationsBeforeFailure < 0;  // the failing one was reached
        device.allocationsBeforeFailure = -1;
        // Checked after successful rounds too: the callbacks release whatever they received, so a
        // block left over was lost inside the read or by the release functions.
        EXPECT_EQ(device.liveAllocations, 0) << "every block released";
        if (!failed) {
            EXPECT_EQ(result, 0) << "no allocation failed";
            break;
        }
        ASSERT_EQ(result, 1) << "a failed allocation is a failed read";
    }
    // By now this equals the number of allocations of a complete read. If allocations did not go
    // through the fake device, the very first round would succeed and the test would prove
    // nothing; the lower bound catches that.
    EXPECT_GE(failing, 4) << "the read allocates a record, a list and a line at least";
}

// The two lookups stress different paths: the last queue makes the reader pass the long comment,
// the other section and the long value, while the first queue is looked up with tracing on. The
// lambdas bring reads with different signatures to the one the table stores.
INSTANTIATE_TEST_SUITE_P(
    Reads, OutOfMemory,
    ::testing::Values(
        OutOfMemoryCase{"enumeration",
                        [](const char *path) { return read_list(path, read_job_queue_file); }},
        OutOfMemoryCase{"enumeration traced",
                        [](const char *path) { return read_list(path, read_job_queue_file); }},
        OutOfMemoryCase{"keys only",
                        [](const char *path) { return read_list(path, read_job_queue_keys); }},
        OutOfMemoryCase{"lookup of the last", [](const char *path) { return look_up(path, "c"); }},
        OutOfMemoryCase{"lookup of the first traced",
                        [](const char *path) { return look_up(path, "a"); }}),
    [](const ::testing::TestParamInfo<OutOfMemoryCase> &info) {
        // Same naming rule as for the other tables: "keys only" becomes keys_only.
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
