// The rewriter on an arbitrary old file: rewriting from the list just read
// yields the same entries, keeps every line outside job queue sections in
// order (preamble first, then the job queue sections, then the other
// sections), and a second rewrite changes nothing.
#include "cmpiKelmar_JobQueue.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

std::vector<JobQueueEntry *> entries(JobQueueNode *list)
{
    std::vector<JobQueueEntry *> found;
    for (JobQueueNode *node = list; node != nullptr; node = node->next) found.push_back(node->entry);
    return found;
}

void check_same_entries(JobQueueNode *a, JobQueueNode *b)
{
    std::vector<JobQueueEntry *> x = entries(a), y = entries(b);
    FUZZ_CHECK(x.size() == y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        check_entry(y[i]);
        FUZZ_CHECK(same_entry(x[i], y[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = work_dir().config();
    write_file(path, data, size);
    std::string_view old(reinterpret_cast<const char *>(data), size);

    // What the rule keeps, computed from the old bytes alone.
    std::string preamble, sections;
    bool seenHeader = false, inJobQueue = false;
    for (std::string_view line : split_lines(old)) {
        Kind kind = model_kind(line);
        if (kind != Kind::Other) {
            seenHeader = true;
            inJobQueue = kind == Kind::JobQueueHeader;
        }
        if (!seenHeader)
            preamble.append(line);
        else if (!inJobQueue)
            sections.append(line);
    }
    // A preamble without a final line feed gets one before the first header.
    if (!preamble.empty() && preamble.back() != '\n') preamble += '\n';

    JobQueueNode *before = nullptr;
    FUZZ_CHECK(read_job_queue_file(path.c_str(), &before) == 0);
    FUZZ_CHECK(write_job_queue_file(path.c_str(), before) == 0);
    JobQueueNode *after = nullptr;
    FUZZ_CHECK(read_job_queue_file(path.c_str(), &after) == 0);
    check_same_entries(before, after);

    std::string written = read_file(path);
    FUZZ_CHECK(written.size() >= preamble.size() + sections.size());
    FUZZ_CHECK(written.compare(0, preamble.size(), preamble) == 0);
    FUZZ_CHECK(written.compare(written.size() - sections.size(), sections.size(), sections) == 0);
    // Between them only job queue sections, one per entry.
    std::string_view middle = std::string_view(written).substr(
        preamble.size(), written.size() - preamble.size() - sections.size());
    std::vector<std::string_view> lines = split_lines(middle);
    FUZZ_CHECK(lines.empty() || model_kind(lines.front()) == Kind::JobQueueHeader);
    for (std::string_view line : lines) FUZZ_CHECK(model_kind(line) != Kind::OtherHeader);
    FUZZ_CHECK(model_job_queue_count(middle) == entries(before).size());

    // The rewrite is a fixed point.
    FUZZ_CHECK(write_job_queue_file(path.c_str(), after) == 0);
    FUZZ_CHECK(read_file(path) == written);

    free_JobQueue_list(before);
    free_JobQueue_list(after);
    return 0;
}
