// CIM objects built from job queue records.
#ifndef CMPIKELMAR_JOBQUEUE_H
#define CMPIKELMAR_JOBQUEUE_H

#include "JobQueue.h"
#include "cmpidt.h"
#include "cmpift.h"

// The key properties of CIM_JobQueue, in the one order the key check and the
// builders use (JQ_KEY_COUNT of them).
extern const char *const g_JQKeyList[JQ_KEY_COUNT];

// An object path of class CIM_JobQueue with the entry's four keys, in the
// namespace of objectPath; null on failure.
CMPIObjectPath *_makePath_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                   const CMPIObjectPath *objectPath, const JobQueueEntry *entry,
                                   CMPIStatus *status);
// A CIM_JobQueue instance with every property of the entry; null on failure.
CMPIInstance *_makeInst_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                 const CMPIObjectPath *objectPath, const char **properties,
                                 const JobQueueEntry *entry, CMPIStatus *status);

#endif  // CMPIKELMAR_JOBQUEUE_H
