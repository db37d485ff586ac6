// Loading a provider library and reaching its factories.
#include <dlfcn.h>

#include <algorithm>

#include "test_broker.h"

namespace testbroker {

// Loads a provider's shared library, finds its factory functions by names built from the provider
// name, and calls them on request. An object is handed out only when at least one factory was
// found. The library stays loaded as long as that object lives, so what the factories create must
// not be used after it is destroyed. A provider name can be given directly or derived from the
// library's file name.
std::unique_ptr<ProviderLibrary> ProviderLibrary::open(const std::string &path,
                                                       const std::string &providerName,
                                                       std::string *error)
{
    // Every failure leaves through here. The error text is optional, and on success *error is not
    // touched.
    auto fail = [&](std::string message) -> std::unique_ptr<ProviderLibrary> {
        if (error != nullptr) *error = std::move(message);
        return nullptr;
    };
    // dlopen searches the library path for a bare name; a test means a file.
    if (path.empty()) return fail("no library given");
    std::unique_ptr<ProviderLibrary> library(new ProviderLibrary());
    // RTLD_NOW makes an unresolved function fail here, not at its first call during a test.
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    library->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *why = dlerror();
        return fail(why != nullptr ? why : "cannot open " + path);
    }
    // For the provider name Queue the symbols are Queue_Create_InstanceMI and
    // Queue_Create_MethodMI.
    std::string instanceSymbol = providerName + "_Create_InstanceMI";
    std::string methodSymbol = providerName + "_Create_MethodMI";
    library->instanceFactory_ =
        reinterpret_cast<InstanceFactory>(dlsym(library->handle_, instanceSymbol.c_str()));
    library->methodFactory_ =
        reinterpret_cast<MethodFactory>(dlsym(library->handle_, methodSymbol.c_str()));
    // One factory is enough; the other stays null and its create call reports that it is not
    // supported. On failure here the destructor closes the handle.
    if (library->instanceFactory_ == nullptr && library->methodFactory_ == nullptr)
        return fail(path + " has neither " + instanceSymbol + " nor " + methodSymbol);
    return library;
}

ProviderLibrary::~ProviderLibrary()
{
    // The handle is null when dlopen failed.
    if (handle_ != nullptr) dlclose(handle_);
}

namespace {

template <class MI, class Factory>
MI *callFactory(Factory factory, const CMPIBroker *broker, const CMPIContext *context,
                CMPIStatus *status)
{
    // Preset, so a factory that leaves the status alone reads as success.
    if (status != nullptr) *status = CMPIStatus{CMPI_RC_OK, nullptr};
    if (factory == nullptr) {
        if (status != nullptr) status->rc = CMPI_RC_ERR_NOT_SUPPORTED;
        return nullptr;
    }
    return factory(broker, context, status);
}

}  // namespace

CMPIInstanceMI *ProviderLibrary::createInstanceMI(const CMPIBroker *broker,
                                                  const CMPIContext *context,
                                                  CMPIStatus *status) const
{
    return callFactory<CMPIInstanceMI>(instanceFactory_, broker, context, status);
}

CMPIMethodMI *ProviderLibrary::createMethodMI(const CMPIBroker *broker, const CMPIContext *context,
                                              CMPIStatus *status) const
{
    return callFactory<CMPIMethodMI>(methodFactory_, broker, context, status);
}

// For /usr/lib/libcmpiQueue.so.1 the steps leave libcmpiQueue.so.1, cmpiQueue.so.1, Queue.so.1 and
// finally Queue.
std::optional<std::string> ProviderLibrary::providerNameFromLibrary(std::string_view path)
{
    // Without a slash the search gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (name.substr(0, 3) == "lib") name.remove_prefix(3);
    if (name.substr(0, 4) == "cmpi") name.remove_prefix(4);
    name = name.substr(0, name.find(".so"));
    // The name becomes part of a C symbol.
    bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
    // Refuses libcmpi.so, where nothing is left, and my-queue.so, because of the hyphen.
    if (!identifier) return std::nullopt;
    return std::string(name);
}

}  // namespace testbroker
