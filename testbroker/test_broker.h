// An in-process CMPI 1.00 broker for tests and the command-line runner.
//
// It loads a provider library, hands its factories a broker, and records what
// the provider delivers. Every object it creates (through the CMPI services or
// the caller-side helpers below) belongs to the Broker and is released by
// endRequest() or the destructor. Strings keep their NUL-terminated text in
// hdl, as real brokers do. Any one service can be made to fail to reach the
// provider's failure paths. Slots it does not implement answer
// CMPI_RC_ERR_NOT_SUPPORTED (or a null object / CMPI_null data with that code
// in the rc argument) instead of being null.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmpidt.h"
#include "cmpift.h"

namespace testbroker {

template <class Slot>
struct SecondParameter;
template <class R, class First, class Second, class... Rest>
struct SecondParameter<R (*)(First, Second, Rest...)> {
    using type = Second;
};
// int in 1.00 headers, enums of the same width in 2.x ones: taken from the
// slots' own declarations so the broker builds against either.
using LogSeverity = SecondParameter<decltype(CMPIBrokerEncFT::logMessage)>::type;
using TraceLevel = SecondParameter<decltype(CMPIBrokerEncFT::trace)>::type;

// The services a provider uses; each can be made to fail.
enum class Service {
    NewString,
    NewObjectPath,
    NewInstance,
    NewArray,
    NewArgs,
    GetCharPtr,
    GetNameSpace,
    GetClassName,
    AddKey,
    GetKey,
    SetProperty,
    GetProperty,
    SetElementAt,
    GetElementAt,
    AddArg,
    GetArg,
    GetEntry,
    ReturnData,
    ReturnInstance,
    ReturnObjectPath,
    ReturnDone,
};

enum class Fault {
    NullObject,  // a creating/getting service returns null (or CMPI_null data), rc set to the code
    NullHandle,  // a creating service returns an object whose hdl is null, rc left OK
    FailStatus,  // the service does nothing and reports the code (in rc or its returned status);
                 // a creating service then returns null
};
// Getting services under NullHandle answer rc OK with a value object (string,
// path, ...) whose hdl is null, and GetCharPtr answers null text. Services that
// return a CMPIStatus do nothing and return the code under every fault kind.
//
// Index out of range (getKeyAt, getPropertyAt, getElementAt, setElementAt,
// getArgAt, getEntryAt) answers CMPI_RC_ERR_NO_SUCH_PROPERTY. Key, property and
// argument names match without regard to case, context entry names exactly.

// While one is alive, CMPI calls made on this thread are neither counted nor
// faulted: for a caller that inspects what the provider delivered.
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted &) = delete;
    Uncounted &operator=(const Uncounted &) = delete;
};

// One delivery of the provider through a CMPIResult, in order.
struct Event {
    enum class Kind { Data, Instance, ObjectPath, Done };
    Kind kind;
    CMPIData data{};                         // Kind::Data: a copy of the value and its type
    const CMPIInstance *instance = nullptr;  // Kind::Instance: a broker-owned copy
    const CMPIObjectPath *path = nullptr;    // Kind::ObjectPath: a broker-owned copy
};

class Broker;

// A result handed to an MI operation; records every return* call.
class Result {
public:
    const CMPIResult *cmpi() const { return result_; }
    const std::vector<Event> &events() const;
    std::vector<const CMPIInstance *> instances() const;
    std::vector<const CMPIObjectPath *> paths() const;
    std::vector<CMPIData> data() const;
    int doneCount() const;
    bool closed() const { return doneCount() > 0; }

private:
    friend class Broker;
    explicit Result(CMPIResult *r) : result_(r) {}
    CMPIResult *result_;
};

class Broker {
public:
    Broker();
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // The broker handle to give to a provider's factories.
    const CMPIBroker *cmpi() const;

