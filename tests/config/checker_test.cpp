// jobqueue-config check: the warnings a file must give, the exit statuses,
// and the published values it prints against the reader's own records.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "config_check.h"
#include "config_test_util.h"
#include "store_test_util.h"
#include "test_support.h"

namespace {

using config_test::check;
using config_test::Warning;

std::string queue_head(const std::string &name)
{
    return "[CIM_JobQueue]\nName = " + name +
           "\nSystemCreationClassName = S\nCreationClassName = C\n";
}

// `count` copies of value, separated.
std::string numbers(int count, const std::string &value, const std::string &separator)
{
    std::string list;
    // The separator goes before each value but the first, so numbers(3, "2", ",") gives 2,2,2 with
    // none at the end.
    for (int i = 0; i < count; ++i) list += (i ? separator : "") + value;
    return list;
}

// One configuration file and the warnings it must draw. The same table also drives the test of the
// checker called directly and the comparison with the reader, so a new case is covered by all
// three.
struct CheckCase {
    // Names the case in failure messages, where the path would not help: it is the same for all
    // cases of a test.
    const char *what;
    // Written byte for byte. A literal holding a NUL needs its length given, as in the case with
    // 18 bytes, or the string would end at the NUL. Sizes in the cases are counted in bytes: 62
    // letters and one two-byte character make 64, and since a cut at 63 would split that
    // character, 62 are kept. With 55 letters and invalid bytes stored as three each, two of them
    // reach 61 and a third would need 64, so 57 input bytes are kept.
    std::string file;
    // "LINE: part of the text", one per warning, in line order.
    std::vector<std::string> warnings;
};

// A queue section starts on line 1 unless the case says otherwise; its four
// head lines are clean, so every warning comes from the lines after them.
const std::vector<CheckCase> kCases = {
    {"clean file",
     "# comment\n\n" + queue_head("a") + "EnabledState = 2\nOperationalStatus = {2, 3}\n",
     {}},
    {"line without '='", queue_head("a") + "EnabledState 2\n", {"5: line without '='"}},
    {"unknown key, with a hint",
     queue_head("a") + "ElementNam = x\nColour = red\n",
     {"5: unknown key \"ElementNam\" is ignored (did you mean ElementName?)",
      "6: unknown key \"Colour\" is ignored"}},
    {"empty value",
     queue_head("a") + "ElementName =   \nHealthState=\"\"\n",
     {"5: empty value for ElementName", "6: empty value for HealthState"}},
    {"text cut at its capacity",
     queue_head("a") + "ElementName = " + std::string(60, 'e') + "WXYZ\n",
     {"5: ElementName is 64 bytes; the provider keeps the first 63, up to \"..." +
      std::string(13, 'e') + "WXY\", and drops \"Z\""}},
    {"Name cut at 127",
     "[CIM_JobQueue]\nSystemCreationClassName = S\nCreationClassName = C\nName = " +
         std::string(200, 'n') + "\n",
     {"4: Name is 200 bytes; the provider keeps the first 127"}},
    {"cut on a character boundary",
     queue_head("a") + "QueueStatusInfo = " + std::string(62, 'q') + "\xC3\xA9\n",
     {"5: QueueStatusInfo is 64 bytes; the provider keeps the first 62"}},
    // Each invalid byte takes the three of a U+FFFD in the field.
    {"cut counting the repairs of invalid bytes",
     queue_head("a") + "ElementName = " + std::string(55, 'e') + "\xE9\xE9\xE9\xE9xyzw\n",
     {"5: ElementName is 63 bytes; the provider keeps the first 57, up to \"..." +
          std::string(14, 'e') + "\xE9\xE9\", and drops \"\xE9\xE9xyzw\"",
      "5: ElementName is not valid UTF-8 (byte 56 of the value)"}},
    {"not a number",
     queue_head("a") + "HealthState = high\n",
     {"5: HealthState \"high\" is not a number: the provider reads 0"}},
    {"text after a number",
     queue_head("a") + "HealthState = 5 (ok)\n",
     {"5: HealthState: \" (ok)\" after the number is ignored; the provider reads 5"}},
    {"beyond 32 bits",
     queue_head("a") + "MaxJobsOnQueue = 99999999999\n",
     {"5: MaxJobsOnQueue \"99999999999\" is out of the 32-bit range: clamped to 2147483647"}},
    {"beyond uint16",
     queue_head("a") + "EnabledState = 70000\n",
     {"5: EnabledState 70000 is published as uint16, i.e. 4464"}},
    {"negative uint32",
     queue_head("a") + "MaxJobsOnQueue = -1\n",
     {"5: MaxJobsOnQueue -1 is published as uint32, i.e. 4294967295"}},
    {"list elements",
     queue_head("a") + "OperationalStatus = 2,,x, 70000\n",
     {"5: OperationalStatus element 2 \"\" is not a number",
      "5: OperationalStatus element 3 \"x\" is not a number",
      "5: OperationalStatus element 4 70000 is published as uint16"}},
    // A queue publishes at most 65535 values; the rest of a longer list is cut.
    {"a list of the most values a queue can publish",
     queue_head("a") + "OperationalStatus = " + numbers(65535, "2", ", ") + "\n",
     {}},
    {"the most values in braces, with blanks",
     queue_head("a") + "OperationalStatus = { " + numbers(65535, "3", " , ") + " } \n",
     {}},
    {"a list one value too long",
     queue_head("a") + "OperationalStatus = " + numbers(65535, "2", ",") + ",6\n",
     {"5: OperationalStatus has more than 65535 values: the provider keeps the first 65535, up "
      "to \"...,2,2,2,2,2,2,2,2\", and drops \",6\""}},
    {"a list cut after an empty element",
     queue_head("a") + "OperationalStatus = {" + numbers(65534, "2", ",") + ",,7,8}\n",
     {"5: OperationalStatus element 65535 \"\" is not a number",
      "5: OperationalStatus has more than 65535 values: the provider keeps the first 65535"}},
    {"key given twice, the later wins",
     queue_head("a") + "EnabledState = 2\nenabledstate = 3\n",
     {"6: EnabledState is given again (also on line 5): this later value is used"}},
    {"a later empty value does not count as given",
     queue_head("a") + "EnabledState = 2\nEnabledState =\n",
     {"6: empty value for EnabledState"}},
    {"queue repeating an earlier one's keys",
     queue_head("a") + queue_head("b") + queue_head("a"),
     {"9: queue \"a\" has the same four keys as the queue on line 1"}},
    {"every repeat names the first",
     queue_head("a") + queue_head("a") + "ElementName = x\n" + queue_head("a"),
     {"5: queue \"a\" has the same four keys as the queue on line 1",
      "10: queue \"a\" has the same four keys as the queue on line 1"}},
    {"same Name, other key: no repeat",
     queue_head("a") + "[CIM_JobQueue]\nName = a\nSystemCreationClassName = S\n"
                       "CreationClassName = D\n",
     {}},
    {"misspelt headers",
     "[CIM_JobQueu]\nName = a\n[cim-jobqueue]\n[Job Queue]\n[Device]\nName = x\n",
     {"1: section [CIM_JobQueu] is not a job queue section",
      "3: section [cim-jobqueue] is not a job queue section",
      "4: section [Job Queue] is not a job queue section"}},
    {"header case and indent are fine",
     "  [cim_jobqueue]\nName = a\nSystemCreationClassName = S\nCreationClassName = C\n",
     {}},
    {"text after the header's ']'",
     "[CIM_JobQueue] # print\nName = a\nSystemCreationClassName = S\nCreationClassName = C\n",
     {"1: text after ']' is ignored: \" # print\""}},
    {"SystemName line", queue_head("a") + "SystemName = mine\n", {"5: SystemName is ignored"}},
    {"queue without keys",
     "[CIM_JobQueue]\nElementName = x\n",
     {"1: queue without Name, SystemCreationClassName, CreationClassName: published with an empty key"}},
    {"carriage return inside a line",
     queue_head("a") + "ElementName = x\ry\n",
     {"5: carriage return at column 16: the provider ignores the rest of the line"}},
    {"CRLF line ends are fine",
     "[CIM_JobQueue]\r\nName = a\r\nSystemCreationClassName = S\r\nCreationClassName = C\r\n",
     {}},
    {"NUL byte",
     queue_head("a") + std::string("ElementName = x\0y\n", 18),
     {"5: NUL byte at column 16: the provider ignores the rest of the line"}},
    {"invalid UTF-8",
     queue_head("a") + "ElementName = caf\xE9\n",
     {"5: ElementName is not valid UTF-8 (byte 4"}},
    {"job queue key before the first header",
     "Name = a\nversion = 3\n" + queue_head("b"),
     {"1: Name before the first section header is ignored"}},
    // A header without its bracket: warned about wherever it stands, with
    // whether the provider takes it.
    {"header without its bracket as the first header",
     "[CIM_JobQueue\nName = a\nSystemCreationClassName = S\nCreationClassName = C\n",
     {"1: header [CIM_JobQueue has no closing ']': the provider takes it as a job queue section "
      "here"}},
    {"header without its bracket after a job queue section",
     queue_head("a") + "[cim_jobqueue\r\nName = b\nSystemCreationClassName = S\n"
                       "CreationClassName = C\n",
     {"5: header [cim_jobqueue has no closing ']': the provider takes it as a job queue section "
      "here"}},
    {"header without its bracket after another section",
     "[Device]\n[CIM_JobQueue\nName = a\n[CIM_JobQueue\nName = b\n" + queue_head("c"),
     {"2: header [CIM_JobQueue has no closing ']': after a section of another name the provider "
      "does not take it",
      "4: header [CIM_JobQueue has no closing ']': after a section of another name"}},
    {"header without its bracket of another name",
     "[Device\nModel = x\n" + queue_head("a"),
     {"1: header [Device has no closing ']': the provider reads it as a section named "
      "\"Device\""}},
    {"other sections are other programs' business",
     "[Device]\nModel\nColour =\nName = x\n" + queue_head("a"),
     {}},
};

// Runs the program on each file of the table and checks its status, its warnings one by one, and
// the quiet form.
TEST(Check, GivesTheWarningsOfEachFile)
{
    test_support::TempDir dir;
    for (const CheckCase &c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("case.ini");
        test_support::write_file(path, c.file);
        config_test::CheckResult result = check(path);
        // A single warning is enough for status 1. The asserts here stop the whole test, so later
        // cases do not run after a wrong status or count.
        ASSERT_EQ(result.exitCode, c.warnings.empty() ? 0 : 1) << result.err;
        // Must hold before the loop below, which indexes both lists with the same i.
        ASSERT_EQ(result.warnings.size(), c.warnings.size()) << result.err;
        // Warnings are matched by position, so those on one line have a fixed order too. The line
        // "OperationalStatus = 2,,x, 70000" must give three, for elements 2, 3 and 4 in turn.
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            const std::string &expected = c.warnings[i];
            // The first ": " ends the line number. Later ones belong to the text, as in "5:
            // HealthState: ...", which splits into 5 and the rest.
            size_t colon = expected.find(": ");
            EXPECT_EQ(std::to_string(result.warnings[i].line), expected.substr(0, colon))
                << result.err;
            // A part of the text is enough, so a case can leave out the end of a long message.
            EXPECT_NE(result.warnings[i].text.find(expected.substr(colon + 2)), std::string::npos)
                << "expected \"" << expected.substr(colon + 2) << "\" in \""
                << result.warnings[i].text << "\"";
        }
        // Matches both "warning" and "warnings", and is required for files without any as well.
        EXPECT_NE(result.out.find(" warning"), std::string::npos) << "no summary line";
        // The same file, quietly: nothing printed, the same status.
        test_support::RunResult quiet = test_support::run({CONFIG_TOOL, "check", "--quiet", path});
        EXPECT_EQ(quiet.exitCode, result.exitCode);
        // Joined, so one comparison shows that both streams stayed empty.
        EXPECT_EQ(quiet.out + quiet.err, "");
    }
}

