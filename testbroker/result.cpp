// The broker's CMPIResult objects, and the Result of test_broker.h that reads them.
#include "objects.h"

namespace testbroker {

namespace {

// Records what a provider returns as a list of events, in call order, and lets a test read that
// list back. The provider reaches the return functions through the function table; each appends
// one event when it succeeds and none when its argument is refused. Result then filters the same
// list by kind. Instances and paths are recorded as clones, so the record does not follow later
// changes to the provider's own objects. Cloning a result is not supported.
CMPIResult *resultClone(const CMPIResult *, CMPIStatus *rc)
{
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus resultReturnData(const CMPIResult *rslt, const CMPIValue *value, const CMPIType type)
{
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnData, [&] {
        Event e{Event::Kind::Data};
        // The value is copied into the event before the event is appended, so a refused value
        // leaves no trace in the list.
        if (CMPIrc rc = st.copyIn(value, type, &e.data); rc != CMPI_RC_OK) return rc;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnInstance(const CMPIResult *rslt, const CMPIInstance *inst)
{
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnInstance, [&] {
        CMPIStatus rc = status(CMPI_RC_OK);
        auto *i = argument<InstanceObj>(inst, instanceFT(), &rc);
        // The reason for the refusal is in rc, filled by the argument check, and becomes the
        // result of the call.
        if (i == nullptr) return rc.rc;
        Event e{Event::Kind::Instance};
        // The event holds a plain pointer to the clone and does not own it.
        e.instance = &st.cloneInstance(*i, false)->h.cmpi;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnObjectPath(const CMPIResult *rslt, const CMPIObjectPath *ref)
{
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnObjectPath, [&] {
        CMPIStatus rc = status(CMPI_RC_OK);
        auto *p = argument<PathObj>(ref, pathFT(), &rc);
        if (p == nullptr) return rc.rc;
        Event e{Event::Kind::ObjectPath};
        // As with instances, the clone is recorded and not the caller's path.
        e.path = &st.clonePath(*p, false)->h.cmpi;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnDone(const CMPIResult *rslt)
{
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnDone, [&] {
        // Repeated calls are not merged: each adds its own event, which is what lets doneCount
        // tell them apart.
        self<ResultObj>(rslt)->events.push_back(Event{Event::Kind::Done});
        return CMPI_RC_OK;
    });
}

}  // namespace

CMPIResultFT *resultFT()
{
    // One table serves all results. The entries are matched by position, so their order must
    // follow the members of CMPIResultFT.
    static CMPIResultFT ft{CMPIVersion100,   releaseObject<CMPIResult>, resultClone,
                           resultReturnData, resultReturnInstance,      resultReturnObjectPath,
                           resultReturnDone};
    return &ft;
}

// ---- Result ------------------------------------------------------------------

const std::vector<Event> &Result::events() const
{
    // A reference to the live list, not a snapshot: a further return call may move the elements
    // and invalidate iterators into it.
    return self<ResultObj>(result_)->events;
}

// For the events Instance, ObjectPath, Instance, Done this gives the two instances in the order
// returned. The pointers are those of the recorded clones.
std::vector<const CMPIInstance *> Result::instances() const
{
    std::vector<const CMPIInstance *> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::Instance) out.push_back(e.instance);
    return out;
}

std::vector<const CMPIObjectPath *> Result::paths() const
{
    std::vector<const CMPIObjectPath *> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::ObjectPath) out.push_back(e.path);
    return out;
}

std::vector<CMPIData> Result::data() const
{
    // Copies the CMPIData structures only; a value that is a pointer, such as a string, still
    // refers to the recorded object.
    std::vector<CMPIData> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::Data) out.push_back(e.data);
    return out;
}

// Gives 0 when the provider never finished its result and 2 when it did so twice.
int Result::doneCount() const
{
    auto done = [](const Event &e) { return e.kind == Event::Kind::Done; };
    return static_cast<int>(std::count_if(events().begin(), events().end(), done));
}

}  // namespace testbroker
