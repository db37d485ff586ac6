// Reference implementation of the device support layer for a generic Linux
// host. host_support.cpp binds these to the C entry points of host_support.h
// with the build settings; tests call them directly with settings of their own.
#pragma once

#include <cstddef>
#include <string_view>

#include "cmpidt.h"
#include "cmpift.h"

namespace jobqueue_device {

// CheckForValidObjectPath: 0 when every key is a string, 1 otherwise (status set).
int check_object_path(const CMPIBroker *broker, const CMPIObjectPath *path,
                      const char *const *keyNames, CMPIString **keyValues, int keyCount,
                      CMPIStatus *status);

// GetUINT16Value.
int get_uint16_value(CMPIData data, CMPIUint16 *value);

// GetArrayCount.
int get_array_count(const char *text, char ***elements, CMPIUint16 *count);

// ExtractValue, RexSkipWhiteSpaces, RexSkipTrailingWhiteSpaces.
char *extract_value(char *text);
char *skip_white_spaces(char *text);
char *skip_trailing_white_spaces(char *text);

// rename_local.
int rename_local(const char *from, const char *to);

// GetUserForAuthentication.
int get_user_for_authentication(const CMPIBroker *broker, const CMPIContext *context,
                                CMPIUint32 *user);

// CPL_IsOperationSupported, with the group whose members (and root) may
// change a job queue's state.
int is_operation_permitted(CMPIUint32 user, int operation, const char *adminGroup);

// CPL_GetSPSystemName: the host name, whole, terminated within size bytes;
// non-zero with an empty buffer when it does not fit.
int get_system_name(char *buffer, std::size_t size);

// The part of get_system_name that does not ask the host: publishes name.
int publish_system_name(std::string_view name, char *buffer, std::size_t size);

// CPL_ChangeJobQueueState. An empty or null handler applies the built-in
// states only; otherwise the handler program runs for at most timeoutSeconds.
int change_state(const char *handler, unsigned timeoutSeconds, const char *name,
                 CMPIUint16 state);

}  // namespace jobqueue_device
