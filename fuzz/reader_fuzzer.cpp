// The reader on arbitrary bytes as the configuration file: one entry per job
// queue header, every entry well-formed, the lookup's copy equal to the
// entry it copies.
#include "fuzz_support.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = work_dir().config();
    write_file(path, data, size);

    JobQueueNode *list = nullptr;
    FUZZ_CHECK(read_job_queue_file(path.c_str(), &list) == 0);

    size_t count = 0;
    for (JobQueueNode *node = list; node != nullptr; node = node->next) {
        check_entry(node->entry);
        ++count;
    }
    std::string_view content(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(count == model_job_queue_count(content));

    if (list != nullptr) {
        // The lookup yields the first entry with those keys, so the first
        // entry always finds itself.
        const JobQueueEntry *first = list->entry;
        JobQueueEntry *found = nullptr;
        FUZZ_CHECK(find_job_queue_in_file(path.c_str(), first->Name, first->SystemCreationClassName,
                                          first->CreationClassName, first->SystemName,
                                          &found) == 0);
        FUZZ_CHECK(found != nullptr);
        check_entry(found);
        FUZZ_CHECK(same_entry(found, first));
        free_JobQueue_data(found);
    }
    free_JobQueue_list(list);
    return 0;
}
