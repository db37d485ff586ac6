// What the broker's object kinds share: the objects, the broker's state,
// fault injection and the helpers every slot function uses. Internal to the
// broker; tests use test_broker.h.
#pragma once

#include <pthread.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "test_broker.h"

namespace testbroker {

// Sizes the arrays indexed by Service, so ReturnDone has to stay the last enumerator; one placed
// after it would index past their end.
inline constexpr std::size_t kServices = static_cast<std::size_t>(Service::ReturnDone) + 1;

// Above 0, State::enter ignores the calling thread's calls. Being thread-local, it needs no lock
// and leaves other threads counted.
inline thread_local int uncountedDepth = 0;

// hdl of a string whose text is null: non-null, so the object is not "null".
inline char nullTextSentinel[1] = "";

// What fail() arranged for one service. skip is the number of calls still to be let through before
// the fault; rc is the status that a failing call reports.
struct Plan {
    bool active = false;
    Fault fault = Fault::FailStatus;
    unsigned skip = 0;
    CMPIrc rc = CMPI_RC_OK;
};

// Base of all objects a broker makes. State owns them through pointers to this type, so the
// destructor must be virtual for the strings and vectors of the derived objects to be freed.
struct Object {
    virtual ~Object() = default;
    Broker::State *owner = nullptr;
    bool top = false;  // handed out on its own, so counted by liveObjects()
    // Set by the first release, so that a second one does not lower the live count again.
    bool released = false;
};

// The CMPI pair followed by a back pointer; standard layout, so a pointer to
// the CMPI struct is a pointer to the header.
template <class C>
struct Header {
    // Must stay the first member: the casts between a CMPI pointer and its Header rest on both
    // having the same address.
    C cmpi;
    // The way back to the object. It does not depend on hdl, so an object whose hdl a fault has
    // set to null can still be used and released.
    Object *self;
};

// Gets the object behind a CMPI pointer without any check. The pointer must come from this broker
// and T must be its real kind; values from a provider go through argument() or a test of ft first.
template <class T, class C>
T *self(const C *c)
{
    return static_cast<T *>(reinterpret_cast<const Header<C> *>(c)->self);
}

using Slots = std::vector<std::pair<std::string, CMPIData>>;

struct StringObj : Object {
    Header<CMPIString> h{};
    // h.cmpi.hdl points into this string, so the text must not change once State::string has set
    // the handle.
    std::string text;
    bool nullText = false;
    const char *chars() const { return nullText ? nullptr : text.c_str(); }
};
struct PathObj : Object {
    Header<CMPIObjectPath> h{};
    std::string ns, cls, host;
    Slots keys;
};
struct InstanceObj : Object {
    Header<CMPIInstance> h{};
    // Not owned here: State::objects holds it. State::instance sets it, so it is not null once an
    // instance has been handed out.
    PathObj *path = nullptr;
    Slots props;
    // Without a value, every property is accepted. An empty list is a filter too, one that drops
    // them all.
    std::optional<std::vector<std::string>> filter;
};
struct ArrayObj : Object {
    Header<CMPIArray> h{};
    // The type of a single element, without the CMPI_ARRAY bit; copyIn adds the bit when the array
    // becomes a value.
    CMPIType elemType = CMPI_null;
    std::vector<CMPIData> elems;
};
struct ArgsObj : Object {
    Header<CMPIArgs> h{};
    Slots args;
};
struct ContextObj : Object {
    Header<CMPIContext> h{};
    Slots entries;
};
struct ResultObj : Object {
    Header<CMPIResult> h{};
    std::vector<Event> events;
};

// Each function returns the one table of its kind. Besides dispatching calls, the table's address
// tells this broker's objects from foreign ones.
CMPIStringFT *stringFT();
CMPIObjectPathFT *pathFT();
CMPIInstanceFT *instanceFT();
CMPIArrayFT *arrayFT();
CMPIArgsFT *argsFT();
CMPIContextFT *contextFT();
CMPIResultFT *resultFT();
CMPIBrokerFT *brokerFT();
CMPIBrokerEncFT *brokerEncFT();
CMPIBrokerExtFT *brokerExtFT();

inline CMPIStatus status(CMPIrc rc)
{
    return CMPIStatus{rc, nullptr};
}
inline void setRc(CMPIStatus *rc, CMPIrc code)
{
    // CMPI callers may pass a null status pointer when they do not want the code, so the helpers
    // set rc through this function.
    if (rc != nullptr) *rc = status(code);
}
inline CMPIData nullData()
{
    CMPIData d{};
    d.type = CMPI_null;
    d.state = CMPI_nullValue;
    return d;
}
// A null that keeps its type, as used for unset array elements; nullData() is the untyped one for
// results that do not exist.
inline CMPIData nullOf(CMPIType type)
{
    CMPIData d{};
    d.type = type;
    d.state = CMPI_nullValue;
    return d;
}

inline bool sameName(const std::string &a, const char *b)
{
    // b must not be null, so callers test the name before they come here.
    return strcasecmp(a.c_str(), b) == 0;
}

// Returns the first match or end(). Slot is deduced, so a const list gives a const iterator and a
// mutable one an iterator to write through. Contexts ask for an exact match; properties, keys and
// others ignore case.
template <class Slot>
auto findSlot(Slot &slots, const char *name, bool exact = false)
{
    return std::find_if(slots.begin(), slots.end(), [&](const auto &s) {
        return exact ? s.first == name : sameName(s.first, name);
    });
}

// Size of the CMPIValue member that carries a scalar type; 0 for others.
inline std::size_t scalarSize(CMPIType type)
{
    // A result of 0 tells copyIn that the type is no plain scalar and needs its own handling.
    switch (type) {
    case CMPI_boolean:
    case CMPI_uint8:
    case CMPI_sint8: return 1;
    case CMPI_char16:
    case CMPI_uint16:
    case CMPI_sint16: return 2;
    case CMPI_real32:
    case CMPI_uint32:
    case CMPI_sint32: return 4;
    case CMPI_real64:
    case CMPI_uint64:
    case CMPI_sint64: return 8;
    default: return 0;
    }
}

struct Broker::State {
    // Guards everything below. It is recursive, so a function that already holds it can call
    // another that locks it again on the same thread.
    std::recursive_mutex mutex;
    CMPIBroker broker{};
    // Owns all objects, inner ones included, until endRequest() or the end of the broker.
    // Releasing or replacing a value frees nothing, so data fetched earlier stays readable within
    // the request.
    std::vector<std::unique_ptr<Object>> objects;
    // The number of top objects not yet released; inner copies are not part of it.
    std::size_t live = 0;
    std::array<unsigned, kServices> calls{};
    std::array<Plan, kServices> plans{};

