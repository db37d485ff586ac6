// The manual pages describe exactly the commands and options of --help:
// jobqueue-config's and cmpi-run's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// The page's source with roff's escaped minus signs and font changes undone.
std::string manual_text(const char *path = MANUAL_PAGE)
{
    std::string page = test_support::read_file(path), text;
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

// The tag lines (those right after ".TP" or ".TQ") of one section of a page.
std::string tags_of(const std::string &page, const std::string &section)
{
    size_t begin = page.find("\n.SH " + section + "\n"), end = page.find("\n.SH ", begin + 1);
    if (begin == std::string::npos) return "";
    std::istringstream lines(page.substr(begin, end - begin));
    std::string line, tags;
    bool tag = false;
    while (std::getline(lines, line)) {
        if (tag) tags += line + "\n";
        tag = line == ".TP" || line == ".TQ";
    }
    return tags;
}

// The first word of each line of the help's "verbs:" list.
std::set<std::string> verbs_in(const std::string &help)
{
    std::set<std::string> verbs;
    std::istringstream lines(help.substr(help.find("\nverbs:\n")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || !is_letter(line[2])) continue;
        verbs.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return verbs;
}

TEST(ManPage, TheRunnersPageDescribesEveryVerbAndOptionOfItsHelpAndNoOther)
{
    test_support::RunResult help = test_support::run({RUNNER, "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    std::string page = manual_text(RUNNER_MANUAL_PAGE);
    EXPECT_EQ(options_in(page), options_in(help.out));
    EXPECT_EQ(options_in(tags_of(page, "OPTIONS")), options_in(help.out));
    const std::set<std::string> verbs = verbs_in(help.out);
    EXPECT_EQ(verbs, (std::set<std::string>{"ein", "ei", "gi", "cm"}));
    // Each verb has an entry of its own: ".BI VERB ...".
    std::set<std::string> described;
    std::istringstream lines(tags_of(page, "VERBS"));
    for (std::string line; std::getline(lines, line);) {
        size_t word = line.find(' ') + 1;
        described.insert(line.substr(word, line.find(' ', word) - word));
    }
    EXPECT_EQ(described, verbs);
}

// groff finds nothing to warn about (where it is installed).
TEST(ManPage, FormatsWithoutWarnings)
{
    const char *groff = nullptr;
    for (const char *path : {"/usr/bin/groff", "/bin/groff"})
        if (access(path, X_OK) == 0) groff = path;
    if (groff == nullptr) GTEST_SKIP() << "no groff";
    for (const char *page : {MANUAL_PAGE, RUNNER_MANUAL_PAGE}) {
        test_support::RunResult result =
            test_support::run({groff, "-man", "-Tutf8", "-ww", "-z", page});
        EXPECT_EQ(result.exitCode, 0) << page;
        EXPECT_EQ(result.err, "") << page;
    }
}

}  // namespace
