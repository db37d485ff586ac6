#include <gtest/gtest.h>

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
    JobQueueEntry e{};
    snprintf(e.Name, sizeof e.Name, "%s", name.c_str());
    snprintf(e.SystemName, sizeof e.SystemName, "%s", "fake-system");
    std::string text = store_test::describe(e);
    if (rest.empty()) return text;
    // rest overrides fields: "EN=x|ES=2" replaces those parts of the text.
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t bar = rest.find('|', pos);
        std::string part = rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        std::string field = part.substr(0, part.find('=') + 1);
        size_t at = text.find("|" + field) != std::string::npos ? text.find("|" + field) + 1 : text.find(field);
        size_t end = text.find('|', at);
        text.replace(at, end == std::string::npos ? std::string::npos : end - at, part);
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return text;
}

struct ReaderCase {
    const char *what;
    std::string file;
    std::vector<std::string> entries;
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.what; }

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override { reset_fake_device(); }
};

TEST_P(ReaderTable, YieldsTheEntriesOfTheJobQueueSections)
{
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
    write_file(path, GetParam().file);
    EXPECT_EQ(read_entries(path), GetParam().entries) << GetParam().what;
}

const std::string kLong200(200, 'n');
const std::string kLong70(70, 'e');

INSTANTIATE_TEST_SUITE_P(
    Format, ReaderTable,
    ::testing::Values(
        ReaderCase{"every key",
                   "[CIM_JobQueue]\nSystemCreationClassName=CIM_ComputerSystem\n"
                   "CreationClassName=CIM_JobQueue\nName=q1\nElementName=Queue one\n"
                   "QueueStatusInfo=fine\nRequestedState=2\nEnabledState=3\nQueueStatus=4\n"
                   "MaxJobsOnQueue=100000\nHealthState=5\nOperationalStatus=2,3\n",
                   {entry("q1", "SCCN=CIM_ComputerSystem|CCN=CIM_JobQueue|EN=Queue one|QSI=fine|"
                                "ES=3|RS=2|HS=5|MJ=100000|QS=4|OS={2,3}")}},
        ReaderCase{"empty file", "", {}},
        ReaderCase{"only other sections", "[Other]\nName=x\n[More]\nName=y\n", {}},
        ReaderCase{"header without closing bracket", "[CIM_JobQueue\nName=q1\n", {entry("q1")}},
        ReaderCase{"header without bracket after another section",
                   "[Other]\nName=x\n[CIM_JobQueue\nName=q1\n", {entry("q1")}},
        ReaderCase{"text after the bracket", "[CIM_JobQueue] trailing words\nName=q1\n",
                   {entry("q1")}},
        ReaderCase{"section names ignore case",
                   "[Other]\nName=x\n[CIM_JobQueue]\nName=a\n[cim_jobqueue]\nName=b\n",
                   {entry("a"), entry("b")}},
        ReaderCase{"blanks inside the brackets make another name", "[ CIM_JobQueue ]\nName=q\n", {}},
        ReaderCase{"an empty header is no header", "[CIM_JobQueue]\n[]\nName=q\n", {entry("q")}},
        ReaderCase{"indented header", "   [CIM_JobQueue]\nName=q\n", {entry("q")}},
        ReaderCase{"keys ignore case", "[CIM_JobQueue]\nname=q\nELEMENTNAME=E\nenabledstate=2\n",
                   {entry("q", "EN=E|ES=2")}},
        ReaderCase{"comments and blank lines",
                   "# top\n\n[CIM_JobQueue]\n# Name=no\n   # Name=no\n\n\t\nName=q\n",
                   {entry("q")}},
        ReaderCase{"CRLF line ends", "[CIM_JobQueue]\r\nName=q\r\nEnabledState=2\r\n",
                   {entry("q", "ES=2")}},
        ReaderCase{"a carriage return ends the line", "[CIM_JobQueue]\nName=q\rElementName=x\n",
                   {entry("q")}},
        ReaderCase{"blanks around key, equals and value", "[CIM_JobQueue]\n  Name \t=   q 1  \t\n",
                   {entry("q 1")}},
        ReaderCase{"quoted value", "[CIM_JobQueue]\nName=q\nElementName = \"  Print queue \"  \n",
                   {entry("q", "EN=  Print queue ")}},
        ReaderCase{"value with an equals sign", "[CIM_JobQueue]\nName=a=b\n", {entry("a=b")}},
        ReaderCase{"empty value is ignored", "[CIM_JobQueue]\nName=q\nName=\nName=   \n",
                   {entry("q")}},
        ReaderCase{"empty quotes are an empty value", "[CIM_JobQueue]\nName=q\nName=\"\"\n",
                   {entry("q")}},
        ReaderCase{"line without equals", "[CIM_JobQueue]\nName q\nName=q\nEnabledState 2\n",
                   {entry("q")}},
        ReaderCase{"assignments before the first header", "Name=early\nEnabledState=9\n[CIM_JobQueue]\n",
                   {entry("")}},
        ReaderCase{"assignments in other sections never reach an entry",
                   "[CIM_JobQueue]\nName=q\n[Other]\nName=x\nEnabledState=9\n", {entry("q")}},
        ReaderCase{"later assignment replaces earlier",
                   "[CIM_JobQueue]\nName=a\nName=b\nOperationalStatus=1,2,3\nOperationalStatus=4\n",
                   {entry("b", "OS={4}")}},
        ReaderCase{"unknown keys are ignored", "[CIM_JobQueue]\nName=q\nColour=red\n=5\n",
                   {entry("q")}},
        ReaderCase{"SystemName comes from the platform", "[CIM_JobQueue]\nName=q\nSystemName=other\n",
                   {entry("q")}},
        ReaderCase{"numbers",
                   "[CIM_JobQueue]\nEnabledState=12abc\nRequestedState=abc\nHealthState=-7\n"
                   "QueueStatus=  +8\nMaxJobsOnQueue=4294967296\n",
                   {entry("", "ES=12|RS=0|HS=-7|MJ=2147483647|QS=8")}},
        ReaderCase{"numbers clamp below", "[CIM_JobQueue]\nEnabledState=-99999999999\n",
                   {entry("", "ES=-2147483648")}},
        ReaderCase{"operational status in braces", "[CIM_JobQueue]\nOperationalStatus={2, 3 ,10}\n",
                   {entry("", "OS={2,3,10}")}},
        ReaderCase{"cut texts", "[CIM_JobQueue]\nName=" + kLong200 + "\nElementName=" + kLong70 + "\n",
                   {entry(kLong200.substr(0, 127), "EN=" + kLong70.substr(0, 63))}},
        // 62 ASCII characters and a two-byte character: the cut at 63 bytes
        // would split it, so the text stops before it.
        ReaderCase{"cut on a character boundary",
                   "[CIM_JobQueue]\nElementName=" + std::string(62, 'x') + "\xC3\xA9z\n",
                   {entry("", "EN=" + std::string(62, 'x'))}},
        ReaderCase{"a long line is one line",
                   "[CIM_JobQueue]\nName=q\n#" + std::string(1100, ' ') + "Name=evil\nElementName=" +
                       std::string(1030, 'e') + "[Other]\nEnabledState=2\n",
                   {entry("q", "EN=" + std::string(63, 'e') + "|ES=2")}},
        ReaderCase{"no final line end", "[CIM_JobQueue]\nName=q", {entry("q")}},
        ReaderCase{"a carriage return inside the key ends the line",
                   "[CIM_JobQueue]\nName=q\nElement\rName=x\nEnabledState=2\r\r\n",
                   {entry("q", "ES=2")}},
        ReaderCase{"a NUL byte ends the line",
                   std::string("[CIM_JobQueue]\nName=a\0b\nEnabled\0State=3\n\0Name=x\nHealthState=5\n", 62),
                   {entry("a", "HS=5")}},
        ReaderCase{"a NUL byte in a header ends the name",
                   std::string("[Other]\n[CIM_JobQueue\0x]\nName=q\n", 33), {entry("q")}},
        ReaderCase{"prefixes and extensions of known keys are unknown",
                   "[CIM_JobQueue]\nName=q\nNam=x\nNames=x\nNameName=x\nN=x\nEnabledStates=9\n"
                   "EnabledStat=9\nOperationalStatu=7\nOperationalStatuses=7\n"
                   "SystemCreationClassNam=x\nCreationClassNames=x\n",
                   {entry("q")}},
        ReaderCase{"keys of equal length",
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
        ReaderCase{"quotes inside blanks, blanks inside quotes",
                   "[CIM_JobQueue]\nName= \t\"q\" \t\nElementName=\"\t x \t\"\nQueueStatusInfo=a \"b\" c\n",
                   {entry("q", "EN=\t x \t|QSI=a \"b\" c")}},
        ReaderCase{"tabs, vertical tabs and form feeds are blanks",
                   "\t[CIM_JobQueue]\n\tName\t=\tq\t\n\vElementName\f=\fe\v\n\f#Name=x\n \t\v\f\n",
                   {entry("q", "EN=e")}},
        ReaderCase{"an equals sign in the key position",
                   "[CIM_JobQueue]\n= Name = x\nName = = q\n", {entry("= q")}},
        ReaderCase{"header edge cases",
                   "[CIM_JobQueue]\nName=a\n[\nName=b\n[]Name=x\n[CIM_JobQueue]]\nName=c\n"
                   "[CIM_JobQueueX]\nName=x\n[CIM_JobQueu]\nName=x\n#[CIM_JobQueue]\nName=x\n"
                   "[CIM_JOBQUEUE]\r\nName=d\n[=x]\nName=x\n[\tCIM_JobQueue]\nName=x\n",
                   {entry("b"), entry("c"), entry("d")}},
        // Published texts are valid UTF-8: a bad byte becomes U+FFFD, and the
        // cut at the capacity keeps whole characters only.
        ReaderCase{"invalid bytes become replacement characters",
                   "[CIM_JobQueue]\nName=caf\xE9\nElementName=" + std::string(70, '\xA9') +
                       "\nQueueStatusInfo=\xC0\xAF|\xE2\x82x|\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x98\x80\n",
                   {entry("caf\xEF\xBF\xBD", "EN=" + [] { std::string r; for (int i = 0; i < 21; ++i) r += "\xEF\xBF\xBD"; return r; }() +
                                                  "|QSI=\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBDx|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                                                  "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xF0\x9F\x98\x80")}},
        ReaderCase{"a four-byte character that does not fit is left out",
                   "[CIM_JobQueue]\nElementName=" + std::string(60, 'x') + "\xF0\x9F\x98\x80" + "\n"
                   "QueueStatusInfo=" + std::string(59, 'x') + "\xF0\x9F\x98\x80" + "\n",
                   {entry("", "EN=" + std::string(60, 'x') + "|QSI=" + std::string(59, 'x') + "\xF0\x9F\x98\x80")}}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) {
        std::string name;
        for (const char *c = info.param.what; *c; ++c) name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(Reader, MissingFileFails)
{
    TempDir dir;
    JobQueueNode *list = reinterpret_cast<JobQueueNode *>(&dir);  // must be reset
    EXPECT_EQ(read_job_queue_file(dir.file("absent.ini").c_str(), &list), 1);
    EXPECT_EQ(list, nullptr);
}

TEST(Reader, UnreadablePathFails)
{
    TempDir dir;
    JobQueueNode *list = nullptr;
    EXPECT_EQ(read_job_queue_file(dir.path().c_str(), &list), 1) << "a directory is not a file";
    EXPECT_EQ(list, nullptr);
}

TEST(Reader, FailingSystemNameLeavesItEmpty)
{
    reset_fake_device();
    fake_device().systemNameFails = true;
    TempDir dir;
    write_file(dir.file("c.ini"), "[CIM_JobQueue]\nName=a\n[CIM_JobQueue]\nName=b\n");
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].find("|SN=|"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("|SN=|"), std::string::npos) << entries[1];
    reset_fake_device();
}

TEST(Reader, ManySectionsKeepTheirOrder)
{
    reset_fake_device();
    TempDir dir;
    std::string text;
    for (int i = 0; i < 500; ++i) text += "[CIM_JobQueue]\nName=q" + std::to_string(i) + "\n";
    write_file(dir.file("c.ini"), text);
    std::vector<std::string> entries = read_entries(dir.file("c.ini"));
    ASSERT_EQ(entries.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(entries[i], entry("q" + std::to_string(i)));
}

// ---- Lookup ------------------------------------------------------------

class Lookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_fake_device();
        write_file(path,
                   "[CIM_JobQueue]\nName=q1\nSystemCreationClassName=S\nCreationClassName=C\n"
                   "EnabledState=2\nOperationalStatus=5,6\n"
                   "[CIM_JobQueue]\nName=q1\nSystemCreationClassName=S\nCreationClassName=C\n"
                   "EnabledState=3\n");
    }
    int find(const char *name, const char *sccn, const char *ccn, const char *sn, JobQueueEntry **found)
    {
        return find_job_queue_in_file(path.c_str(), name, sccn, ccn, sn, found);
    }
    TempDir dir;
    std::string path = dir.file("JobQueue.ini");
};

TEST_F(Lookup, ExactKeysFindTheFirstOfDuplicateSections)
{
    JobQueueEntry *found = nullptr;
    ASSERT_EQ(find("q1", "S", "C", "fake-system", &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(store_test::describe(*found), entry("q1", "SCCN=S|CCN=C|ES=2|OS={5,6}"));
    free_JobQueue_data(found);
}

TEST_F(Lookup, KeysCompareExactly)
{
    struct Keys {
        const char *name, *sccn, *ccn, *sn;
    };
    for (Keys k : {Keys{"Q1", "S", "C", "fake-system"}, Keys{"q1", "s", "C", "fake-system"},
                   Keys{"q1", "S", "c", "fake-system"}, Keys{"q1", "S", "C", "FAKE-SYSTEM"},
                   Keys{"q1 ", "S", "C", "fake-system"}, Keys{"q", "S", "C", "fake-system"}}) {
        JobQueueEntry *found = nullptr;
        EXPECT_EQ(find(k.name, k.sccn, k.ccn, k.sn, &found), 1) << k.name << "/" << k.sccn << "/" << k.ccn << "/" << k.sn;
        EXPECT_EQ(found, nullptr);
    }
}

TEST_F(Lookup, NullKeyFails)
{
    JobQueueEntry *found = nullptr;
    EXPECT_EQ(find(nullptr, "S", "C", "fake-system", &found), 1);
    EXPECT_EQ(find("q1", "S", "C", nullptr, &found), 1);
    EXPECT_EQ(found, nullptr);
}

TEST_F(Lookup, NoJobQueueAtAllIsNoFailureButFindsNothing)
{
    write_file(path, "[Other]\nName=q1\n");
    JobQueueEntry *found = nullptr;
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

TEST_F(Lookup, CopyOwnsItsOperationalStatus)
{
    JobQueueEntry *found = nullptr;
    ASSERT_EQ(find("q1", "S", "C", "fake-system", &found), 0);
    ASSERT_NE(found, nullptr);
    JobQueueEntry *again = copy_JobQueue_data(found);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->OperationalStatus, found->OperationalStatus);
    free_JobQueue_data(found);  // the second copy must stay intact
    EXPECT_EQ(store_test::describe(*again), entry("q1", "SCCN=S|CCN=C|ES=2|OS={5,6}"));
    free_JobQueue_data(again);
}

}  // namespace
