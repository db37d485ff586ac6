// Running the configuration tool and reading its answers back.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace config_test {

inline std::string config_dir()
{
    std::string path = CONFIG_PATH;
    return path.substr(0, path.rfind('/'));
}

struct Warning {
    size_t line;
    std::string text;
};

struct CheckResult {
    int exitCode = -1;
    std::string out, err;
    // Per queue, in file order: property name -> value as printed, texts
    // unquoted.
    std::vector<std::map<std::string, std::string>> queues;
    std::vector<Warning> warnings;
};

// Undoes the tool's quoting: "text" with \" \\ and \xNN escapes.
inline std::string unquote(const std::string &shown)
{
    if (shown.empty() || shown[0] != '"') return shown;
    std::string text;
    for (size_t i = 1; i < shown.size(); ++i) {
        char c = shown[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < shown.size()) {
            char next = shown[++i];
            if (next == 'x' && i + 2 < shown.size()) {
                text += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                text += next;
            }
            continue;
        }
        text += c;
    }
    return text;
}

// `jobqueue-config check [path]`; an empty path checks the built-in file.
inline CheckResult check(const std::string &path)
{
    std::vector<std::string> argv = {CONFIG_TOOL, "check"};
    if (!path.empty()) argv.push_back(path);
    test_support::RunResult run = test_support::run(argv);
    CheckResult result;
    result.exitCode = run.exitCode;
    result.out = run.out;
    result.err = run.err;
    const std::string prefix = (path.empty() ? std::string(CONFIG_PATH) : path) + ":";

    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(start, end - start);
        start = end + 1;
        if (line.rfind(prefix, 0) == 0 && line.find(": queue ") != std::string::npos) {
            result.queues.emplace_back();
        } else if (line.rfind("    ", 0) == 0 && !result.queues.empty()) {
            // A key alone: an empty list.
            size_t keyEnd = std::min(line.find(' ', 4), line.size());
            size_t value = std::min(line.find_first_not_of(' ', keyEnd), line.size());
            std::string shown = line.substr(value);
            if (shown[0] != '"') shown = shown.substr(0, shown.find("  ("));
            result.queues.back()[line.substr(4, keyEnd - 4)] = unquote(shown);
        }
    }
    start = 0;
    while (start < run.err.size()) {
        size_t end = run.err.find('\n', start);
        if (end == std::string::npos) end = run.err.size();
        std::string line = run.err.substr(start, end - start);
        start = end + 1;
        if (line.rfind(prefix, 0) != 0) continue;
        size_t marker = line.find(": warning: ", prefix.size());
        if (marker == std::string::npos) continue;
        result.warnings.push_back({std::stoul(line.substr(prefix.size(), marker - prefix.size())),
                                   line.substr(marker + 11)});
    }
    return result;
}

}  // namespace config_test