// A stream that keeps what is written to it.
class CapturedStream {
public:
    // The stream keeps the addresses of text_ and size_ and updates them when it is flushed or
    // closed. This ties it to the place of this object, so the class must not be copied.
    CapturedStream() : file_(open_memstream(&text_, &size_)) {}
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;
    ~CapturedStream()
    {
        // Closing may still write to the buffer and to the two members, so the buffer is freed
        // afterwards. It belongs to the caller of open_memstream, and fclose does not free it. If
        // the stream never opened, text_ is still null and free does nothing.
        if (file_ != nullptr) fclose(file_);
        free(text_);
    }
    FILE *file() const { return file_; }
    // Needs an open stream, which the test asserts before it uses one.
    std::string text()
    {
        // Without the flush, text_ and size_ could lag behind what was written.
        fflush(file_);
        // Built with the length, so a NUL in the output does not cut the text.
        return std::string(text_, size_);
    }

private:
    // Must stay declared before file_. Members are initialised in this order, and the two defaults
    // would otherwise overwrite what open_memstream stored.
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// The checker without the program: on the streams it is given, it answers
// as the tool does on its standard output and error.
TEST(Check, TheCheckerCalledDirectlyAnswersAsTheTool)
{
    test_support::TempDir dir;
    for (const CheckCase &c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("case.ini");
        test_support::write_file(path, c.file);
        // One run serves both rounds below: quiet must keep the exit status and drop all the
        // output.
        test_support::RunResult tool = test_support::run({CONFIG_TOOL, "check", path});
        for (bool quiet : {false, true}) {
            // New streams for each round, so the quiet one does not see the text of the one
            // before.
            CapturedStream out, err;
            ASSERT_NE(out.file(), nullptr);
            ASSERT_NE(err.file(), nullptr);
            EXPECT_EQ(jobqueue_config::check_file(path, quiet, out.file(), err.file()),
                      tool.exitCode);
            EXPECT_EQ(out.text(), quiet ? "" : tool.out);
            EXPECT_EQ(err.text(), quiet ? "" : tool.err);
        }
    }
}

// Status 2 sets a file that could not be read apart from one that was read and drew warnings,
// which gives 1.
TEST(Check, UnreadableOrIrregularFilesExitWithTwo)
{
    test_support::TempDir dir;
    std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // must not block the checker
    std::string unreadable = dir.file("secret.ini");
    // The content is a clean queue, so the missing permission is the one reason for this file to
    // fail.
    test_support::write_file(unreadable, queue_head("a"));
    chmod(unreadable.c_str(), 0);
    // A missing file, a directory and a pipe. The pipe has no writer, so a plain blocking open for
    // reading would wait forever.
    std::vector<std::string> paths = {dir.file("missing.ini"), dir.path(), fifo};
    if (geteuid() != 0) paths.push_back(unreadable);  // root reads it anyway
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        test_support::RunResult result = test_support::run({CONFIG_TOOL, "check", path});
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("cannot read"), std::string::npos) << result.err;
        // Here the status alone is checked, not whether the quiet run prints anything.
        EXPECT_EQ(test_support::run({CONFIG_TOOL, "check", "--quiet", path}).exitCode, 2);
    }
}

