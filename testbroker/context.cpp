// The broker's CMPIContext objects.
#include "objects.h"

namespace testbroker {

namespace {

// The clone is a deep copy: changes to either context do not show in the other. It is counted as
// live, while the objects inside its entries are not.
CMPIContext *contextClone(const CMPIContext *ctx, CMPIStatus *rc)
{
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    auto *copy = st.context(true);
    copy->entries = st.cloneSlots(self<ContextObj>(ctx)->entries);
    setRc(rc, CMPI_RC_OK);
    return &copy->h.cmpi;
}

CMPIData contextGetEntry(const CMPIContext *ctx, const char *name, CMPIStatus *rc)
{
    State &st = ownerOf(ctx);
    // The datum refers to the object held in the entry, not to a fresh copy, so the provider must
    // not release it as its own.
    return getData(st, Service::GetEntry, rc, [&] {
        return st.lookup(self<ContextObj>(ctx)->entries, name, CMPI_RC_ERR_NO_SUCH_PROPERTY, rc,
                         true);
    });
}

CMPIData contextGetEntryAt(const CMPIContext *ctx, CMPICount index, CMPIString **name,
                           CMPIStatus *rc)
{
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    // Unlike a lookup by name this is no counted service and cannot be made to fail. The name, if
    // asked for, is a new string that the caller releases.
    return st.at(self<ContextObj>(ctx)->entries, index, name, rc);
}

CMPICount contextGetEntryCount(const CMPIContext *ctx, CMPIStatus *rc)
{
    Lock lock(ownerOf(ctx).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ContextObj>(ctx)->entries.size());
}

CMPIStatus contextAddEntry(const CMPIContext *ctx, const char *name, const CMPIValue *value,
                           const CMPIType type)
{
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    // Entry names are compared with their case, unlike property and key names, so "a" and "A" are
    // two entries.
    return status(st.store(self<ContextObj>(ctx)->entries, name, value, type, 0, true));
}

}  // namespace

CMPIContextFT *contextFT()
{
    static CMPIContextFT ft{CMPIVersion100,  releaseObject<CMPIContext>, contextClone,
                            contextGetEntry, contextGetEntryAt,          contextGetEntryCount,
                            contextAddEntry};
    return &ft;
}

}  // namespace testbroker
