/*
 * The device support layer: the eleven functions the provider calls and a
 * device integrator may replace. The provider calls them; they never call
 * back into the provider.
 */
#ifndef JOBQUEUE_HOST_SUPPORT_H
#define JOBQUEUE_HOST_SUPPORT_H

#include <stddef.h>

#include "cmpidt.h"
#include "cmpift.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answer of CPL_IsOperationSupported that grants an operation. */
#define CPL_OPERATION_GRANTED 4
/* Operation code of a job queue state change. */
#define CPL_OPERATION_CHANGE_JOBQUEUE_STATE 3
/* Answers of CPL_ChangeJobQueueState besides success (any other value). */
#define CPL_STATE_CHANGE_FAILED 1
#define CPL_STATE_CHANGE_NOT_SUPPORTED 7

/* Leaves status->rc alone when objectPath carries every key of keyNames as a
 * string, and stores key i's CMPIString in keyValues[i]; otherwise sets a
 * failure code and a message naming the key. */
int CheckForValidObjectPath(const CMPIBroker *broker, const CMPIObjectPath *objectPath,
                            const char *const *keyNames, CMPIString **keyValues, int keyCount,
                            CMPIStatus *status);

/* 0 and *value set when data holds an unsigned 16-bit number; non-zero otherwise. */
int GetUINT16Value(CMPIData data, CMPIUint16 *value);

/* Splits a list value ("2,3", "{2, 3}") into *count heap texts in a heap
 * array; the caller frees every element and the array with free(). */
int GetArrayCount(const char *text, char ***elements, CMPIUint16 *count);

/* Trims trailing white space and one pair of surrounding double quotes within
 * text: the value returned may start after text's first byte. */
char *ExtractValue(char *text);

/* First character of text that is not white space; never null. */
char *RexSkipWhiteSpaces(char *text);

/* text with trailing white space removed, in place; null for null. */
char *RexSkipTrailingWhiteSpaces(char *text);

/* Replaces `to` by `from`; 0 on success. */
int rename_local(const char *from, const char *to);

/* 0 and *user set to the caller's uid; non-zero when the request has no usable user. */
int GetUserForAuthentication(const CMPIBroker *broker, const CMPIContext *context,
                             CMPIUint32 *user);

/* CPL_OPERATION_GRANTED when user may perform operation. */
int CPL_IsOperationSupported(CMPIUint32 user, int operation);

/* 0 with the system's name terminated within size bytes; non-zero on failure. */
int CPL_GetSPSystemName(char *buffer, size_t size);

/* Applies a state to the named job queue on the device. */
int CPL_ChangeJobQueueState(const char *name, CMPIUint16 state);

#ifdef __cplusplus
}
#endif

#endif /* JOBQUEUE_HOST_SUPPORT_H */