TEST(Check, DefaultsToTheBuiltInConfiguration)
{
    // The directory has to exist before the file can be written into it.
    test_support::make_directories(config_test::config_dir());
    test_support::write_file(CONFIG_PATH, queue_head("built-in") + "Bogus = 1\n");
    // An empty path stands for no file named by the caller.
    config_test::CheckResult result = check("");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Stops before the first queue is indexed if there is none.
    ASSERT_EQ(result.queues.size(), 1u);
    EXPECT_EQ(result.queues[0].at("Name"), "built-in");
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].line, 5u);
}

// The published form of a record, as check prints it.
std::map<std::string, std::string> published(const JobQueueEntry &e)
{
    // Keeps the low 16 bits, as the published uint16 does: 70000 becomes 70000 - 65536 = 4464, and
    // -1 becomes 65535.
    auto u16 = [](int32_t v) { return std::to_string(static_cast<uint16_t>(v)); };
    std::string list;
    // Joined with bare commas and no braces, so {2, 3} gives 2,3. A count of 0 gives an empty
    // text.
    for (int i = 0; i < e.OperationalStatusCount; ++i)
        list += (i ? "," : "") + u16(e.OperationalStatus[i]);
    // The keys must be spelled as the parsed output of check spells them. Whole maps are compared,
    // so a field added on one side alone makes every comparison of a queue fail.
    return {{"Name", e.Name},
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
            {"OperationalStatus", list}};
}

