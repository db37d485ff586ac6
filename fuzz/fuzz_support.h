// Shared by the fuzz targets: the one file seam (each input is written to a
// file in a fixed directory of this process), an independent model of which
// lines are section headers, and the checks every record must pass.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "JobQueue.h"

namespace fuzz_support {

[[noreturn]] inline void fail(const char *what)
{
    fprintf(stderr, "fuzz check failed: %s\n", what);
    fflush(stderr);
    abort();
}

#define FUZZ_CHECK(cond)                          \
    do {                                          \
        if (!(cond)) ::fuzz_support::fail(#cond); \
    } while (0)

class WorkDir {
public:
    WorkDir()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/jobqueue-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
        dir_ = pattern;
        config_ = dir_ + "/JobQueue.ini";
    }
    ~WorkDir()
    {
        unlink(config_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &config() const { return config_; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, config_;
};

// One per process, removed at exit.
inline const WorkDir &work_dir()
{
    static WorkDir dir;
    return dir;
}

inline void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) fail("open input file");
    if (size > 0 && fwrite(data, 1, size, f) != size) fail("write input file");
    if (fclose(f) != 0) fail("close input file");
}

inline std::string read_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) fail("open output file");
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, got);
    fclose(f);
    return content;
}

// ---- Model of the header rule, written apart from the store's code ------

enum class Kind { Other, JobQueueHeader, OtherHeader };

inline bool model_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// raw: one line of the file, with or without its line feed.
inline Kind model_kind(std::string_view raw)
{
    std::string_view text = raw.substr(0, raw.find_first_of("\r\n"));
    text = text.substr(0, text.find('\0'));  // the store sees C strings
    size_t i = 0;
    while (i < text.size() && model_blank(text[i])) ++i;
    if (i + 1 >= text.size() || text[i] != '[' || text[i + 1] == ']') return Kind::Other;
    std::string_view name = text.substr(i + 1);
    name = name.substr(0, name.find(']'));
    return same_ignoring_case(name, "CIM_JobQueue") ? Kind::JobQueueHeader : Kind::OtherHeader;
}

// Lines split after each line feed; the last one may have none.
inline std::vector<std::string_view> split_lines(std::string_view content)
{
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        size_t end = content.find('\n');
        size_t length = end == content.npos ? content.size() : end + 1;
        lines.push_back(content.substr(0, length));
        content.remove_prefix(length);
    }
    return lines;
}

// A header without its closing bracket whose name a CR, LF or the end of
// the file ends, not a NUL.
inline bool model_unclosed(std::string_view raw)
{
    std::string_view text = raw.substr(0, raw.find_first_of(std::string_view("\r\n\0", 3)));
    if (text.find(']') != text.npos) return false;
    return text.size() == raw.size() || raw[text.size()] != '\0';
}

// After a section of another name, such a header's line end is read as part
// of its name: it opens no job queue section.
inline size_t model_job_queue_count(std::string_view content)
{
    size_t count = 0;
    bool inOther = false;
    for (std::string_view line : split_lines(content)) {
        Kind kind = model_kind(line);
        if (kind == Kind::Other) continue;
        bool opens = kind == Kind::JobQueueHeader && !(inOther && model_unclosed(line));
        if (opens) ++count;
        inOther = !opens;
    }
    return count;
}

// ---- Record checks ---------------------------------------------------------

template <size_t N>
void check_text(const char (&field)[N])
{
    FUZZ_CHECK(strnlen(field, N) < N);
}

inline void check_entry(const JobQueueEntry *e)
{
    FUZZ_CHECK(e != nullptr);
    check_text(e->SystemCreationClassName);
    check_text(e->CreationClassName);
    check_text(e->SystemName);
    check_text(e->Name);
    check_text(e->ElementName);
    check_text(e->QueueStatusInfo);
    FUZZ_CHECK((e->OperationalStatusCount == 0) == (e->OperationalStatus == nullptr));
    // Touch every value: a shorter array is an out-of-bounds read under ASan.
    volatile uint32_t sink = 0;
    for (uint16_t i = 0; i < e->OperationalStatusCount; ++i)
        sink = sink ^ static_cast<uint32_t>(e->OperationalStatus[i]);
    (void)sink;
}

inline bool same_entry(const JobQueueEntry *a, const JobQueueEntry *b)
{
    return strcmp(a->SystemCreationClassName, b->SystemCreationClassName) == 0 &&
           strcmp(a->CreationClassName, b->CreationClassName) == 0 &&
           strcmp(a->SystemName, b->SystemName) == 0 && strcmp(a->Name, b->Name) == 0 &&
           strcmp(a->ElementName, b->ElementName) == 0 &&
           strcmp(a->QueueStatusInfo, b->QueueStatusInfo) == 0 &&
           a->EnabledState == b->EnabledState && a->RequestedState == b->RequestedState &&
           a->HealthState == b->HealthState && a->MaxJobsOnQueue == b->MaxJobsOnQueue &&
           a->QueueStatus == b->QueueStatus &&
           a->OperationalStatusCount == b->OperationalStatusCount &&
           (a->OperationalStatusCount == 0 ||
            memcmp(a->OperationalStatus, b->OperationalStatus,
                   a->OperationalStatusCount * sizeof(int32_t)) == 0);
}

}  // namespace fuzz_support
