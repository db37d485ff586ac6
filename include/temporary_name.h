// The names of the temporary files written beside a file that is about to be
// replaced: ".<name>.XXXXXX.jobqueue-tmp". The fixed suffix is what makes a
// name ours: a person's ".JobQueue.ini.backup" or ".JobQueue.ini.mycopy"
// never has it, so a sweep that removes only such names removes nothing of
// theirs.
#ifndef JOBQUEUE_TEMPORARY_NAME_H
#define JOBQUEUE_TEMPORARY_NAME_H

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace jobqueue_temporary {

constexpr std::string_view kMark = ".jobqueue-tmp";
constexpr size_t kRandom = 6;  // the letters and digits mkostemps puts for "XXXXXX"

// The mkostemps template for a temporary file beside `name` in `directory`
// ("" for the working directory, otherwise ending in '/').
inline std::string pattern(std::string_view directory, std::string_view name)
{
    std::string path(directory);
    path.append(".").append(name).append(".XXXXXX").append(kMark);
    return path;
}

// Creates the file (mode 0600, as mkostemps does) and completes `path`.
inline int create(std::string *path, int flags)
{
    return mkostemps(path->data(), static_cast<int>(kMark.size()), flags);
}

// Whether a directory entry is a temporary file made for `name`.
inline bool is_temporary_of(std::string_view entry, std::string_view name)
{
    auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const size_t size = 1 + name.size() + 1 + kRandom + kMark.size();
    if (entry.size() != size || entry[0] != '.' || entry.compare(1, name.size(), name) != 0 ||
        entry[name.size() + 1] != '.' || entry.substr(size - kMark.size()) != kMark)
        return false;
    auto random = entry.begin() + static_cast<std::ptrdiff_t>(name.size() + 2);
    return std::all_of(random, random + kRandom, letter_or_digit);
}

}  // namespace jobqueue_temporary

#endif  // JOBQUEUE_TEMPORARY_NAME_H