// Reads one file twice, through the program and through read_job_queue_file, and compares the
// queues. A failed assert leaves this function alone, so the callers go on to their next file.
void expect_check_agrees_with_reader(const std::string &path)
{
    SCOPED_TRACE(path);
    config_test::CheckResult result = check(path);
    // The files may well draw warnings, so 0 and 1 both pass. Anything above means that there is
    // no output to compare.
    ASSERT_LE(result.exitCode, 1) << result.err;
    JobQueueNode *list = nullptr;
    // The reader is called in this process and hands over a list, which has to be freed below.
    ASSERT_EQ(read_job_queue_file(path.c_str(), &list), 0);
    std::vector<std::map<std::string, std::string>> records;
    // Follows the list in the reader's order. published() copies the texts into strings, so the
    // records outlive the nodes.
    for (JobQueueNode *n = list; n; n = n->next) records.push_back(published(*n->entry));
    free_JobQueue_list(list);
    // Compares number, order and content, so a queue that is left out, doubled or moved is found
    // too.
    EXPECT_EQ(result.queues, records) << result.out;
    // The checker explains every published value from the lines it warns about.
    for (const Warning &w : result.warnings)
        EXPECT_EQ(w.text.find("as this checker reads the file"), std::string::npos)
            << "line " << w.line << ": " << w.text;
}

// Both the printed queues and the checker's own reading of the lines, on
// which its warnings rest, must agree with the provider's reader.
TEST(Check, PrintsWhatTheReaderReads)
{
    // The example file and the entries directly inside the two directories; subdirectories are not
    // entered. The order of a directory's entries is unspecified, but the files do not depend on
    // each other.
    std::vector<std::string> files = {EXAMPLE_CONFIG};
    for (const char *dir : {READER_CORPUS, READER_REGRESSIONS})
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            files.push_back(entry.path());
    for (const std::string &file : files) expect_check_agrees_with_reader(file);

    // And the table's files, whose lines the reader alters most.
    test_support::TempDir dir;
    // The file is overwritten in each round and checked before the next one.
    for (const CheckCase &c : kCases) {
        // The path traced by the helper is the same in each round, so this label tells which case
        // failed.
        SCOPED_TRACE(c.what);
        std::string path = dir.file("case.ini");
        test_support::write_file(path, c.file);
        expect_check_agrees_with_reader(path);
    }
}

}  // namespace
