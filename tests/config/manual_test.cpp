// The manual page describes exactly the commands and options of --help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// The page's source with roff's escaped minus signs and font changes undone.
std::string manual_text()
{
    std::string page = test_support::read_file(MANUAL_PAGE), text;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) {
            text += '-';
            ++i;
        } else if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
            i += 2;
        } else {
            text += page[i];
        }
    }
    return text;
}

bool is_letter(char c)
{
    return c >= 'a' && c <= 'z';
}

// Words that start with "-" or "--" and a letter, after a blank or "[(|,".
std::set<std::string> options_in(const std::string &text)
{
    std::set<std::string> options;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' ||
            (i > 0 && std::string(" \t\n[(|,\"").find(text[i - 1]) == std::string::npos))
            continue;
        size_t start = i, letters = text.compare(i, 2, "--") == 0 ? i + 2 : i + 1;
        if (letters >= text.size() || !is_letter(text[letters])) continue;
        i = letters;
        while (i < text.size() && (is_letter(text[i]) || text[i] == '-')) ++i;
        options.insert(text.substr(start, i - start));
    }
    return options;
}

// The VERB of each line "jobqueue-config VERB ..." (after "usage:", blanks or ".B ").
std::set<std::string> commands_in(const std::string &text)
{
    std::set<std::string> commands;
    std::istringstream lines(text);
    std::string line;
    const std::string program = "jobqueue-config ";
    while (std::getline(lines, line)) {
        size_t at = line.find(program);
        if (at == std::string::npos) continue;
        std::string before = line.substr(0, at);
        if (before != "usage: " && before != ".B " && before.find_first_not_of(' ') != before.npos)
            continue;
        size_t begin = at + program.size(), end = begin;
        while (end < line.size() && is_letter(line[end])) ++end;
        if (end > begin) commands.insert(line.substr(begin, end - begin));
    }
    return commands;
}

TEST(ManPage, DescribesEveryCommandAndOptionOfHelpAndNoOther)
{
    test_support::RunResult help = test_support::run({CONFIG_TOOL, "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::string page = manual_text();
    EXPECT_EQ(options_in(page), options_in(help.out));
    EXPECT_EQ(commands_in(page), commands_in(help.out));
    EXPECT_EQ(commands_in(help.out), (std::set<std::string>{"check", "get", "set"}));

    // Each command has an entry of its own, and so has each option.
    for (const std::string &command : commands_in(help.out))
        EXPECT_NE(page.find("\n.TP\n.B " + command + "\n"), std::string::npos) << command;
    size_t begin = page.find("\n.SH OPTIONS\n"), end = page.find("\n.SH ", begin + 1);
    ASSERT_NE(begin, std::string::npos);
    std::istringstream lines(page.substr(begin, end - begin));
    std::string line, entries;
    while (std::getline(lines, line))
        if (line.rfind(".B", 0) == 0) entries += line + "\n";
    EXPECT_EQ(options_in(entries), options_in(help.out)) << entries;
}

// groff finds nothing to warn about (where it is installed).
TEST(ManPage, FormatsWithoutWarnings)
{
    const char *groff = nullptr;
    for (const char *path : {"/usr/bin/groff", "/bin/groff"})
        if (access(path, X_OK) == 0) groff = path;
    if (groff == nullptr) GTEST_SKIP() << "no groff";
    test_support::RunResult result =
        test_support::run({groff, "-man", "-Tutf8", "-ww", "-z", MANUAL_PAGE});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
}

}  // namespace
