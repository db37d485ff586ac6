// The records and their list: creating, copying and releasing them.

#include <string.h>

#include "JobQueue.h"
#include "host_support.h"
#include "store_internal.h"
#include "store_memory.h"

using namespace jobqueue_store;

namespace jobqueue_store {

// Builds, copies and releases a singly linked list of job queue records. Each node owns one entry,
// and each entry owns one further heap block, its OperationalStatus array. Nodes and entries start
// zeroed, so a partly filled entry can go to the release functions at any stage. All blocks are
// taken and returned through the store_ allocation functions, which keeps a test build's block
// count balanced.
int append_record(JobQueueNode **slot, const char *systemName, JobQueueNode **added)
{
    *added = nullptr;
    auto *node = static_cast<JobQueueNode *>(store_calloc(1, sizeof(JobQueueNode)));
    if (node == nullptr) return 1;
    node->entry = static_cast<JobQueueEntry *>(store_calloc(1, sizeof(JobQueueEntry)));
    // Nothing is linked yet, so a failure here leaves the caller's list as it was.
    if (node->entry == nullptr) {
        store_free(node);
        return 1;
    }
    node->next = nullptr;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = node;
    // Copies the field's full width whatever the string's length, so systemName must point to a
    // buffer at least that large, not to a short literal.
    memcpy(node->entry->SystemName, systemName, sizeof node->entry->SystemName);
    *added = node;
    return 0;
}

}  // namespace jobqueue_store

// Asked for with the field's whole capacity: a host name of 64 characters
// (the longest Linux allows) is published whole.
void JobQueue_system_name(char *name)
{
    char raw[sizeof JobQueueEntry::SystemName] = "";
    // A failed call may leave anything in raw; emptying it publishes an empty name instead.
    if (CPL_GetSPSystemName(raw, sizeof raw) != 0) raw[0] = '\0';
    // Ends the text inside the buffer even if the call filled it to the last byte, since the
    // conversion below looks for a NUL.
    raw[sizeof raw - 1] = '\0';
    JobQueue_store_text(name, sizeof JobQueueEntry::SystemName, raw);
}

// Takes null as well. The null result lets a caller release an entry and clear its pointer, or
// leave with null, in one statement.
JobQueueEntry *free_JobQueue_data(JobQueueEntry *entry)
{
    if (entry != nullptr) {
        store_free(entry->OperationalStatus);
        store_free(entry);
    }
    return nullptr;
}

JobQueueNode *free_JobQueue_list(JobQueueNode *list)
{
    while (list != nullptr) {
        // Read before the node is freed, as the link lies inside it.
        JobQueueNode *next = list->next;
        free_JobQueue_data(list->entry);
        store_free(list);
        list = next;
    }
    return nullptr;
}

// Makes a deep copy that shares no memory with entry, which must not be null. The caller releases
// it with free_JobQueue_data; null means memory ran out.
JobQueueEntry *copy_JobQueue_data(const JobQueueEntry *entry)
{
    auto *copy = static_cast<JobQueueEntry *>(store_calloc(1, sizeof(JobQueueEntry)));
    if (copy == nullptr) return nullptr;
    JobQueue_store_text(copy->SystemCreationClassName, sizeof copy->SystemCreationClassName,
                        entry->SystemCreationClassName);
    JobQueue_store_text(copy->CreationClassName, sizeof copy->CreationClassName,
                        entry->CreationClassName);
    JobQueue_store_text(copy->SystemName, sizeof copy->SystemName, entry->SystemName);
    JobQueue_store_text(copy->Name, sizeof copy->Name, entry->Name);
    JobQueue_store_text(copy->ElementName, sizeof copy->ElementName, entry->ElementName);
    JobQueue_store_text(copy->QueueStatusInfo, sizeof copy->QueueStatusInfo,
                        entry->QueueStatusInfo);
    copy->EnabledState = entry->EnabledState;
    copy->RequestedState = entry->RequestedState;
    copy->HealthState = entry->HealthState;
    copy->MaxJobsOnQueue = entry->MaxJobsOnQueue;
    copy->QueueStatus = entry->QueueStatus;
    // Without elements the copy keeps the null array and zero count it was allocated with.
    if (entry->OperationalStatusCount > 0 && entry->OperationalStatus != nullptr) {
        copy->OperationalStatus =
            static_cast<int32_t *>(store_malloc(entry->OperationalStatusCount * sizeof(int32_t)));
        // The array pointer is null here, so only the entry itself is freed.
        if (copy->OperationalStatus == nullptr) return free_JobQueue_data(copy);
        memcpy(copy->OperationalStatus, entry->OperationalStatus,
               entry->OperationalStatusCount * sizeof(int32_t));
        // Set only once the array is filled, so the count never promises elements that are not
        // there.
        copy->OperationalStatusCount = entry->OperationalStatusCount;
    }
    return copy;
}

// All four keys must match byte for byte, case included, and none may be null. The entry holds
// texts already converted and cut to their fields, so a raw key that needed either does not match.
bool JobQueue_has_keys(const JobQueueEntry *entry, const char *name,
                       const char *systemCreationClassName, const char *creationClassName,
                       const char *systemName)
{
    return strcmp(entry->Name, name) == 0 &&
           strcmp(entry->SystemCreationClassName, systemCreationClassName) == 0 &&
           strcmp(entry->CreationClassName, creationClassName) == 0 &&
           strcmp(entry->SystemName, systemName) == 0;
}
