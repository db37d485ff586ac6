// The broker's CMPIString objects.
#include "objects.h"

namespace testbroker {

namespace {

CMPIString *stringClone(const CMPIString *s, CMPIStatus *rc)
{
    State &st = ownerOf(s);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.string(self<StringObj>(s)->chars(), true)->h.cmpi;
}

const char *stringGetCharPtr(const CMPIString *s, CMPIStatus *rc)
{
    State &st = ownerOf(s);
    Call call(st, Service::GetCharPtr);
    if (call.fault) {
        setRc(rc, call.fault->fault == Fault::NullHandle ? CMPI_RC_OK : call.fault->rc);
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    // A string handed out with a null hdl has no text to read.
    return s->hdl == nullptr ? nullptr : self<StringObj>(s)->chars();
}

}  // namespace

CMPIStringFT *stringFT()
{
    static CMPIStringFT ft{CMPIVersion100, releaseObject<CMPIString>, stringClone,
                           stringGetCharPtr};
    return &ft;
}

}  // namespace testbroker
