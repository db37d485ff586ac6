// The C entry points of the default device library: the reference
// implementation with this build's settings.
#include "host_support.h"

#include "device_impl.h"

#if !defined(JOBQUEUE_ADMIN_GROUP) || !defined(JOBQUEUE_STATE_HANDLER) || \
    !defined(JOBQUEUE_STATE_HANDLER_TIMEOUT)
#error "the build settings come from CMake (device/CMakeLists.txt)"
#endif

// Exports the jobqueue_device functions under plain C names; each wrapper passes its arguments
// straight through and returns the result unchanged. Two of them add build settings that the
// caller does not supply: the group for the permission check, and the handler with its timeout for
// state changes. No state is kept here between calls.
int CheckForValidObjectPath(const CMPIBroker *broker, const CMPIObjectPath *objectPath,
                            const char *const *keyNames, CMPIString **keyValues, int keyCount,
                            CMPIStatus *status)
{
    return jobqueue_device::check_object_path(broker, objectPath, keyNames, keyValues, keyCount,
                                              status);
}

int GetUINT16Value(CMPIData data, CMPIUint16 *value)
{
    return jobqueue_device::get_uint16_value(data, value);
}

// On success the caller owns the malloc'd array and each text in it. "{2,3}" gives two elements;
// "" or "{}" also returns 0, but with a null array and count 0.
int GetArrayCount(const char *text, char ***elements, CMPIUint16 *count)
{
    return jobqueue_device::get_array_count(text, elements, count);
}

char *ExtractValue(char *text)
{
    return jobqueue_device::extract_value(text);
}

char *RexSkipWhiteSpaces(char *text)
{
    return jobqueue_device::skip_white_spaces(text);
}

char *RexSkipTrailingWhiteSpaces(char *text)
{
    return jobqueue_device::skip_trailing_white_spaces(text);
}

int rename_local(const char *from, const char *to)
{
    return jobqueue_device::rename_local(from, to);
}

int GetUserForAuthentication(const CMPIBroker *broker, const CMPIContext *context, CMPIUint32 *user)
{
    return jobqueue_device::get_user_for_authentication(broker, context, user);
}

int CPL_IsOperationSupported(CMPIUint32 user, int operation)
{
    return jobqueue_device::is_operation_permitted(user, operation, JOBQUEUE_ADMIN_GROUP);
}

int CPL_GetSPSystemName(char *buffer, size_t size)
{
    return jobqueue_device::get_system_name(buffer, size);
}

int CPL_ChangeJobQueueState(const char *name, CMPIUint16 state)
{
    // With an empty handler setting, change_state decides by itself and accepts only 2, 3 and 9.
    // Otherwise the call blocks until the handler ends or the timeout passes.
    return jobqueue_device::change_state(JOBQUEUE_STATE_HANDLER, JOBQUEUE_STATE_HANDLER_TIMEOUT,
                                         name, state);
}