    // The fault due for this call of `service`, counting it (caller must lock).
    std::optional<Plan> enter(Service service)
    {
        // Leaves before counting, so an uncounted call does not use up a skip either.
        if (uncountedDepth > 0) return std::nullopt;
        auto i = static_cast<std::size_t>(service);
        ++calls[i];
        Plan &plan = plans[i];
        if (!plan.active) return std::nullopt;
        // With skip 2 the first two calls take skip to 1 and 0 and succeed; the third gets the
        // fault.
        if (plan.skip > 0) {
            --plan.skip;
            return std::nullopt;
        }
        // The plan stays active, so each later call fails as well until clearFaults() or a new
        // plan.
        return plan;
    }

    // All objects are created here. T needs a Header named h; the caller then fills in h.cmpi with
    // handle and table. The lock must be held, as objects and live change.
    template <class T>
    T *make(bool top)
    {
        auto object = std::make_unique<T>();
        T *p = object.get();
        p->owner = this;
        p->top = top;
        p->h.self = p;
        // Moves the pointer, not the object, so p and the addresses inside it stay valid when the
        // vector grows.
        objects.push_back(std::move(object));
        if (top) ++live;
        return p;
    }

    StringObj *string(const char *text, bool top)
    {
        auto *s = make<StringObj>(top);
        s->nullText = text == nullptr;
        if (text != nullptr) s->text = text;
        // The text is set first because the handle is the address of its characters. Null text
        // gets the sentinel, so the handle is not null and the object is not mistaken for a
        // faulted one.
        s->h.cmpi = {s->nullText ? static_cast<void *>(nullTextSentinel) : s->text.data(),
                     stringFT()};
        return s;
    }
    PathObj *path(const char *ns, const char *cls, bool top)
    {
        auto *p = make<PathObj>(top);
        p->ns = ns != nullptr ? ns : "";
        p->cls = cls != nullptr ? cls : "";
        // The handle is the object's own address. Nothing reads it back; it only has to be
        // non-null, which argument() checks.
        p->h.cmpi = {p, pathFT()};
        return p;
    }
    PathObj *clonePath(const PathObj &from, bool top)
    {
        auto *p = path(from.ns.c_str(), from.cls.c_str(), top);
        // path() has no parameter for the host, so it is copied separately.
        p->host = from.host;
        p->keys = cloneSlots(from.keys);
        return p;
    }
    InstanceObj *instance(const PathObj &from, bool top)
    {
        auto *i = make<InstanceObj>(top);
        // A private copy, made as an inner object: it is not counted, since nobody releases it on
        // its own.
        i->path = clonePath(from, false);
        i->h.cmpi = {i, instanceFT()};
        return i;
    }
    InstanceObj *cloneInstance(const InstanceObj &from, bool top)
    {
        auto *i = instance(*from.path, top);
        i->props = cloneSlots(from.props);
        i->filter = from.filter;
        return i;
    }
    ArrayObj *array(CMPICount size, CMPIType elemType, bool top)
    {
        auto *a = make<ArrayObj>(top);
        // Accepts the array type as well as the element type, so CMPI_uint32 with or without the
        // array bit gives the same array.
        elemType &= ~CMPI_ARRAY;
        // Brokers hold char data as strings.
        if (elemType == CMPI_chars || elemType == CMPI_charsptr) elemType = CMPI_string;
        a->elemType = elemType;
        a->elems.assign(size, nullOf(elemType));
        a->h.cmpi = {a, arrayFT()};
        return a;
    }
    ArrayObj *cloneArray(const ArrayObj &from, bool top)
    {
        // Starts with size 0 because the elements are appended; starting at the full size would
        // put nulls in front of them.
        auto *a = array(0, from.elemType, top);
        for (const CMPIData &d : from.elems) a->elems.push_back(cloneData(d));
        return a;
    }
    ArgsObj *args(bool top)
    {
        auto *a = make<ArgsObj>(top);
        a->h.cmpi = {a, argsFT()};
        return a;
    }
    ContextObj *context(bool top)
    {
        auto *c = make<ContextObj>(top);
        c->h.cmpi = {c, contextFT()};
        return c;
    }
    ResultObj *result(bool top)
    {
        auto *r = make<ResultObj>(top);
        r->h.cmpi = {r, resultFT()};
        return r;
    }

