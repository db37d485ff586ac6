// A tiny provider ("Sample") for the broker and runner tests: two instances
// "a" and "b" of whatever class it is asked for, and a few methods.
// "SampleInstanceOnly" is a second provider name in the same library that has
// only an instance factory.
#include <strings.h>

#include <cstring>

#include "cmpimacs.h"

namespace {

// Implements a CMPI provider that computes its data from the request instead of storing any. The
// exported factories save the broker pointer in this variable and hand out static MI objects,
// whose function tables lead to the functions below. A factory must therefore run before any
// function that creates objects, and the last factory called sets the broker for both MIs.
// samplePath and sampleInstance build the results; the operations pass them to the CMPIResult and
// close it with CMReturnDone once they succeed.
const CMPIBroker *broker = nullptr;
// The order here is the order of both enumerations, and GetInstance accepts no other names.
const char *const kNames[] = {"a", "b"};

// Builds a path in the namespace and class of the request, with Name as its key. Returns null when
// a broker call yields nothing; rc then holds what that call wrote, and callers return it as their
// own status.
CMPIObjectPath *samplePath(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
    CMPIString *ns = CMGetNameSpace(op, rc);
    CMPIString *cn = CMGetClassName(op, rc);
    if (ns == nullptr || cn == nullptr) return nullptr;
    CMPIObjectPath *path = CMNewObjectPath(broker, CMGetCharPtr(ns), CMGetCharPtr(cn), rc);
    if (path == nullptr) return nullptr;
    CMAddKey(path, "Name", name, CMPI_chars);
    return path;
}

// Builds on samplePath and has the same contract: null means that rc carries the reason.
CMPIInstance *sampleInstance(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
    CMPIObjectPath *path = samplePath(op, name, rc);
    if (path == nullptr) return nullptr;
    CMPIInstance *inst = CMNewInstance(broker, path, rc);
    // From here on the instance must not depend on path, so this also tests that the broker took
    // over what it needs.
    CMRelease(path);
    if (inst == nullptr) return nullptr;
    // Reused for two properties. Both the names in kNames and the Note text fit with their
    // terminator; a longer entry would need a larger buffer.
    char text[32];
    std::strcpy(text, name);
    CMSetProperty(inst, "Name", text, CMPI_chars);
    std::strcpy(text, "say \"hi\"");  // the broker must have copied the name
    CMSetProperty(inst, "Note", text, CMPI_chars);
    CMPIUint16 count = name[0] == 'a' ? 1 : 2;
    CMSetProperty(inst, "Count", &count, CMPI_uint16);
    CMPIArray *states = CMNewArray(broker, 2, CMPI_uint16, rc);
    for (CMPIUint16 i = 0; i < 2; ++i) {
        // Gives {2, 3} for "a", where count is 1, and {3, 4} for "b", where it is 2. The runner
        // test expects these values.
        CMPIUint16 v = count + i + 1;
        CMSetArrayElementAt(states, i, &v, CMPI_uint16);
    }
    // The setter takes a pointer to a CMPIValue, and the address of the array pointer serves as
    // one because the array is a member of that union. Text typed CMPI_chars is the exception and
    // is passed directly.
    CMSetProperty(inst, "States", &states, CMPI_uint16A);
    CMRelease(states);
    return inst;
}

CMPIStatus Cleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean)
{
    CMReturn(CMPI_RC_OK);
}

CMPIStatus EnumInstanceNames(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                             const CMPIObjectPath *op)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    for (const char *name : kNames) {
        CMPIObjectPath *path = samplePath(op, name, &rc);
        // Stops without CMReturnDone, so a failure at "b" leaves the result open with "a" already
        // in it.
        if (path == nullptr) return rc;
        CMReturnObjectPath(rslt, path);
        CMRelease(path);
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus EnumInstances(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                         const CMPIObjectPath *op, const char **)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    for (const char *name : kNames) {
        CMPIInstance *inst = sampleInstance(op, name, &rc);
        if (inst == nullptr) return rc;
        CMReturnInstance(rslt, inst);
        CMRelease(inst);
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus GetInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                       const CMPIObjectPath *op, const char **)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData key = CMGetKey(op, "Name", &rc);
    // A missing key and a Name that is not a string get the same answer, before the union member
    // is read as a string.
    if (rc.rc != CMPI_RC_OK || key.type != CMPI_string) CMReturn(CMPI_RC_ERR_INVALID_PARAMETER);
    const char *name = CMGetCharPtr(key.value.string);
    if (name == nullptr) CMReturn(CMPI_RC_ERR_INVALID_PARAMETER);
    for (const char *known : kNames) {
        // The comparison is exact, so "A" is not found although class and method names often
        // ignore case in CIM.
        if (std::strcmp(name, known) != 0) continue;
        CMPIInstance *inst = sampleInstance(op, name, &rc);
        if (inst == nullptr) return rc;
        CMReturnInstance(rslt, inst);
        CMReturnDone(rslt);
        CMReturn(CMPI_RC_OK);
    }
    // Reached when the key is well formed but names neither sample, such as "z".
    CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such sample");
}

