// The CMPI entry points of the job queue provider: the two factories, the
// instance and method tables, and the operations the broker calls.
//
// Each operation runs to completion in the broker's thread: check, read the
// configuration afresh, build, deliver, release. Nothing outlives a request
// but the broker handle.

#include <atomic>

#include "JobQueue.h"
#include "cmpiKelmar_JobQueue.h"
#include "config_editor.h"
#include "config_lock.h"
#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "host_support.h"
#include "jobqueue_trace.h"

#define JQ_FACTORY extern "C" __attribute__((visibility("default")))

// Written by the factories, read by every operation: a broker may create an
// MI on one thread while another thread is inside an operation.
static std::atomic<const CMPIBroker *> _broker{nullptr};

namespace {

const CMPIBroker *broker()
{
    return _broker.load(std::memory_order_acquire);
}

constexpr CMPIStatus kOk = {CMPI_RC_OK, nullptr};

CMPIStatus failure(CMPIrc rc, const char *message)
{
    CMPIStatus status = kOk;
    CMSetStatusWithChars(broker(), &status, rc, message);
    return status;
}

// No C++ exception may reach the broker: it would unwind through C frames.
template <typename Operation>
CMPIStatus guarded(Operation &&operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        CMPIStatus status = {CMPI_RC_ERR_FAILED, nullptr};
        return status;
    }
}

const char *text_of(CMPIString *string)
{
    return string ? CMGetCharsPtr(string, nullptr) : nullptr;
}

// The status of a state change whose record came out as `edit`: OK to go
// on, or the failure. A queue not found is a failure with `queueGone`, or
// nothing to record without it.
CMPIStatus record_status(JobQueueEdit edit, const char *queueGone)
{
    switch (edit) {
    case JobQueueEdit::Done: break;
    case JobQueueEdit::NoQueue:
        if (queueGone != nullptr) return failure(CMPI_RC_ERR_NOT_FOUND, queueGone);
        break;
    case JobQueueEdit::Unreadable:
        return failure(CMPI_RC_ERR_NOT_FOUND, "Requested Object Not Found");
    case JobQueueEdit::Failed: return failure(CMPI_RC_ERR_FAILED, "Failed To Modify INI File");
    }
    return kOk;
}

// Creation, modification, deletion and queries: traced, refused, nothing delivered.
CMPIStatus refuse(const char *traceName)
{
    JQ_TRACE_ENTER(traceName);
    CMPIStatus status = failure(CMPI_RC_ERR_NOT_SUPPORTED, "CIM_ERR_NOT_SUPPORTED");
    JQ_TRACE_LEAVE(traceName);
    return status;
}

}  // namespace

// ---- Instance operations ------------------------------------------------

static CMPIStatus Kelmar_JobQueueProviderCleanup(CMPIInstanceMI *mi, const CMPIContext *context,
                                                 CMPIBoolean terminating)
{
    (void)mi;
    (void)context;
    (void)terminating;
    JQ_TRACE_ENTER("Kelmar_JobQueueProviderCleanup");
    JQ_TRACE_LEAVE("Kelmar_JobQueueProviderCleanup");
    return kOk;
}