    Slots cloneSlots(const Slots &from)
    {
        Slots out;
        for (const auto &[name, d] : from) out.emplace_back(name, cloneData(d));
        return out;
    }

    // A deep copy of a value held by this broker.
    CMPIData cloneData(const CMPIData &d)
    {
        // A null holds no object to copy, and its type and state are kept as they are.
        if (d.state & CMPI_nullValue) return d;
        CMPIData out = d;
        CMPIValue v = d.value;
        // Stored data never has a char type, since copyIn has turned it into CMPI_string, so a
        // pointer to the value is the right form here. Copying goes as deep as the value does,
        // through paths, instances and arrays.
        CMPIrc rc = copyIn(&v, d.type, &out);
        if (rc != CMPI_RC_OK) return nullOf(d.type);
        // copyIn resets the state, so flags such as CMPI_keyValue have to be put back.
        out.state = d.state;
        return out;
    }

    // The same value with every encapsulated object replaced by a copy whose hdl is null.
    CMPIData nullHandleCopy(const CMPIData &d)
    {
        // Works on a copy so that the stored value keeps its handle and reads normally once the
        // fault is cleared.
        CMPIData out = cloneData(d);
        if (out.state & CMPI_nullValue) return out;
        void **hdl = nullptr;
        if (out.type & CMPI_ARRAY)
            hdl = &out.value.array->hdl;
        else if (out.type == CMPI_string)
            hdl = &out.value.string->hdl;
        else if (out.type == CMPI_ref)
            hdl = &out.value.ref->hdl;
        else if (out.type == CMPI_instance)
            hdl = &out.value.inst->hdl;
        else if (out.type == CMPI_args)
            hdl = &out.value.args->hdl;
        // Scalars have no handle and come back unchanged, so a NullHandle fault does not show on
        // them.
        if (hdl != nullptr) *hdl = nullptr;
        return out;
    }

