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

// C linkage keeps the factory names unmangled, so the broker can look them up by name in the
// loaded library, and default visibility keeps them exported even when the build hides symbols.
#define JQ_FACTORY extern "C" __attribute__((visibility("default")))

// Written by the factories, read by every operation: a broker may create an
// MI on one thread while another thread is inside an operation.
static std::atomic<const CMPIBroker *> _broker{nullptr};

namespace {

// The acquire load pairs with the release store in the factories, so an operation that sees the
// pointer also sees what the creating thread wrote before publishing it. It is null until one of
// the factories has run.
const CMPIBroker *broker()
{
    return _broker.load(std::memory_order_acquire);
}

constexpr CMPIStatus kOk = {CMPI_RC_OK, nullptr};

// The message becomes a string object made through the broker, so a factory must have stored the
// handle first. The rc is chosen by the caller and is what the client can act on; the text only
// explains it.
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
    // The lambda runs inside this try, so a std::bad_alloc from any depth of an operation ends
    // here and turns into CMPI_RC_ERR_FAILED.
    try {
        return operation();
    } catch (...) {
        // Built by hand and not with failure(): that would call the broker again from inside the
        // handler, and a second exception would hit noexcept and terminate the process.
        CMPIStatus status = {CMPI_RC_ERR_FAILED, nullptr};
        return status;
    }
}

