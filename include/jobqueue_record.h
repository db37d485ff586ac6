// The job queue record and the node of the record list.
#ifndef JOBQUEUE_RECORD_H
#define JOBQUEUE_RECORD_H

#include <stdint.h>

// A job queue's four keys: Name, SystemCreationClassName, CreationClassName,
// SystemName, in this order wherever keys are passed as an array.
constexpr int JQ_KEY_COUNT = 4;

// One job queue; allocated zero-filled, so texts start empty and numbers at 0.
// Texts are always terminated and cut to their capacity.
struct JobQueueEntry {
    char SystemCreationClassName[64];
    char CreationClassName[64];
    char SystemName[128];
    char Name[128];
    char ElementName[64];
    char QueueStatusInfo[64];
    int32_t EnabledState;
    int32_t RequestedState;
    int32_t HealthState;
    int32_t MaxJobsOnQueue;
    int32_t QueueStatus;
    int32_t *OperationalStatus;  // owned; null when OperationalStatusCount is 0
    uint16_t OperationalStatusCount;
};

struct JobQueueNode {
    JobQueueEntry *entry;  // owned
    JobQueueNode *next;
};

#endif  // JOBQUEUE_RECORD_H