    // Reads a provider value (CMPI conventions: chars is the char* itself) into
    // a broker-owned CMPIData.
    CMPIrc copyIn(const CMPIValue *v, CMPIType type, CMPIData *out)
    {
        *out = CMPIData{};
        out->type = type;
        // Checked before the pointer is looked at, so v may be anything for this type.
        if (type == CMPI_null) {
            out->state = CMPI_nullValue;
            return CMPI_RC_OK;
        }
        // For CMPI_chars, v is the text itself; for CMPI_charsptr, it points to a variable holding
        // the text's address. Both are stored as CMPI_string, and null text becomes a null value
        // with success.
        if (type == CMPI_chars || type == CMPI_charsptr) {
            const char *text = type == CMPI_chars ? reinterpret_cast<const char *>(v)
                               : v != nullptr     ? *reinterpret_cast<char *const *>(v)
                                                  : nullptr;
            out->type = CMPI_string;
            if (text == nullptr)
                out->state = CMPI_nullValue;
            else
                out->value.string = &string(text, false)->h.cmpi;
            return CMPI_RC_OK;
        }
        if (v == nullptr) {
            out->state = CMPI_nullValue;
            return CMPI_RC_OK;
        }
        if (type & CMPI_ARRAY) {
            const CMPIArray *a = v->array;
            if (a == nullptr) {
                out->state = CMPI_nullValue;
                return CMPI_RC_OK;
            }
            // A foreign array has no ArrayObj behind it, so the cast below would read unrelated
            // memory.
            if (a->ft != arrayFT()) return CMPI_RC_ERR_INVALID_HANDLE;
            ArrayObj *copy = cloneArray(*self<ArrayObj>(a), false);
            // The type is taken from the array itself, not from the caller: an array made for
            // CMPI_chars holds strings and is stored as CMPI_string with the array bit.
            out->type = copy->elemType | CMPI_ARRAY;
            out->value.array = &copy->h.cmpi;
            return CMPI_RC_OK;
        }
        if (std::size_t n = scalarSize(type); n != 0) {
            // Only the member's bytes: the caller may point at a lone CMPIUint16.
            std::memcpy(&out->value, v, n);
            return CMPI_RC_OK;
        }
        switch (type) {
        case CMPI_string: {
            const CMPIString *s = v->string;
            if (s == nullptr) break;
            // Strings are the one kind accepted from elsewhere, because their text can be read
            // through their own table. Null text stays null text and is not turned into a null
            // value.
            const char *text =
                s->ft == stringFT() ? self<StringObj>(s)->chars() : s->ft->getCharPtr(s, nullptr);
            out->value.string = &string(text, false)->h.cmpi;
            return CMPI_RC_OK;
        }
        case CMPI_ref:
            if (v->ref == nullptr) break;
            // Foreign paths are refused before self() is applied to them; instances and args are
            // tested in the same way.
            if (v->ref->ft != pathFT()) return CMPI_RC_ERR_INVALID_HANDLE;
            out->value.ref = &clonePath(*self<PathObj>(v->ref), false)->h.cmpi;
            return CMPI_RC_OK;
        case CMPI_instance:
            if (v->inst == nullptr) break;
            if (v->inst->ft != instanceFT()) return CMPI_RC_ERR_INVALID_HANDLE;
            out->value.inst = &cloneInstance(*self<InstanceObj>(v->inst), false)->h.cmpi;
            return CMPI_RC_OK;
        case CMPI_args: {
            if (v->args == nullptr) break;
            if (v->args->ft != argsFT()) return CMPI_RC_ERR_INVALID_HANDLE;
            auto *copy = args(false);
            copy->args = cloneSlots(self<ArgsObj>(v->args)->args);
            out->value.args = &copy->h.cmpi;
            return CMPI_RC_OK;
        }
        // The pointer is kept as it is, so its target must outlive the stored value.
        case CMPI_ptr: out->value.dataPtr = v->dataPtr; return CMPI_RC_OK;
        case CMPI_dateTime:
        case CMPI_enumeration:
        case CMPI_filter:
            // Objects this broker never makes: kept by reference.
            out->value.dateTime = v->dateTime;
            if (out->value.dateTime == nullptr) break;
            return CMPI_RC_OK;
        default: return CMPI_RC_ERR_INVALID_DATA_TYPE;
        }
        // Reached by the breaks above: a null object pointer is stored as a typed null and counts
        // as success.
        out->state = CMPI_nullValue;
        return CMPI_RC_OK;
    }

    // Stores a value into a named slot, replacing an existing one in place.
    CMPIrc store(Slots &slots, const char *name, const CMPIValue *v, CMPIType type,
                 CMPIValueState extra, bool exact = false)
    {
        if (name == nullptr) return CMPI_RC_ERR_INVALID_PARAMETER;
        CMPIData d;
        // Works on a local datum, so a value that is refused leaves the slot as it was.
        if (CMPIrc rc = copyIn(v, type, &d); rc != CMPI_RC_OK) return rc;
        d.state |= extra;
        // A match keeps its position and its first spelling: storing "NAME" over "Name" changes
        // the value alone.
        auto it = findSlot(slots, name, exact);
        if (it != slots.end())
            it->second = d;
        else
            slots.emplace_back(name, d);
        return CMPI_RC_OK;
    }

