// The broker's CMPIArgs objects.
#include "objects.h"

namespace testbroker {

namespace {

CMPIArgs *argsClone(const CMPIArgs *as, CMPIStatus *rc)
{
    State &st = ownerOf(as);
    Lock lock(st.mutex);
    auto *copy = st.args(true);
    // The slots are copied under the lock, so another thread cannot add an argument halfway
    // through the clone.
    copy->args = st.cloneSlots(self<ArgsObj>(as)->args);
    setRc(rc, CMPI_RC_OK);
    return &copy->h.cmpi;
}

CMPIStatus argsAddArg(const CMPIArgs *as, const char *name, const CMPIValue *value,
                      const CMPIType type)
{
    State &st = ownerOf(as);
    return act(st, Service::AddArg,
               [&] { return st.store(self<ArgsObj>(as)->args, name, value, type, 0); });
}

CMPIData argsGetArg(const CMPIArgs *as, const char *name, CMPIStatus *rc)
{
    State &st = ownerOf(as);
    return getData(st, Service::GetArg, rc, [&] {
        // A name that was not added gives CMPI_RC_ERR_NOT_FOUND; InvokeMethod in the provider
        // relies on such a code to detect a missing RequestedState.
        return st.lookup(self<ArgsObj>(as)->args, name, CMPI_RC_ERR_NOT_FOUND, rc);
    });
}

CMPIData argsGetArgAt(const CMPIArgs *as, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    State &st = ownerOf(as);
    Lock lock(st.mutex);
    // Reads by position and passes name through, so a caller can walk the arguments from 0 to the
    // count minus one.
    return st.at(self<ArgsObj>(as)->args, index, name, rc);
}

CMPICount argsGetArgCount(const CMPIArgs *as, CMPIStatus *rc)
{
    Lock lock(ownerOf(as).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ArgsObj>(as)->args.size());
}

}  // namespace

CMPIArgsFT *argsFT()
{
    // Built on the first call and shared by all argument objects; the entries are positional.
    static CMPIArgsFT ft{CMPIVersion100, releaseObject<CMPIArgs>, argsClone, argsAddArg, argsGetArg,
                         argsGetArgAt,   argsGetArgCount};
    return &ft;
}

}  // namespace testbroker
