// The fields of a job queue section: which key names which field of the
// record (the table itself is kJobQueueKeys), and how a name is compared.

#include <string_view>

#include "JobQueue.h"
#include "word_scan.h"

using namespace jobqueue_store;

namespace {

// ASCII only, so a key matches the same way under every locale a broker runs in.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool JobQueue_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

int JobQueue_find_key(std::string_view key)
{
    if (key.empty()) return -1;
    // One candidate by length and first letter, then one compare.
    const char first = ascii_lower(key[0]);
    int candidate = -1;
    switch (key.size()) {
    case 4: candidate = JQ_FIELD_NAME; break;
    case 11:
        candidate = first == 'e'   ? JQ_FIELD_ELEMENT_NAME
                    : first == 'q' ? JQ_FIELD_QUEUE_STATUS
                                   : JQ_FIELD_HEALTH_STATE;
        break;
    case 12: candidate = JQ_FIELD_ENABLED_STATE; break;
    case 14:
        candidate = first == 'r' ? JQ_FIELD_REQUESTED_STATE : JQ_FIELD_MAX_JOBS_ON_QUEUE;
        break;
    case 15: candidate = JQ_FIELD_QUEUE_STATUS_INFO; break;
    case 17:
        candidate = first == 'c' ? JQ_FIELD_CREATION_CLASS_NAME : JQ_FIELD_OPERATIONAL_STATUS;
        break;
    case 23: candidate = JQ_FIELD_SYSTEM_CREATION_CLASS_NAME; break;
    default: return -1;
    }
    // The names are letters only: OR-ing in 0x20 folds case, and no other
    // byte folds onto a lower-case letter.
    const std::string_view name = kJobQueueKeys[candidate].name;
    if (name.size() != key.size()) return -1;
    constexpr uint64_t kFold = kOnes * 0x20;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        if ((load_word(key.data() + i) | kFold) != (load_word(name.data() + i) | kFold)) return -1;
    for (; i < key.size(); ++i)
        if ((key[i] | 0x20) != (name[i] | 0x20)) return -1;
    return candidate;
}

bool JobQueue_is_key_field(int field)
{
    return field == JQ_FIELD_NAME || field == JQ_FIELD_SYSTEM_CREATION_CLASS_NAME ||
           field == JQ_FIELD_CREATION_CLASS_NAME;
}

char *JobQueue_text_field(JobQueueEntry *entry, int field)
{
    switch (field) {
    case JQ_FIELD_SYSTEM_CREATION_CLASS_NAME: return entry->SystemCreationClassName;
    case JQ_FIELD_CREATION_CLASS_NAME: return entry->CreationClassName;
    case JQ_FIELD_ELEMENT_NAME: return entry->ElementName;
    case JQ_FIELD_QUEUE_STATUS_INFO: return entry->QueueStatusInfo;
    case JQ_FIELD_NAME: return entry->Name;
    default: return nullptr;
    }
}

const char *JobQueue_text_field(const JobQueueEntry *entry, int field)
{
    return JobQueue_text_field(const_cast<JobQueueEntry *>(entry), field);
}

int32_t *JobQueue_number_field(JobQueueEntry *entry, int field)
{
    switch (field) {
    case JQ_FIELD_REQUESTED_STATE: return &entry->RequestedState;
    case JQ_FIELD_ENABLED_STATE: return &entry->EnabledState;
    case JQ_FIELD_QUEUE_STATUS: return &entry->QueueStatus;
    case JQ_FIELD_MAX_JOBS_ON_QUEUE: return &entry->MaxJobsOnQueue;
    case JQ_FIELD_HEALTH_STATE: return &entry->HealthState;
    default: return nullptr;
    }
}

const int32_t *JobQueue_number_field(const JobQueueEntry *entry, int field)
{
    return JobQueue_number_field(const_cast<JobQueueEntry *>(entry), field);
}