    CMPIData lookup(const Slots &slots, const char *name, CMPIrc missing, CMPIStatus *rc,
                    bool exact = false)
    {
        // A null name is treated as missing, because findSlot cannot compare it.
        auto it = name != nullptr ? findSlot(slots, name, exact) : slots.end();
        if (it == slots.end()) {
            setRc(rc, missing);
            return nullData();
        }
        setRc(rc, CMPI_RC_OK);
        return it->second;
    }

    CMPIData at(const Slots &slots, CMPICount index, CMPIString **name, CMPIStatus *rc)
    {
        // Cleared first, so the caller does not read an old pointer when the index is out of
        // range.
        if (name != nullptr) *name = nullptr;
        if (index >= slots.size()) {
            setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
            return nullData();
        }
        // Made as a top object: the caller has to release the name, but not the value returned
        // with it.
        if (name != nullptr) *name = &string(slots[index].first.c_str(), true)->h.cmpi;
        setRc(rc, CMPI_RC_OK);
        return slots[index].second;
    }
};

using State = Broker::State;
using Lock = std::lock_guard<std::recursive_mutex>;

// mb must be a broker set up by the Broker constructor, whose hdl is its State.
inline State &stateOf(const CMPIBroker *mb)
{
    return *static_cast<State *>(mb->hdl);
}

template <class C>
State &ownerOf(const C *c)
{
    return *reinterpret_cast<const Header<C> *>(c)->self->owner;
}

// One provider call of a service: holds the lock and knows the fault due.
struct Call {
    // Declared before fault because members are initialised in that order: enter() changes
    // counters and plans and needs the lock. The lock is kept until the Call goes out of scope,
    // after the service has done its work.
    Lock lock;
    std::optional<Plan> fault;
    Call(State &st, Service service) : lock(st.mutex), fault(st.enter(service)) {}
};

// A creating service: `make` returns the new CMPI object and sets rc.
template <class Make>
auto create(State &st, Service service, CMPIStatus *rc, Make make) -> decltype(make())
{
    Call call(st, service);
    if (!call.fault) return make();
    // The object is really made and then loses its handle, so rc stays OK and the provider meets a
    // non-null pointer with a null hdl. It still counts as live and must be released.
    if (call.fault->fault == Fault::NullHandle) {
        auto *object = make();
        // make may refuse its arguments and return null, as eNewInstance does for a bad path.
        if (object != nullptr) object->hdl = nullptr;
        return object;
    }
    setRc(rc, call.fault->rc);
    return nullptr;
}

// A getting service: `get` returns the datum and sets rc.
template <class Get>
CMPIData getData(State &st, Service service, CMPIStatus *rc, Get get)
{
    Call call(st, service);
    // A status fault returns before get runs. NullHandle needs the real datum first and then hands
    // out a copy without a handle, with rc as get set it.
    if (call.fault && call.fault->fault != Fault::NullHandle) {
        setRc(rc, call.fault->rc);
        return nullData();
    }
    CMPIData d = get();
    return call.fault ? st.nullHandleCopy(d) : d;
}

// A service that answers with a status.
template <class Act>
CMPIStatus act(State &st, Service service, Act action)
{
    Call call(st, service);
    // There is no object to return here, so each kind of fault, NullHandle included, answers with
    // the plan's rc, and the action does not run.
    if (call.fault) return status(call.fault->rc);
    return status(action());
}

// An object argument made by this broker and not null; else null with rc set.
template <class T, class C, class FT>
T *argument(const C *c, FT *ft, CMPIStatus *rc)
{
    if (c == nullptr) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    // A path made under a NullHandle fault has the right table but a null hdl, so it is refused
    // here with CMPI_RC_ERR_INVALID_HANDLE.
    if (c->ft != ft || c->hdl == nullptr) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    return self<T>(c);
}

// Ends the caller's claim without freeing memory, which happens in endRequest().
template <class C>
CMPIStatus releaseObject(C *c)
{
    Object *o = reinterpret_cast<Header<C> *>(c)->self;
    Lock lock(o->owner->mutex);
    // Inner objects were never counted, so releasing one must not lower the count, nor must a
    // second release of a top object. Both still report success.
    if (o->top && !o->released) {
        o->released = true;
        --o->owner->live;
    }
    return status(CMPI_RC_OK);
}

inline CMPIData notSupportedData(CMPIStatus *rc)
{
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullData();
}

}  // namespace testbroker
