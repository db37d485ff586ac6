// The reader on arbitrary bytes as the configuration file: one entry per job
// queue header, every entry well-formed, a read for the keys alone giving
// the same keys, a lookup by an entry's keys equal to the first entry with
// those keys.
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

    // A read for the keys alone finds the same queues with the same keys.
    JobQueueNode *keys = nullptr;
    FUZZ_CHECK(read_job_queue_keys(path.c_str(), &keys) == 0);
    JobQueueNode *k = keys;
    for (JobQueueNode *node = list; node != nullptr; node = node->next, k = k->next) {
        FUZZ_CHECK(k != nullptr);
        const JobQueueEntry *e = node->entry;
        FUZZ_CHECK(JobQueue_has_keys(k->entry, e->Name, e->SystemCreationClassName,
                                     e->CreationClassName, e->SystemName));
        FUZZ_CHECK(k->entry->ElementName[0] == '\0' && k->entry->OperationalStatus == nullptr &&
                   k->entry->EnabledState == 0 && k->entry->MaxJobsOnQueue == 0);
    }
    FUZZ_CHECK(k == nullptr);
    free_JobQueue_list(keys);

    // The lookup by any entry's keys yields the first entry with those keys.
    size_t looked = 0;
    for (JobQueueNode *node = list; node != nullptr && looked < 32; node = node->next, ++looked) {
        const JobQueueEntry *first = node->entry;
        for (JobQueueNode *n = list; n != node; n = n->next) {
            if (JobQueue_has_keys(n->entry, node->entry->Name, node->entry->SystemCreationClassName,
                                  node->entry->CreationClassName, node->entry->SystemName)) {
                first = n->entry;
                break;
            }
        }
        JobQueueEntry *found = nullptr;
        FUZZ_CHECK(find_job_queue_in_file(
                       path.c_str(), node->entry->Name, node->entry->SystemCreationClassName,
                       node->entry->CreationClassName, node->entry->SystemName, &found) == 0);
        FUZZ_CHECK(found != nullptr);
        check_entry(found);
        FUZZ_CHECK(same_entry(found, first));
        free_JobQueue_data(found);
    }
    free_JobQueue_list(list);
    return 0;
}
