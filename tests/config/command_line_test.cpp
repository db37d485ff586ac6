// jobqueue-config's command line: options before, between and after the
// command's arguments, "--", and the spellings it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct CommandLineCase {
    std::vector<std::string> args;  // after the program; "FILE" stands for the test's file
    int exitCode;
    std::string out;
    std::string err;  // expected start of standard error
};

TEST(CommandLine, TakesOptionsAnywhereAndOnlyAsSpelledInFull)
{
    test_support::TempDir dir;
    const std::string file = dir.file("queues.ini");
    test_support::write_file(file,
                             "[CIM_JobQueue]\nName = print\nSystemCreationClassName = S\n"
                             "CreationClassName = C\nEnabledState = 2\n"
                             "[CIM_JobQueue]\nName = -q\nSystemCreationClassName = T\n"
                             "CreationClassName = C\nEnabledState = 3\n");
    const std::string usage = "jobqueue-config: ";
    const CommandLineCase cases[] = {
        {{"--file", "FILE", "get", "print", "EnabledState"}, 0, "2\n", ""},
        {{"get", "print", "--file=FILE", "EnabledState"}, 0, "2\n", ""},
        {{"get", "print", "EnabledState", "--file", "FILE", "--quiet"}, 0, "2\n", ""},
        // After "--", an argument that looks like an option is one no longer.
        {{"get", "--file", "FILE", "--", "-q", "EnabledState"}, 0, "3\n", ""},
        {{"--file", "FILE", "-q", "get", "-q"}, 2, "", usage + "get takes QUEUE [KEY]"},
        // An option's value may begin with '-'.
        {{"get", "--file", "FILE", "--system-creation-class", "-q", "print"},
         1,
         "",
         usage + "FILE: no job queue named \"print\" with SystemCreationClassName \"-q\"\n"},
        {{"check", "--file"}, 2, "", usage + "--file needs a value\n"},
        {{"--file", "--help"}, 2, "", usage + "no command\n"},
        // Neither abbreviations nor short options run together.
        {{"--fi", "FILE", "check"}, 2, "", usage + "unknown option --fi\n"},
        {{"check", "FILE", "--qui"}, 2, "", usage + "unknown option --qui\n"},
        {{"-qh"}, 2, "", usage + "unknown option -qh\n"},
        {{"check", "--quiet=1", "FILE"}, 2, "", usage + "unknown option --quiet=1\n"},
        {{"--bogus", "--help"}, 2, "", usage + "unknown option --bogus\n"},
        {{"--version", "--bogus"}, 0, "jobqueue-config " JOBQUEUE_VERSION "\n", ""},
    };
    for (const CommandLineCase &c : cases) {
        std::vector<std::string> argv{CONFIG_TOOL};
        std::string shown;
        for (const std::string &a : c.args) {
            argv.push_back(a == "FILE" ? file : a == "--file=FILE" ? "--file=" + file : a);
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        test_support::RunResult r = test_support::run(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::string err = c.err;
        if (size_t at = err.find("FILE"); at != std::string::npos) err.replace(at, 4, file);
        EXPECT_EQ(r.err.substr(0, err.size()), err) << r.err;
    }
}

}  // namespace