    // From now on, the call of `service` after `skip` more successful calls,
    // and every later one, fails as `fault` says, with `rc` as the code.
    void fail(Service service, Fault fault, unsigned skip = 0, CMPIrc rc = CMPI_RC_ERR_FAILED);
    void clearFaults();
    // Calls of a service made by the provider (caller-side helpers don't count).
    unsigned calls(Service service) const;

    // Caller-side helpers: never counted, never faulted, owned by the broker.
    CMPIContext *newContext();
    // Sets the context's "CMPIPrincipal" entry (CMPI_string); nullopt removes it.
    void setPrincipal(CMPIContext *context, std::optional<std::string> principal);
    // A "CMPIPrincipal" entry that is a string object whose text is null.
    void setPrincipalNullText(CMPIContext *context);
    Result newResult();
    CMPIObjectPath *newObjectPath(std::string_view nameSpace, std::string_view className);
    // Adds a key as CMPI_string.
    void addKey(CMPIObjectPath *path, std::string_view name, std::string_view value);
    CMPIArgs *newArgs();

    // End of a request: releases every object made so far (results included).
    // A release slot only marks its object released; memory goes here, so a
    // provider's double release or late read of a released object stays harmless.
    void endRequest();
    // Objects made and not yet released (values held inside containers and
    // results are owned by them and not counted).
    std::size_t liveObjects() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A provider library opened with dlopen and its two factories.
class ProviderLibrary {
public:
    // Opens `path` and looks up <providerName>_Create_InstanceMI and
    // <providerName>_Create_MethodMI; null with *error set when that fails.
    static std::unique_ptr<ProviderLibrary> open(const std::string &path,
                                                 const std::string &providerName,
                                                 std::string *error);
    ~ProviderLibrary();
    ProviderLibrary(const ProviderLibrary &) = delete;
    ProviderLibrary &operator=(const ProviderLibrary &) = delete;

    CMPIInstanceMI *createInstanceMI(const CMPIBroker *broker, const CMPIContext *context,
                                     CMPIStatus *status) const;
    CMPIMethodMI *createMethodMI(const CMPIBroker *broker, const CMPIContext *context,
                                 CMPIStatus *status) const;

    // Provider name from a library file name: "libcmpiFoo.so.1" -> "Foo".
    static std::optional<std::string> providerNameFromLibrary(std::string_view path);

private:
    ProviderLibrary() = default;
    void *handle_ = nullptr;
    using InstanceFactory = CMPIInstanceMI *(*)(const CMPIBroker *, const CMPIContext *,
                                                CMPIStatus *);
    using MethodFactory = CMPIMethodMI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
    InstanceFactory instanceFactory_ = nullptr;
    MethodFactory methodFactory_ = nullptr;
};

// ---- Text forms shared by the runner and the tests ----------------------

// "CMPI_RC_ERR_NOT_FOUND" for 6, and so on; "CMPI_RC_<n>" for unknown codes.
std::string rcName(CMPIrc rc);
// The text of a status message, or "" when it has none.
std::string statusMessage(const CMPIStatus &status);

// A path as the runner reads it: [namespace:]Class[.Key="value",...].
struct ParsedPath {
    std::string nameSpace = "root/cimv2";
    std::string className;
    std::vector<std::pair<std::string, std::string>> keys;
};
// Parses the runner's path syntax (values in double quotes, \" and \\ escaped;
// a bare decimal integer is taken as its text).
std::optional<ParsedPath> parsePath(std::string_view text, std::string *error);
// Builds the CMPI object path a parsed path describes, owned by the broker.
CMPIObjectPath *makePath(Broker &broker, const ParsedPath &parsed);

// ns:Class.Key="value",... with keys in the path's order.
std::string formatPath(const CMPIObjectPath *path);
// One datum: strings quoted and escaped, numbers in decimal, arrays in braces.
std::string formatData(const CMPIData &data);
// "instance of Class {\n    Property = value;\n    ...\n};\n", properties in set order.
std::string formatInstance(const CMPIInstance *instance);

}  // namespace testbroker