// Shared answer of the operations the sample does not offer. The table still gets a real function
// for each, so a caller can invoke it and read a status.
CMPIStatus Unsupported()
{
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus CreateInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                          const CMPIObjectPath *, const CMPIInstance *)
{
    return Unsupported();
}
CMPIStatus ModifyInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                          const CMPIObjectPath *, const CMPIInstance *, const char **)
{
    return Unsupported();
}
CMPIStatus DeleteInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                          const CMPIObjectPath *)
{
    return Unsupported();
}
CMPIStatus ExecQuery(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                     const CMPIObjectPath *, const char *, const char *)
{
    return Unsupported();
}

CMPIStatus MethodCleanup(CMPIMethodMI *, const CMPIContext *, CMPIBoolean)
{
    CMReturn(CMPI_RC_OK);
}

// Echo returns its argument Value unchanged; WhoAmI the request's principal;
// Fail fails with a message.
CMPIStatus InvokeMethod(CMPIMethodMI *, const CMPIContext *ctx, const CMPIResult *rslt,
                        const CMPIObjectPath *, const char *method, const CMPIArgs *in,
                        CMPIArgs *out)
{
    // Method names are compared without regard to case, so "echo" works as well.
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    if (strcasecmp(method, "Echo") == 0) {
        CMPIData value = CMGetArg(in, "Value", &rc);
        if (rc.rc != CMPI_RC_OK)
            CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "no Value");
        // Passing the argument's own type along keeps a uint16 a uint16 and a string a string,
        // which the runner's Echo cases rely on.
        CMReturnData(rslt, &value.value, value.type);
        // An output argument beside the return value; the runner's expected output for Echo shows
        // only the latter.
        CMAddArg(out, "Echoed", "yes", CMPI_chars);
    } else if (strcasecmp(method, "WhoAmI") == 0) {
        // The principal comes from the context of this request, not from the process, so the
        // caller decides which user is reported.
        CMPIData who = CMGetContextEntry(ctx, CMPIPrincipal, &rc);
        if (rc.rc != CMPI_RC_OK)
            CMReturnWithChars(broker, CMPI_RC_ERR_ACCESS_DENIED, "no principal");
        CMReturnData(rslt, &who.value, who.type);
    } else if (strcasecmp(method, "Fail") == 0) {
        CMReturnWithChars(broker, CMPI_RC_ERR_ACCESS_DENIED, "not allowed");
    } else {
        CMReturn(CMPI_RC_ERR_METHOD_NOT_FOUND);
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

// Entries are matched by position. EnumInstances and GetInstance have the same signature, so
// swapping them would compile and only fail at run time.
CMPIInstanceMIFT instanceFT = {CMPIVersion100,    CMPIVersion100, "instanceSample", Cleanup,
                               EnumInstanceNames, EnumInstances,  GetInstance,      CreateInstance,
                               ModifyInstance,    DeleteInstance, ExecQuery};
CMPIMethodMIFT methodFT = {CMPIVersion100, CMPIVersion100, "methodSample", MethodCleanup,
                           InvokeMethod};
// The handle is null because no function here keeps state per MI; both instance factories return
// this same object.
CMPIInstanceMI instanceMI = {nullptr, &instanceFT};
CMPIMethodMI methodMI = {nullptr, &methodFT};

}  // namespace

// C linkage keeps the factory name unmangled, and default visibility keeps it exported under
// hidden-visibility builds. Both are needed to find a factory by its name at run time.
#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

SAMPLE_EXPORT CMPIInstanceMI *Sample_Create_InstanceMI(const CMPIBroker *b, const CMPIContext *,
                                                       CMPIStatus *)
{
    broker = b;
    return &instanceMI;
}

SAMPLE_EXPORT CMPIMethodMI *Sample_Create_MethodMI(const CMPIBroker *b, const CMPIContext *,
                                                   CMPIStatus *)
{
    broker = b;
    return &methodMI;
}

// Has no method counterpart under this name, which is how the tests reach the
// CMPI_RC_ERR_NOT_SUPPORTED answer.
SAMPLE_EXPORT CMPIInstanceMI *SampleInstanceOnly_Create_InstanceMI(const CMPIBroker *b,
                                                                   const CMPIContext *,
                                                                   CMPIStatus *)
{
    broker = b;
    return &instanceMI;
}