// Null in gives null out, so an absent key or class name travels on as a null pointer that callers
// can test. The characters still belong to the string object and must not be freed.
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
    // The MI is a static object and the operations keep nothing in it, so there is nothing to free
    // whether or not the broker is terminating.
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
    // A failed read ends the request before anything is delivered, so the client gets the error
    // alone and not a partial list.
    if (read(&list) != 0) {
        status = failure(CMPI_RC_ERR_FAILED, readFailure);
        JQ_TRACE_LEAVE(traceName);
        return status;
    }
    for (JobQueueNode *node = list; node != nullptr; node = node->next) {
        // The builders leave the status as their broker calls did.
        if (!deliver(node->entry, &status)) {
            // This replaces whatever code the builder left in status. With three queues and a
            // failure on the second, the first is already in the result, the third is not tried
            // and CMReturnDone is skipped.
            status = failure(CMPI_RC_ERR_FAILED, buildFailure);
            free_JobQueue_list(list);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
    }
    // An empty list skips the loop and arrives here too: a system without queues answers with a
    // closed, empty result and not with an error.
    CMReturnDone(result);
    // The entries passed to deliver live in the list nodes, so the list can go only after the last
    // object has been built from them.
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
                             // A null path is the signal that building failed. The lambda passes
                             // it on as false, and enumerate then answers "Failed to Add Keys" in
                             // place of the builder's own status.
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
        // The full read is used here because the instances carry properties beyond the keys. The
        // caller's property list goes unchanged to the builder, and the loop, cleanup and error
        // handling are those of the name enumeration.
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
        // Starts all null, so a key that the path check does not fill reads as null through
        // text_of. The order follows g_JQKeyList and must match the four key parameters of
        // get_JobQueue_data.
        CMPIString *keys[JQ_KEY_COUNT] = {};
        JobQueueEntry *entry = nullptr;
        JQ_TRACE_ENTER(traceName);
        CheckForValidObjectPath(broker(), objectPath, g_JQKeyList, keys, JQ_KEY_COUNT, &status);
        if (status.rc != CMPI_RC_OK) {
            // A bad path is answered with the status the check itself set, and the result is
            // closed with nothing in it.
            CMReturnDone(result);
            JQ_TRACE_LEAVE(traceName);
            return status;
        }
        if (get_JobQueue_data(text_of(keys[0]), text_of(keys[1]), text_of(keys[2]),
                              text_of(keys[3]), &entry) != 0 ||
            entry == nullptr) {
            // The condition is also met when the lookup reports failure after setting entry, so
            // the pointer is released on this path as well; when no entry was set, the call gets
            // null.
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
        // The instance is handed over before the result is closed, and entry is released only
        // after the builder has finished reading it.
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

// State cannot be changed by writing the instance. The way to change it is RequestStateChange in
// the method provider, which checks permission and takes the configuration lock.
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

namespace {

bool failed(const CMPIStatus &status)
{
    return status.rc != CMPI_RC_OK;
}

// What a state change learns in its checks and carries to its later steps.
struct StateChange {
    // Name, SystemCreationClassName, CreationClassName, SystemName.
    const char *keys[JQ_KEY_COUNT] = {};
    JobQueuePlace place{};
    CMPIUint16 requested = 0;
};

// Permission comes before any look at the path, the method or its arguments.
CMPIStatus check_caller(const CMPIContext *context)
{
    CMPIUint32 user = 0;
    if (GetUserForAuthentication(broker(), context, &user) != 0 ||
        CPL_IsOperationSupported(user, CPL_OPERATION_CHANGE_JOBQUEUE_STATE) !=
            CPL_OPERATION_GRANTED)
        return failure(CMPI_RC_ERR_ACCESS_DENIED, "USER_NOT_AUTHORIZED");
    return kOk;
}

// A path the key check refuses closes the result and answers the check's status.
CMPIStatus check_path(const CMPIResult *result, const CMPIObjectPath *objectPath,
                      StateChange *change)
{
    CMPIStatus status = kOk;
    CMPIString *keys[JQ_KEY_COUNT] = {};
    CheckForValidObjectPath(broker(), objectPath, g_JQKeyList, keys, JQ_KEY_COUNT, &status);
    if (failed(status)) {
        CMReturnDone(result);
        return status;
    }
    for (int i = 0; i < JQ_KEY_COUNT; ++i) change->keys[i] = text_of(keys[i]);
    return kOk;
}

// The copy is only evidence that the queue exists; where it stands in the
// file is what the record step starts from.
CMPIStatus look_up(StateChange *change)
{
    JobQueueEntry *entry = nullptr;
    const char *const *keys = change->keys;
    int lookup =
        get_JobQueue_data_placed(keys[0], keys[1], keys[2], keys[3], &entry, &change->place);
    bool exists = lookup == 0 && entry != nullptr;
    free_JobQueue_data(entry);
    return exists ? kOk : failure(CMPI_RC_ERR_NOT_FOUND, "No Such Instance Found");
}

CMPIStatus check_method(const CMPIObjectPath *objectPath, const char *methodName)
{
    CMPIStatus status = kOk;
    const char *className = text_of(CMGetClassName(objectPath, &status));
    if (className == nullptr || !JobQueue_equal_ignoring_case(className, "CIM_JobQueue") ||
        methodName == nullptr || !JobQueue_equal_ignoring_case(methodName, "RequestStateChange"))
        return failure(CMPI_RC_ERR_NOT_SUPPORTED, "Method Not Supported");
    return kOk;
}

// The value itself is the device's to judge.
CMPIStatus read_argument(const CMPIArgs *in, StateChange *change)
{
    CMPIStatus status = kOk;
    CMPIData argument{};
    if (in != nullptr) argument = CMGetArg(in, "RequestedState", &status);
    if (in == nullptr || failed(status) || GetUINT16Value(argument, &change->requested) != 0)
        return failure(CMPI_RC_ERR_INVALID_PARAMETER, "RequestedState Parameter is Invalid");
    return kOk;
}

CMPIStatus lock_status(const JobQueueConfigLock &lock)
{
    if (lock.locked()) return kOk;
    return record_status(lock.unreadable() ? JobQueueEdit::Unreadable : JobQueueEdit::Failed,
                         nullptr);
}

// Under the lock, the file is read again (a queue gone since the lookup is
// not sent to the device) and the new file is written and flushed: only the
// rename is left for the commit.
CMPIStatus prepare(const StateChange &change, JobQueuePendingEdit *record)
{
    JobQueueEdit prepared =
        read_JobQueue_for_edit(change.keys, change.requested, &change.place, record);
    if (prepared == JobQueueEdit::Done) prepared = Edit_JobQueue_Ini(record);
    return record_status(prepared, "No Such Instance Found");  // NoQueue: gone since the lookup
}

constexpr CMPIUint32 kChangeApplied = 0, kChangeNotSupported = 1, kChangeFailed = 2;

// The method's result for the device's answer. The device knows the queue
// by the name's bytes in the file, which a request carries only when they
// are valid UTF-8.
CMPIUint32 ask_device(const StateChange &change)
{
    switch (CPL_ChangeJobQueueState(change.place.name, change.requested)) {
    case CPL_STATE_CHANGE_NOT_SUPPORTED: return kChangeNotSupported;
    case CPL_STATE_CHANGE_FAILED: return kChangeFailed;
    default: return kChangeApplied;
    }
}

// A queue removed while the device worked leaves nothing to record; a
// failure here leaves the device and the file disagreeing.
CMPIStatus commit(JobQueuePendingEdit *record)
{
    return record_status(record->commit(), nullptr);
}

CMPIStatus answer(const CMPIResult *result, CMPIUint32 returnValue)
{
    CMReturnData(result, &returnValue, CMPI_uint32);
    CMReturnDone(result);
    return kOk;
}

}  // namespace

static CMPIStatus Kelmar_JobQueueProviderInvokeMethod(CMPIMethodMI *mi, const CMPIContext *context,
                                                      const CMPIResult *result,
                                                      const CMPIObjectPath *objectPath,
                                                      const char *methodName, const CMPIArgs *in,
                                                      CMPIArgs *out)
{
    (void)mi;
    (void)out;  // the method has no output arguments
    return guarded([&] {
        JQ_TRACE_CALL("Kelmar_JobQueueProviderInvokeMethod");
        StateChange change;
        CMPIStatus status = kOk;
        if (failed(status = check_caller(context))) JQ_TRACE_RETURN(status);
        if (failed(status = check_path(result, objectPath, &change))) JQ_TRACE_RETURN(status);
        if (failed(status = look_up(&change))) JQ_TRACE_RETURN(status);
        if (failed(status = check_method(objectPath, methodName))) JQ_TRACE_RETURN(status);
        if (failed(status = read_argument(in, &change))) JQ_TRACE_RETURN(status);

        // The lock is held from before the device is asked until the state is
        // recorded, so the file records what the device applied last, and
        // everything that can fail is done before the device is asked: a
        // change that could not be recorded never reaches the device. What
        // is written to the file while the device works (by its own handler,
        // say) is kept: the commit edits the file as it is then.
        JobQueueConfigLock lock(JobQueue_config_path());
        if (failed(status = lock_status(lock))) JQ_TRACE_RETURN(status);
        JobQueuePendingEdit record;
        if (failed(status = prepare(change, &record))) JQ_TRACE_RETURN(status);

        // Refused by the device, the prepared file is dropped with `record`.
        const CMPIUint32 returnValue = ask_device(change);
        if (returnValue == kChangeApplied && failed(status = commit(&record)))
            JQ_TRACE_RETURN(status);
        JQ_TRACE_RETURN(answer(result, returnValue));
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

// Filled by position, so the entries must keep the field order of CMPIMethodMIFT. The broker
// reaches the operations through this table, which is why they can be static functions.
static CMPIMethodMIFT methMIFT__ = {
    100,
    100,
    "methodKelmar_JobQueueProvider",
    Kelmar_JobQueueProviderMethodCleanup,
    Kelmar_JobQueueProviderInvokeMethod,
};

// One handle serves every request for an instance MI. Its first field is null because the
// operations need no data of their own beyond the shared broker pointer.
static CMPIInstanceMI _instanceMI = {nullptr, &instMIFT__};
static CMPIMethodMI _methodMI = {nullptr, &methMIFT__};

JQ_FACTORY CMPIInstanceMI *Kelmar_JobQueueProvider_Create_InstanceMI(const CMPIBroker *broker,
                                                                     const CMPIContext *context,
                                                                     CMPIStatus *status)
{
    (void)context;
    JQ_TRACE_SESSION();
    // Stored before the MI is returned, because the broker may start an operation as soon as it
    // holds the pointer. A repeated call replaces the broker and returns the same object.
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
    // Repeated here because the broker may create the method MI first, or without the instance MI.
    // Both factories write the same variable, and the last store wins.
    _broker.store(broker, std::memory_order_release);
    if (status != nullptr) *status = kOk;
    return &_methodMI;
}