namespace {

// Reads every queue with `read` and delivers each through `deliver`, which
// builds and returns one object and answers false when it cannot be built.
// The result is closed only when every queue was delivered.
template <typename Deliver>
CMPIStatus enumerate(const char *traceName, int (*read)(JobQueueNode **), const char *readFailure,
                     const char *buildFailure, const CMPIResult *result, Deliver deliver)
{
    CMPIStatus status = kOk;
    JobQueueNode *list = nullptr;
    JQ_TRACE_ENTER(traceName);
    if (read(&list) != 0) {
        status = failure(CMPI_RC_ERR_FAILED, readFailure);
        JQ_TRACE_LEAVE(traceName);
        return status;
    }
    for (JobQueueNode *node = list; node != nullptr; node = node->next) {
        // The builders leave the status as their broker calls did.
        if (!deliver(node->entry, &status)) {
            status = failure(CMPI_RC_ERR_FAILED, buildFailure);
            free_JobQueue_list(list);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
    }
    CMReturnDone(result);
    free_JobQueue_list(list);
    JQ_TRACE_LEAVE(traceName);
    return status;
}

}  // namespace

static CMPIStatus Kelmar_JobQueueProviderEnumInstanceNames(CMPIInstanceMI *mi,
                                                           const CMPIContext *context,
                                                           const CMPIResult *result,
                                                           const CMPIObjectPath *objectPath)
{
    (void)mi;
    return guarded([&] {
        // A path needs only the keys.
        return enumerate("Kelmar_JobQueueProviderEnumInstanceNames", enum_JobQueue_keys,
                         "Enumerate Instance Names Failed", "Failed to Add Keys", result,
                         [&](const JobQueueEntry *entry, CMPIStatus *status) {
                             CMPIObjectPath *path =
                                 _makePath_JobQueue(broker(), context, objectPath, entry, status);
                             if (path != nullptr) CMReturnObjectPath(result, path);
                             return path != nullptr;
                         });
    });
}

static CMPIStatus Kelmar_JobQueueProviderEnumInstances(CMPIInstanceMI *mi,
                                                       const CMPIContext *context,
                                                       const CMPIResult *result,
                                                       const CMPIObjectPath *objectPath,
                                                       const char **properties)
{
    (void)mi;
    return guarded([&] {
        return enumerate("Kelmar_JobQueueProviderEnumInstances", enum_all_JobQueue,
                         "Enumerate Instances Failed", "Failed To Set Properties", result,
                         [&](const JobQueueEntry *entry, CMPIStatus *status) {
                             CMPIInstance *instance = _makeInst_JobQueue(
                                 broker(), context, objectPath, properties, entry, status);
                             if (instance != nullptr) CMReturnInstance(result, instance);
                             return instance != nullptr;
                         });
    });
}

static CMPIStatus Kelmar_JobQueueProviderGetInstance(CMPIInstanceMI *mi, const CMPIContext *context,
                                                     const CMPIResult *result,
                                                     const CMPIObjectPath *objectPath,
                                                     const char **properties)
{
    (void)mi;
    return guarded([&] {
        const char *traceName = "Kelmar_JobQueueProviderGetInstance";
        CMPIStatus status = kOk;
        CMPIString *keys[JQ_KEY_COUNT] = {};
        JobQueueEntry *entry = nullptr;
        JQ_TRACE_ENTER(traceName);
        CheckForValidObjectPath(broker(), objectPath, g_JQKeyList, keys, JQ_KEY_COUNT, &status);
        if (status.rc != CMPI_RC_OK) {
            CMReturnDone(result);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        if (get_JobQueue_data(text_of(keys[0]), text_of(keys[1]), text_of(keys[2]),
                              text_of(keys[3]), &entry) != 0 ||
            entry == nullptr) {
            entry = free_JobQueue_data(entry);
            status = failure(CMPI_RC_ERR_NOT_FOUND, "Get Instance Failed");
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        CMPIInstance *instance =
            _makeInst_JobQueue(broker(), context, objectPath, properties, entry, &status);
        if (instance == nullptr) {
            status = failure(CMPI_RC_ERR_FAILED, "Failed To Set Properties");
            free_JobQueue_data(entry);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        CMReturnInstance(result, instance);
        CMReturnDone(result);
        free_JobQueue_data(entry);
        JQ_TRACE_LEAVE(traceName);
        return status;
    });
}

static CMPIStatus Kelmar_JobQueueProviderCreateInstance(CMPIInstanceMI *mi,
                                                        const CMPIContext *context,
                                                        const CMPIResult *result,
                                                        const CMPIObjectPath *objectPath,
                                                        const CMPIInstance *instance)
{
    (void)mi, (void)context, (void)result, (void)objectPath, (void)instance;
    return refuse("Kelmar_JobQueueProviderCreateInstance");
}

static CMPIStatus Kelmar_JobQueueProviderModifyInstance(
    CMPIInstanceMI *mi, const CMPIContext *context, const CMPIResult *result,
    const CMPIObjectPath *objectPath, const CMPIInstance *instance, const char **properties)
{
    (void)mi, (void)context, (void)result, (void)objectPath, (void)instance, (void)properties;
    return refuse("Kelmar_JobQueueProviderSetInstance");  // traced under its pre-1.00 name
}

static CMPIStatus Kelmar_JobQueueProviderDeleteInstance(CMPIInstanceMI *mi,
                                                        const CMPIContext *context,
                                                        const CMPIResult *result,
                                                        const CMPIObjectPath *objectPath)
{
    (void)mi, (void)context, (void)result, (void)objectPath;
    return refuse("Kelmar_JobQueueProviderDeleteInstance");
}

static CMPIStatus Kelmar_JobQueueProviderExecQuery(CMPIInstanceMI *mi, const CMPIContext *context,
                                                   const CMPIResult *result,
                                                   const CMPIObjectPath *objectPath,
                                                   const char *query, const char *language)
{
    (void)mi, (void)context, (void)result, (void)objectPath, (void)query, (void)language;
    return refuse("Kelmar_JobQueueProviderExecQuery");
}

// ---- Method operations --------------------------------------------------

static CMPIStatus Kelmar_JobQueueProviderMethodCleanup(CMPIMethodMI *mi, const CMPIContext *context,
                                                       CMPIBoolean terminating)
{
    (void)mi;
    (void)context;
    (void)terminating;
    JQ_TRACE_SESSION();
    return kOk;
}

static CMPIStatus Kelmar_JobQueueProviderInvokeMethod(CMPIMethodMI *mi, const CMPIContext *context,
                                                      const CMPIResult *result,
                                                      const CMPIObjectPath *objectPath,
                                                      const char *methodName, const CMPIArgs *in,
                                                      CMPIArgs *out)
{
    (void)mi;
    (void)out;  // the method has no output arguments
    return guarded([&] {
        const char *traceName = "Kelmar_JobQueueProviderInvokeMethod";
        CMPIStatus status = kOk;
        CMPIUint32 returnValue = 0;
        CMPIUint32 user = 0;
        CMPIString *keys[JQ_KEY_COUNT] = {};
        CMPIUint16 requested = 0;
        JobQueueEntry *entry = nullptr;
        JQ_TRACE_ENTER(traceName);

        // Permission comes before any look at the path, the method or its arguments.
        if (GetUserForAuthentication(broker(), context, &user) != 0 ||
            CPL_IsOperationSupported(user, CPL_OPERATION_CHANGE_JOBQUEUE_STATE) !=
                CPL_OPERATION_GRANTED) {
            status = failure(CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED");
            JQ_TRACE_LEAVE(traceName);
            return status;
        }

        CheckForValidObjectPath(broker(), objectPath, g_JQKeyList, keys, JQ_KEY_COUNT, &status);
        if (status.rc != CMPI_RC_OK) {
            CMReturnDone(result);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        const char *const keyTexts[JQ_KEY_COUNT] = {text_of(keys[0]), text_of(keys[1]),
                                                    text_of(keys[2]), text_of(keys[3])};

        // The copy is only evidence that the queue exists.
        JobQueuePlace place{};
        int lookup = get_JobQueue_data_placed(keyTexts[0], keyTexts[1], keyTexts[2], keyTexts[3],
                                              &entry, &place);
        bool exists = lookup == 0 && entry != nullptr;
        entry = free_JobQueue_data(entry);
        if (!exists) {
            status = failure(CMPI_RC_ERR_NOT_FOUND, "No Such Instance Found");
            JQ_TRACE_LEAVE(traceName);
            return status;
        }

        const char *className = text_of(CMGetClassName(objectPath, &status));
        if (className == nullptr || !JobQueue_equal_ignoring_case(className, "CIM_JobQueue") ||
            methodName == nullptr ||
            !JobQueue_equal_ignoring_case(methodName, "RequestStateChange")) {
            status = failure(CMPI_RC_ERR_NOT_SUPPORTED, "Method Not Supported");
            JQ_TRACE_LEAVE(traceName);
            return status;
        }

        CMPIData argument{};
        if (in != nullptr) argument = CMGetArg(in, "RequestedState", &status);
        if (in == nullptr || status.rc != CMPI_RC_OK || GetUINT16Value(argument, &requested) != 0) {
            status = failure(CMPI_RC_ERR_INVALID_PARAMETER, "RequestedState Parameter is Invalid");
            JQ_TRACE_LEAVE(traceName);
            return status;
        }

        // The lock is held from before the device is asked until the state is
        // recorded, so the file records what the device applied last. Under
        // it, everything that can fail is done before the device is asked:
        // the file is read again (a queue gone since the lookup is not sent
        // to the device), the new file is written and flushed, and only the
        // rename is left. A change that could not be recorded never reaches
        // the device. What is written to the file while the device works
        // (by its own handler, say) is kept: the commit edits the file as it
        // is then.
        JobQueueConfigLock lock(JobQueue_config_path());
        if (!lock.locked()) {
            status = record_status(
                lock.unreadable() ? JobQueueEdit::Unreadable : JobQueueEdit::Failed, nullptr);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        JobQueuePendingEdit record;
        JobQueueEdit prepared = read_JobQueue_for_edit(keyTexts, requested, &place, &record);
        if (prepared == JobQueueEdit::Done) prepared = Edit_JobQueue_Ini(&record);
        status =
            record_status(prepared, "No Such Instance Found");  // NoQueue: gone since the lookup
        if (status.rc != CMPI_RC_OK) {
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        // The device knows the queue by the name's bytes in the file, which
        // a request carries only when they are valid UTF-8.
        int answer = CPL_ChangeJobQueueState(place.name, requested);
        if (answer == CPL_STATE_CHANGE_NOT_SUPPORTED) {
            returnValue = 1;  // the prepared file is dropped with `record`
        } else if (answer == CPL_STATE_CHANGE_FAILED) {
            returnValue = 2;
        } else {
            // A queue removed while the device worked leaves nothing to
            // record; a failure here leaves the device and the file
            // disagreeing.
            status = record_status(record.commit(), nullptr);
            if (status.rc != CMPI_RC_OK) {
                JQ_TRACE_LEAVE(traceName);
                return status;
            }
        }

        CMReturnData(result, &returnValue, CMPI_uint32);
        CMReturnDone(result);
        status = kOk;
        JQ_TRACE_LEAVE(traceName);
        return status;
    });
}

// ---- Tables and factories -----------------------------------------------

static CMPIInstanceMIFT instMIFT__ = {
    100,
    100,
    "instanceKelmar_JobQueueProvider",
    Kelmar_JobQueueProviderCleanup,
    Kelmar_JobQueueProviderEnumInstanceNames,
    Kelmar_JobQueueProviderEnumInstances,
    Kelmar_JobQueueProviderGetInstance,
    Kelmar_JobQueueProviderCreateInstance,
    Kelmar_JobQueueProviderModifyInstance,
    Kelmar_JobQueueProviderDeleteInstance,
    Kelmar_JobQueueProviderExecQuery,
};

static CMPIMethodMIFT methMIFT__ = {
    100,
    100,
    "methodKelmar_JobQueueProvider",
    Kelmar_JobQueueProviderMethodCleanup,
    Kelmar_JobQueueProviderInvokeMethod,
};

static CMPIInstanceMI _instanceMI = {nullptr, &instMIFT__};
static CMPIMethodMI _methodMI = {nullptr, &methMIFT__};

JQ_FACTORY CMPIInstanceMI *Kelmar_JobQueueProvider_Create_InstanceMI(const CMPIBroker *broker,
                                                                     const CMPIContext *context,
                                                                     CMPIStatus *status)
{
    (void)context;
    JQ_TRACE_SESSION();
    _broker.store(broker, std::memory_order_release);
    if (status != nullptr) *status = kOk;
    return &_instanceMI;
}

JQ_FACTORY CMPIMethodMI *Kelmar_JobQueueProvider_Create_MethodMI(const CMPIBroker *broker,
                                                                 const CMPIContext *context,
                                                                 CMPIStatus *status)
{
    (void)context;
    JQ_TRACE_SESSION();
    _broker.store(broker, std::memory_order_release);
    if (status != nullptr) *status = kOk;
    return &_methodMI;
}
