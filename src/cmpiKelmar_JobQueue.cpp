// CIM objects built from job queue records: object paths and instances of
// CIM_JobQueue.

#include "cmpiKelmar_JobQueue.h"

#include <stdint.h>

#include "cmpimacs.h"
#include "jobqueue_trace.h"

static const char *const _ClassName = "CIM_JobQueue";

const char *const g_JQKeyList[JQ_KEY_COUNT] = {"Name", "SystemCreationClassName",
                                               "CreationClassName", "SystemName"};

// ---- Builders -----------------------------------------------------------

namespace {

// A new path of class CIM_JobQueue in the namespace of the request's path.
CMPIObjectPath *new_class_path(const CMPIBroker *broker, const CMPIObjectPath *objectPath,
                               CMPIStatus *status)
{
    CMPIString *nameSpace = objectPath ? CMGetNameSpace(objectPath, status) : nullptr;
    const char *nameSpaceText = nameSpace ? CMGetCharsPtr(nameSpace, nullptr) : nullptr;
    CMPIObjectPath *path =
        nameSpaceText ? CMNewObjectPath(broker, nameSpaceText, _ClassName, status) : nullptr;
    if (CMIsNullObject(path)) {
        CMSetStatusWithChars(broker, status, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
        return nullptr;
    }
    return path;
}

bool set_text(CMPIInstance *instance, const char *name, const char *text)
{
    return CMSetProperty(instance, name, text, CMPI_chars).rc == CMPI_RC_OK;
}

bool set_uint16(CMPIInstance *instance, const char *name, int32_t number)
{
    CMPIValue value;
    value.uint16 = static_cast<CMPIUint16>(number);
    return CMSetProperty(instance, name, &value, CMPI_uint16).rc == CMPI_RC_OK;
}

bool set_uint32(CMPIInstance *instance, const char *name, int32_t number)
{
    CMPIValue value;
    value.uint32 = static_cast<CMPIUint32>(number);
    return CMSetProperty(instance, name, &value, CMPI_uint32).rc == CMPI_RC_OK;
}

bool set_operational_status(const CMPIBroker *broker, CMPIInstance *instance,
                            const JobQueueEntry *entry, CMPIStatus *status)
{
    CMPIArray *array = CMNewArray(broker, entry->OperationalStatusCount, CMPI_uint16, status);
    if (CMIsNullObject(array)) return false;
    for (CMPICount i = 0; i < entry->OperationalStatusCount; ++i) {
        CMPIValue element;
        element.uint16 = static_cast<CMPIUint16>(entry->OperationalStatus[i]);
        CMSetArrayElementAt(array, i, &element, CMPI_uint16);
    }
    CMPIValue value;
    value.array = array;
    return CMSetProperty(instance, "OperationalStatus", &value, CMPI_uint16A).rc == CMPI_RC_OK;
}

}  // namespace

CMPIObjectPath *_makePath_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                   const CMPIObjectPath *objectPath, const JobQueueEntry *entry,
                                   CMPIStatus *status)
{
    (void)context;
    JQ_TRACE_ENTER("_makePath_JobQueue");
    CMPIObjectPath *path = new_class_path(broker, objectPath, status);
    if (path == nullptr) {
        JQ_TRACE_LEAVE("_makePath_JobQueue");
        return nullptr;
    }
    const char *const values[] = {entry->Name, entry->SystemCreationClassName,
                                  entry->CreationClassName, entry->SystemName};
    for (int i = 0; i < JQ_KEY_COUNT; ++i) {
        if (CMAddKey(path, g_JQKeyList[i], values[i], CMPI_chars).rc != CMPI_RC_OK) {
            JQ_TRACE_LEAVE("_makePath_JobQueue");
            return nullptr;
        }
    }
    JQ_TRACE_LEAVE("_makePath_JobQueue");
    return path;
}

CMPIInstance *_makeInst_JobQueue(const CMPIBroker *broker, const CMPIContext *context,
                                 const CMPIObjectPath *objectPath, const char **properties,
                                 const JobQueueEntry *entry, CMPIStatus *status)
{
    (void)context;
    (void)properties;  // the broker applies the property filter
    JQ_TRACE_ENTER("_makeInst_JobQueue");
    CMPIObjectPath *path = new_class_path(broker, objectPath, status);
    if (path == nullptr) {
        JQ_TRACE_LEAVE("_makeInst_JobQueue");
        return nullptr;
    }
    CMPIInstance *instance = CMNewInstance(broker, path, status);
    if (CMIsNullObject(instance)) {
        CMSetStatusWithChars(broker, status, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed.");
        JQ_TRACE_LEAVE("_makeInst_JobQueue");
        return nullptr;
    }
    // Empty texts are set as empty texts: every property of the class is published.
    bool ok = set_text(instance, "Name", entry->Name) &&
              set_text(instance, "CreationClassName", entry->CreationClassName) &&
              set_text(instance, "SystemCreationClassName", entry->SystemCreationClassName) &&
              set_text(instance, "SystemName", entry->SystemName) &&
              set_text(instance, "ElementName", entry->ElementName) &&
              set_text(instance, "QueueStatusInfo", entry->QueueStatusInfo) &&
              set_uint16(instance, "RequestedState", entry->RequestedState) &&
              set_uint16(instance, "EnabledState", entry->EnabledState) &&
              set_uint32(instance, "MaxJobsOnQueue", entry->MaxJobsOnQueue) &&
              set_uint16(instance, "QueueStatus", entry->QueueStatus) &&
              set_uint16(instance, "HealthState", entry->HealthState);
    if (ok && entry->OperationalStatusCount > 0 && entry->OperationalStatus != nullptr)
        ok = set_operational_status(broker, instance, entry, status);
    JQ_TRACE_LEAVE("_makeInst_JobQueue");
    return ok ? instance : nullptr;
}
