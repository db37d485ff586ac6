// The broker's CMPIInstance objects.
#include "objects.h"

namespace testbroker {

namespace {

CMPIInstance *instanceClone(const CMPIInstance *inst, CMPIStatus *rc)
{
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    // The clone gets its own path and property values and also takes over the property filter, so
    // it drops the same names as the original.
    return &st.cloneInstance(*self<InstanceObj>(inst), true)->h.cmpi;
}

CMPIData instanceGetProperty(const CMPIInstance *inst, const char *name, CMPIStatus *rc)
{
    State &st = ownerOf(inst);
    return getData(st, Service::GetProperty, rc, [&] {
        // Names are matched without regard to case. A missing property and a null name both give
        // CMPI_RC_ERR_NO_SUCH_PROPERTY with a null datum.
        return st.lookup(self<InstanceObj>(inst)->props, name, CMPI_RC_ERR_NO_SUCH_PROPERTY, rc);
    });
}

CMPIData instanceGetPropertyAt(const CMPIInstance *inst, CMPICount index, CMPIString **name,
                               CMPIStatus *rc)
{
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    return st.at(self<InstanceObj>(inst)->props, index, name, rc);
}

CMPICount instanceGetPropertyCount(const CMPIInstance *inst, CMPIStatus *rc)
{
    Lock lock(ownerOf(inst).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<InstanceObj>(inst)->props.size());
}

CMPIStatus instanceSetProperty(const CMPIInstance *inst, const char *name, const CMPIValue *value,
                               CMPIType type)
{
    State &st = ownerOf(inst);
    return act(st, Service::SetProperty, [&] {
        // A null name skips the filter test, since sameName needs a real string, and is then
        // refused by store. A name outside the filter reports success although nothing is stored.
        auto *i = self<InstanceObj>(inst);
        // Properties outside the filter are dropped, as a broker does.
        if (name != nullptr && i->filter &&
            std::none_of(i->filter->begin(), i->filter->end(),
                         [&](const std::string &n) { return sameName(n, name); }))
            return CMPI_RC_OK;
        // The last argument adds no extra state, so a property is not marked as a key even if the
        // path has a key of that name.
        return st.store(i->props, name, value, type, 0);
    });
}

CMPIObjectPath *instanceGetObjectPath(const CMPIInstance *inst, CMPIStatus *rc)
{
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    // Returns a counted copy that the caller releases. Changing it does not alter the instance;
    // instanceSetObjectPath does that.
    return &st.clonePath(*self<InstanceObj>(inst)->path, true)->h.cmpi;
}

CMPIStatus instanceSetPropertyFilter(CMPIInstance *inst, const char **properties, const char **keys)
{
    Lock lock(ownerOf(inst).mutex);
    auto *i = self<InstanceObj>(inst);
    // A null property list lifts the filter, whatever keys holds. An empty list is different: it
    // leaves a filter that admits the key names alone.
    if (properties == nullptr) {
        i->filter.reset();
        return status(CMPI_RC_OK);
    }
    i->filter.emplace();
    // Both lists end with a null pointer, and keys may itself be null. Properties {"A", "B"} with
    // keys {"K"} give the filter A, B, K. The filter acts on later sets; properties already stored
    // stay.
    for (const char **list : {properties, keys})
        for (; list != nullptr && *list != nullptr; ++list) i->filter->emplace_back(*list);
    return status(CMPI_RC_OK);
}

CMPIStatus instanceSetObjectPath(CMPIInstance *inst, const CMPIObjectPath *op)
{
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    CMPIStatus rc = status(CMPI_RC_OK);
    if (auto *from = argument<PathObj>(op, pathFT(), &rc))
        self<InstanceObj>(inst)->path = st.clonePath(*from, false);
    return rc;
}

}  // namespace

CMPIInstanceFT *instanceFT()
{
    static CMPIInstanceFT ft{
        CMPIVersion100,       releaseObject<CMPIInstance>, instanceClone,
        instanceGetProperty,  instanceGetPropertyAt,       instanceGetPropertyCount,
        instanceSetProperty,  instanceGetObjectPath,       instanceSetPropertyFilter,
        instanceSetObjectPath};
    return &ft;
}

}  // namespace testbroker
