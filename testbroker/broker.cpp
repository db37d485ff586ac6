// The broker's objects, function tables and fault injection.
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

namespace {

constexpr std::size_t kServices = static_cast<std::size_t>(Service::ReturnDone) + 1;

thread_local int uncountedDepth = 0;

// hdl of a string whose text is null: non-null, so the object is not "null".
char nullTextSentinel[1] = "";

struct Plan {
    bool active = false;
    Fault fault = Fault::FailStatus;
    unsigned skip = 0;
    CMPIrc rc = CMPI_RC_OK;
};

struct Object {
    virtual ~Object() = default;
    Broker::State *owner = nullptr;
    bool top = false;  // handed out on its own, so counted by liveObjects()
    bool released = false;
};

// The CMPI pair followed by a back pointer; standard layout, so a pointer to
// the CMPI struct is a pointer to the header.
template <class C>
struct Header {
    C cmpi;
    Object *self;
};

template <class T, class C>
T *self(const C *c) {
    return static_cast<T *>(reinterpret_cast<const Header<C> *>(c)->self);
}

using Slots = std::vector<std::pair<std::string, CMPIData>>;

struct StringObj : Object {
    Header<CMPIString> h{};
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
    PathObj *path = nullptr;
    Slots props;
    std::optional<std::vector<std::string>> filter;
};
struct ArrayObj : Object {
    Header<CMPIArray> h{};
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

CMPIStatus status(CMPIrc rc) { return CMPIStatus{rc, nullptr}; }
void setRc(CMPIStatus *rc, CMPIrc code) {
    if (rc != nullptr) *rc = status(code);
}
CMPIData nullData() {
    CMPIData d{};
    d.type = CMPI_null;
    d.state = CMPI_nullValue;
    return d;
}
CMPIData nullOf(CMPIType type) {
    CMPIData d{};
    d.type = type;
    d.state = CMPI_nullValue;
    return d;
}

bool sameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

template <class Slot>
auto findSlot(Slot &slots, const char *name, bool exact = false) {
    return std::find_if(slots.begin(), slots.end(), [&](const auto &s) {
        return exact ? s.first == name : sameName(s.first, name);
    });
}

// Size of the CMPIValue member that carries a scalar type; 0 for others.
std::size_t scalarSize(CMPIType type) {
    switch (type) {
    case CMPI_boolean: case CMPI_uint8: case CMPI_sint8: return 1;
    case CMPI_char16: case CMPI_uint16: case CMPI_sint16: return 2;
    case CMPI_real32: case CMPI_uint32: case CMPI_sint32: return 4;
    case CMPI_real64: case CMPI_uint64: case CMPI_sint64: return 8;
    default: return 0;
    }
}

}  // namespace

struct Broker::State {
    std::recursive_mutex mutex;
    CMPIBroker broker{};
    std::vector<std::unique_ptr<Object>> objects;
    std::size_t live = 0;
    std::array<unsigned, kServices> calls{};
    std::array<Plan, kServices> plans{};

    // The fault due for this call of `service`, counting it (caller must lock).
    std::optional<Plan> enter(Service service) {
        if (uncountedDepth > 0) return std::nullopt;
        auto i = static_cast<std::size_t>(service);
        ++calls[i];
        Plan &plan = plans[i];
        if (!plan.active) return std::nullopt;
        if (plan.skip > 0) {
            --plan.skip;
            return std::nullopt;
        }
        return plan;
    }

    template <class T>
    T *make(bool top) {
        auto object = std::make_unique<T>();
        T *p = object.get();
        p->owner = this;
        p->top = top;
        p->h.self = p;
        objects.push_back(std::move(object));
        if (top) ++live;
        return p;
    }

    StringObj *string(const char *text, bool top) {
        auto *s = make<StringObj>(top);
        s->nullText = text == nullptr;
        if (text != nullptr) s->text = text;
        s->h.cmpi = {s->nullText ? static_cast<void *>(nullTextSentinel) : s->text.data(),
                     stringFT()};
        return s;
    }
    PathObj *path(const char *ns, const char *cls, bool top) {
        auto *p = make<PathObj>(top);
        p->ns = ns != nullptr ? ns : "";
        p->cls = cls != nullptr ? cls : "";
        p->h.cmpi = {p, pathFT()};
        return p;
    }
    PathObj *clonePath(const PathObj &from, bool top) {
        auto *p = path(from.ns.c_str(), from.cls.c_str(), top);
        p->host = from.host;
        p->keys = cloneSlots(from.keys);
        return p;
    }
    InstanceObj *instance(const PathObj &from, bool top) {
        auto *i = make<InstanceObj>(top);
        i->path = clonePath(from, false);
        i->h.cmpi = {i, instanceFT()};
        return i;
    }
    InstanceObj *cloneInstance(const InstanceObj &from, bool top) {
        auto *i = instance(*from.path, top);
        i->props = cloneSlots(from.props);
        i->filter = from.filter;
        return i;
    }
    ArrayObj *array(CMPICount size, CMPIType elemType, bool top) {
        auto *a = make<ArrayObj>(top);
        elemType &= ~CMPI_ARRAY;
        // Brokers hold char data as strings.
        if (elemType == CMPI_chars || elemType == CMPI_charsptr) elemType = CMPI_string;
        a->elemType = elemType;
        a->elems.assign(size, nullOf(elemType));
        a->h.cmpi = {a, arrayFT()};
        return a;
    }
    ArrayObj *cloneArray(const ArrayObj &from, bool top) {
        auto *a = array(0, from.elemType, top);
        for (const CMPIData &d : from.elems) a->elems.push_back(cloneData(d));
        return a;
    }
    ArgsObj *args(bool top) {
        auto *a = make<ArgsObj>(top);
        a->h.cmpi = {a, argsFT()};
        return a;
    }
    ContextObj *context(bool top) {
        auto *c = make<ContextObj>(top);
        c->h.cmpi = {c, contextFT()};
        return c;
    }
    ResultObj *result(bool top) {
        auto *r = make<ResultObj>(top);
        r->h.cmpi = {r, resultFT()};
        return r;
    }

    Slots cloneSlots(const Slots &from) {
        Slots out;
        for (const auto &[name, d] : from) out.emplace_back(name, cloneData(d));
        return out;
    }

    // A deep copy of a value held by this broker.
    CMPIData cloneData(const CMPIData &d) {
        if (d.state & CMPI_nullValue) return d;
        CMPIData out = d;
        CMPIValue v = d.value;
        CMPIrc rc = copyIn(&v, d.type, &out);
        if (rc != CMPI_RC_OK) return nullOf(d.type);
        out.state = d.state;
        return out;
    }

    // The same value with every encapsulated object replaced by a copy whose hdl is null.
    CMPIData nullHandleCopy(const CMPIData &d) {
        CMPIData out = cloneData(d);
        if (out.state & CMPI_nullValue) return out;
        void **hdl = nullptr;
        if (out.type & CMPI_ARRAY) hdl = &out.value.array->hdl;
        else if (out.type == CMPI_string) hdl = &out.value.string->hdl;
        else if (out.type == CMPI_ref) hdl = &out.value.ref->hdl;
        else if (out.type == CMPI_instance) hdl = &out.value.inst->hdl;
        else if (out.type == CMPI_args) hdl = &out.value.args->hdl;
        if (hdl != nullptr) *hdl = nullptr;
        return out;
    }

    // Reads a provider value (CMPI conventions: chars is the char* itself) into
    // a broker-owned CMPIData.
    CMPIrc copyIn(const CMPIValue *v, CMPIType type, CMPIData *out) {
        *out = CMPIData{};
        out->type = type;
        if (type == CMPI_null) {
            out->state = CMPI_nullValue;
            return CMPI_RC_OK;
        }
        if (type == CMPI_chars || type == CMPI_charsptr) {
            const char *text = type == CMPI_chars ? reinterpret_cast<const char *>(v)
                               : v != nullptr     ? *reinterpret_cast<char *const *>(v)
                                                  : nullptr;
            out->type = CMPI_string;
            if (text == nullptr) out->state = CMPI_nullValue;
            else out->value.string = &string(text, false)->h.cmpi;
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
            if (a->ft != arrayFT()) return CMPI_RC_ERR_INVALID_HANDLE;
            ArrayObj *copy = cloneArray(*self<ArrayObj>(a), false);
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
            const char *text = s->ft == stringFT() ? self<StringObj>(s)->chars()
                                                   : s->ft->getCharPtr(s, nullptr);
            out->value.string = &string(text, false)->h.cmpi;
            return CMPI_RC_OK;
        }
        case CMPI_ref:
            if (v->ref == nullptr) break;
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
        case CMPI_ptr:
            out->value.dataPtr = v->dataPtr;
            return CMPI_RC_OK;
        case CMPI_dateTime: case CMPI_enumeration: case CMPI_filter:
            // Objects this broker never makes: kept by reference.
            out->value.dateTime = v->dateTime;
            if (out->value.dateTime == nullptr) break;
            return CMPI_RC_OK;
        default:
            return CMPI_RC_ERR_INVALID_DATA_TYPE;
        }
        out->state = CMPI_nullValue;
        return CMPI_RC_OK;
    }

    // Stores a value into a named slot, replacing an existing one in place.
    CMPIrc store(Slots &slots, const char *name, const CMPIValue *v, CMPIType type,
                 CMPIValueState extra, bool exact = false) {
        if (name == nullptr) return CMPI_RC_ERR_INVALID_PARAMETER;
        CMPIData d;
        if (CMPIrc rc = copyIn(v, type, &d); rc != CMPI_RC_OK) return rc;
        d.state |= extra;
        auto it = findSlot(slots, name, exact);
        if (it != slots.end()) it->second = d;
        else slots.emplace_back(name, d);
        return CMPI_RC_OK;
    }

    CMPIData lookup(const Slots &slots, const char *name, CMPIrc missing, CMPIStatus *rc,
                    bool exact = false) {
        auto it = name != nullptr ? findSlot(slots, name, exact) : slots.end();
        if (it == slots.end()) {
            setRc(rc, missing);
            return nullData();
        }
        setRc(rc, CMPI_RC_OK);
        return it->second;
    }

    CMPIData at(const Slots &slots, CMPICount index, CMPIString **name, CMPIStatus *rc) {
        if (name != nullptr) *name = nullptr;
        if (index >= slots.size()) {
            setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
            return nullData();
        }
        if (name != nullptr) *name = &string(slots[index].first.c_str(), true)->h.cmpi;
        setRc(rc, CMPI_RC_OK);
        return slots[index].second;
    }
};

namespace {

using State = Broker::State;
using Lock = std::lock_guard<std::recursive_mutex>;

State &stateOf(const CMPIBroker *mb) { return *static_cast<State *>(mb->hdl); }

template <class C>
State &ownerOf(const C *c) {
    return *reinterpret_cast<const Header<C> *>(c)->self->owner;
}

// One provider call of a service: holds the lock and knows the fault due.
struct Call {
    Lock lock;
    std::optional<Plan> fault;
    Call(State &st, Service service) : lock(st.mutex), fault(st.enter(service)) {}
};

// A creating service: `make` returns the new CMPI object and sets rc.
template <class Make>
auto create(State &st, Service service, CMPIStatus *rc, Make make) -> decltype(make()) {
    Call call(st, service);
    if (!call.fault) return make();
    if (call.fault->fault == Fault::NullHandle) {
        auto *object = make();
        if (object != nullptr) object->hdl = nullptr;
        return object;
    }
    setRc(rc, call.fault->rc);
    return nullptr;
}

// A getting service: `get` returns the datum and sets rc.
template <class Get>
CMPIData getData(State &st, Service service, CMPIStatus *rc, Get get) {
    Call call(st, service);
    if (call.fault && call.fault->fault != Fault::NullHandle) {
        setRc(rc, call.fault->rc);
        return nullData();
    }
    CMPIData d = get();
    return call.fault ? st.nullHandleCopy(d) : d;
}

// A service that answers with a status.
template <class Act>
CMPIStatus act(State &st, Service service, Act action) {
    Call call(st, service);
    if (call.fault) return status(call.fault->rc);
    return status(action());
}

// An object argument made by this broker and not null; else null with rc set.
template <class T, class C, class FT>
T *argument(const C *c, FT *ft, CMPIStatus *rc) {
    if (c == nullptr) {
        setRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    if (c->ft != ft || c->hdl == nullptr) {
        setRc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    return self<T>(c);
}

template <class C>
CMPIStatus releaseObject(C *c) {
    Object *o = reinterpret_cast<Header<C> *>(c)->self;
    Lock lock(o->owner->mutex);
    if (o->top && !o->released) {
        o->released = true;
        --o->owner->live;
    }
    return status(CMPI_RC_OK);
}

CMPIData notSupportedData(CMPIStatus *rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullData();
}

// ---- CMPIString --------------------------------------------------------

CMPIString *stringClone(const CMPIString *s, CMPIStatus *rc) {
    State &st = ownerOf(s);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.string(self<StringObj>(s)->chars(), true)->h.cmpi;
}

const char *stringGetCharPtr(const CMPIString *s, CMPIStatus *rc) {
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

// ---- CMPIObjectPath ------------------------------------------------------

CMPIObjectPath *pathClone(const CMPIObjectPath *op, CMPIStatus *rc) {
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.clonePath(*self<PathObj>(op), true)->h.cmpi;
}

CMPIStatus setText(const Object *o, std::string &field, const char *text) {
    if (text == nullptr) return status(CMPI_RC_ERR_INVALID_PARAMETER);
    Lock lock(o->owner->mutex);
    field = text;
    return status(CMPI_RC_OK);
}

CMPIString *getText(const CMPIObjectPath *op, Service service, const std::string PathObj::*field,
                    CMPIStatus *rc) {
    State &st = ownerOf(op);
    return create(st, service, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.string((self<PathObj>(op)->*field).c_str(), true)->h.cmpi;
    });
}

CMPIStatus pathSetNameSpace(CMPIObjectPath *op, const char *ns) {
    return setText(self<PathObj>(op), self<PathObj>(op)->ns, ns);
}
CMPIString *pathGetNameSpace(const CMPIObjectPath *op, CMPIStatus *rc) {
    return getText(op, Service::GetNameSpace, &PathObj::ns, rc);
}
CMPIStatus pathSetHostname(CMPIObjectPath *op, const char *hn) {
    return setText(self<PathObj>(op), self<PathObj>(op)->host, hn);
}
CMPIString *pathGetHostname(const CMPIObjectPath *op, CMPIStatus *rc) {
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.string(self<PathObj>(op)->host.c_str(), true)->h.cmpi;
}
CMPIStatus pathSetClassName(CMPIObjectPath *op, const char *cn) {
    return setText(self<PathObj>(op), self<PathObj>(op)->cls, cn);
}
CMPIString *pathGetClassName(const CMPIObjectPath *op, CMPIStatus *rc) {
    return getText(op, Service::GetClassName, &PathObj::cls, rc);
}

CMPIStatus pathAddKey(CMPIObjectPath *op, const char *name, const CMPIValue *value,
                      const CMPIType type) {
    State &st = ownerOf(op);
    return act(st, Service::AddKey, [&] {
        return st.store(self<PathObj>(op)->keys, name, value, type, CMPI_keyValue);
    });
}

CMPIData pathGetKey(const CMPIObjectPath *op, const char *name, CMPIStatus *rc) {
    State &st = ownerOf(op);
    return getData(st, Service::GetKey, rc, [&] {
        return st.lookup(self<PathObj>(op)->keys, name, CMPI_RC_ERR_NOT_FOUND, rc);
    });
}

CMPIData pathGetKeyAt(const CMPIObjectPath *op, CMPICount index, CMPIString **name,
                      CMPIStatus *rc) {
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    return st.at(self<PathObj>(op)->keys, index, name, rc);
}

CMPICount pathGetKeyCount(const CMPIObjectPath *op, CMPIStatus *rc) {
    Lock lock(ownerOf(op).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<PathObj>(op)->keys.size());
}

CMPIStatus pathSetNameSpaceFrom(CMPIObjectPath *op, const CMPIObjectPath *src) {
    CMPIStatus rc = status(CMPI_RC_OK);
    Lock lock(ownerOf(op).mutex);
    if (auto *from = argument<PathObj>(src, pathFT(), &rc)) self<PathObj>(op)->ns = from->ns;
    return rc;
}

CMPIStatus pathSetHostAndNameSpaceFrom(CMPIObjectPath *op, const CMPIObjectPath *src) {
    CMPIStatus rc = status(CMPI_RC_OK);
    Lock lock(ownerOf(op).mutex);
    if (auto *from = argument<PathObj>(src, pathFT(), &rc)) {
        self<PathObj>(op)->ns = from->ns;
        self<PathObj>(op)->host = from->host;
    }
    return rc;
}

CMPIData pathClassQualifier(const CMPIObjectPath *, const char *, CMPIStatus *rc) {
    return notSupportedData(rc);
}
CMPIData pathPropertyQualifier(const CMPIObjectPath *, const char *, const char *,
                               CMPIStatus *rc) {
    return notSupportedData(rc);
}
CMPIData pathMethodQualifier(const CMPIObjectPath *, const char *, const char *, CMPIStatus *rc) {
    return notSupportedData(rc);
}
CMPIData pathParameterQualifier(const CMPIObjectPath *, const char *, const char *, const char *,
                                CMPIStatus *rc) {
    return notSupportedData(rc);
}

CMPIString *pathToString(const CMPIObjectPath *op, CMPIStatus *rc) {
    State &st = ownerOf(op);
    std::string text = formatPath(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.string(text.c_str(), true)->h.cmpi;
}

// ---- CMPIInstance ----------------------------------------------------------

CMPIInstance *instanceClone(const CMPIInstance *inst, CMPIStatus *rc) {
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.cloneInstance(*self<InstanceObj>(inst), true)->h.cmpi;
}

CMPIData instanceGetProperty(const CMPIInstance *inst, const char *name, CMPIStatus *rc) {
    State &st = ownerOf(inst);
    return getData(st, Service::GetProperty, rc, [&] {
        return st.lookup(self<InstanceObj>(inst)->props, name, CMPI_RC_ERR_NO_SUCH_PROPERTY, rc);
    });
}

CMPIData instanceGetPropertyAt(const CMPIInstance *inst, CMPICount index, CMPIString **name,
                               CMPIStatus *rc) {
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    return st.at(self<InstanceObj>(inst)->props, index, name, rc);
}

CMPICount instanceGetPropertyCount(const CMPIInstance *inst, CMPIStatus *rc) {
    Lock lock(ownerOf(inst).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<InstanceObj>(inst)->props.size());
}

CMPIStatus instanceSetProperty(const CMPIInstance *inst, const char *name, const CMPIValue *value,
                               CMPIType type) {
    State &st = ownerOf(inst);
    return act(st, Service::SetProperty, [&] {
        auto *i = self<InstanceObj>(inst);
        // Properties outside the filter are dropped, as a broker does.
        if (name != nullptr && i->filter &&
            std::none_of(i->filter->begin(), i->filter->end(),
                         [&](const std::string &n) { return sameName(n, name); }))
            return CMPI_RC_OK;
        return st.store(i->props, name, value, type, 0);
    });
}

CMPIObjectPath *instanceGetObjectPath(const CMPIInstance *inst, CMPIStatus *rc) {
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.clonePath(*self<InstanceObj>(inst)->path, true)->h.cmpi;
}

CMPIStatus instanceSetPropertyFilter(CMPIInstance *inst, const char **properties,
                                     const char **keys) {
    Lock lock(ownerOf(inst).mutex);
    auto *i = self<InstanceObj>(inst);
    if (properties == nullptr) {
        i->filter.reset();
        return status(CMPI_RC_OK);
    }
    i->filter.emplace();
    for (const char **list : {properties, keys})
        for (; list != nullptr && *list != nullptr; ++list) i->filter->emplace_back(*list);
    return status(CMPI_RC_OK);
}

CMPIStatus instanceSetObjectPath(CMPIInstance *inst, const CMPIObjectPath *op) {
    State &st = ownerOf(inst);
    Lock lock(st.mutex);
    CMPIStatus rc = status(CMPI_RC_OK);
    if (auto *from = argument<PathObj>(op, pathFT(), &rc))
        self<InstanceObj>(inst)->path = st.clonePath(*from, false);
    return rc;
}

// ---- CMPIArray -------------------------------------------------------------

CMPIArray *arrayClone(const CMPIArray *ar, CMPIStatus *rc) {
    State &st = ownerOf(ar);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.cloneArray(*self<ArrayObj>(ar), true)->h.cmpi;
}

CMPICount arrayGetSize(const CMPIArray *ar, CMPIStatus *rc) {
    Lock lock(ownerOf(ar).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ArrayObj>(ar)->elems.size());
}

CMPIType arrayGetSimpleType(const CMPIArray *ar, CMPIStatus *rc) {
    setRc(rc, CMPI_RC_OK);
    return self<ArrayObj>(ar)->elemType;
}

CMPIData arrayGetElementAt(const CMPIArray *ar, CMPICount index, CMPIStatus *rc) {
    State &st = ownerOf(ar);
    return getData(st, Service::GetElementAt, rc, [&] {
        auto *a = self<ArrayObj>(ar);
        if (index >= a->elems.size()) {
            setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
            return nullData();
        }
        setRc(rc, CMPI_RC_OK);
        return a->elems[index];
    });
}

CMPIStatus arraySetElementAt(CMPIArray *ar, CMPICount index, const CMPIValue *value,
                             CMPIType type) {
    State &st = ownerOf(ar);
    return act(st, Service::SetElementAt, [&] {
        auto *a = self<ArrayObj>(ar);
        if (index >= a->elems.size()) return CMPI_RC_ERR_NO_SUCH_PROPERTY;
        bool chars = a->elemType == CMPI_string && (type == CMPI_chars || type == CMPI_charsptr);
        if (type != a->elemType && !chars) return CMPI_RC_ERR_TYPE_MISMATCH;
        CMPIData d;
        if (CMPIrc rc = st.copyIn(value, type, &d); rc != CMPI_RC_OK) return rc;
        d.type = a->elemType;
        a->elems[index] = d;
        return CMPI_RC_OK;
    });
}

// ---- CMPIArgs --------------------------------------------------------------

CMPIArgs *argsClone(const CMPIArgs *as, CMPIStatus *rc) {
    State &st = ownerOf(as);
    Lock lock(st.mutex);
    auto *copy = st.args(true);
    copy->args = st.cloneSlots(self<ArgsObj>(as)->args);
    setRc(rc, CMPI_RC_OK);
    return &copy->h.cmpi;
}

CMPIStatus argsAddArg(const CMPIArgs *as, const char *name, const CMPIValue *value,
                      const CMPIType type) {
    State &st = ownerOf(as);
    return act(st, Service::AddArg,
               [&] { return st.store(self<ArgsObj>(as)->args, name, value, type, 0); });
}

CMPIData argsGetArg(const CMPIArgs *as, const char *name, CMPIStatus *rc) {
    State &st = ownerOf(as);
    return getData(st, Service::GetArg, rc, [&] {
        return st.lookup(self<ArgsObj>(as)->args, name, CMPI_RC_ERR_NOT_FOUND, rc);
    });
}

CMPIData argsGetArgAt(const CMPIArgs *as, CMPICount index, CMPIString **name, CMPIStatus *rc) {
    State &st = ownerOf(as);
    Lock lock(st.mutex);
    return st.at(self<ArgsObj>(as)->args, index, name, rc);
}

CMPICount argsGetArgCount(const CMPIArgs *as, CMPIStatus *rc) {
    Lock lock(ownerOf(as).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ArgsObj>(as)->args.size());
}

// ---- CMPIContext -----------------------------------------------------------

CMPIContext *contextClone(const CMPIContext *ctx, CMPIStatus *rc) {
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    auto *copy = st.context(true);
    copy->entries = st.cloneSlots(self<ContextObj>(ctx)->entries);
    setRc(rc, CMPI_RC_OK);
    return &copy->h.cmpi;
}

CMPIData contextGetEntry(const CMPIContext *ctx, const char *name, CMPIStatus *rc) {
    State &st = ownerOf(ctx);
    return getData(st, Service::GetEntry, rc, [&] {
        return st.lookup(self<ContextObj>(ctx)->entries, name, CMPI_RC_ERR_NO_SUCH_PROPERTY, rc,
                         true);
    });
}

CMPIData contextGetEntryAt(const CMPIContext *ctx, CMPICount index, CMPIString **name,
                           CMPIStatus *rc) {
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    return st.at(self<ContextObj>(ctx)->entries, index, name, rc);
}

CMPICount contextGetEntryCount(const CMPIContext *ctx, CMPIStatus *rc) {
    Lock lock(ownerOf(ctx).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ContextObj>(ctx)->entries.size());
}

CMPIStatus contextAddEntry(const CMPIContext *ctx, const char *name, const CMPIValue *value,
                           const CMPIType type) {
    State &st = ownerOf(ctx);
    Lock lock(st.mutex);
    return status(st.store(self<ContextObj>(ctx)->entries, name, value, type, 0, true));
}

// ---- CMPIResult ------------------------------------------------------------

CMPIResult *resultClone(const CMPIResult *, CMPIStatus *rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus resultReturnData(const CMPIResult *rslt, const CMPIValue *value, const CMPIType type) {
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnData, [&] {
        Event e{Event::Kind::Data};
        if (CMPIrc rc = st.copyIn(value, type, &e.data); rc != CMPI_RC_OK) return rc;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnInstance(const CMPIResult *rslt, const CMPIInstance *inst) {
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnInstance, [&] {
        CMPIStatus rc = status(CMPI_RC_OK);
        auto *i = argument<InstanceObj>(inst, instanceFT(), &rc);
        if (i == nullptr) return rc.rc;
        Event e{Event::Kind::Instance};
        e.instance = &st.cloneInstance(*i, false)->h.cmpi;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnObjectPath(const CMPIResult *rslt, const CMPIObjectPath *ref) {
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnObjectPath, [&] {
        CMPIStatus rc = status(CMPI_RC_OK);
        auto *p = argument<PathObj>(ref, pathFT(), &rc);
        if (p == nullptr) return rc.rc;
        Event e{Event::Kind::ObjectPath};
        e.path = &st.clonePath(*p, false)->h.cmpi;
        self<ResultObj>(rslt)->events.push_back(e);
        return CMPI_RC_OK;
    });
}

CMPIStatus resultReturnDone(const CMPIResult *rslt) {
    State &st = ownerOf(rslt);
    return act(st, Service::ReturnDone, [&] {
        self<ResultObj>(rslt)->events.push_back(Event{Event::Kind::Done});
        return CMPI_RC_OK;
    });
}

// ---- CMPIBrokerFT: up-calls ------------------------------------------------

CMPIContext *bPrepareAttachThread(const CMPIBroker *, const CMPIContext *ctx) {
    return ctx != nullptr && ctx->ft == contextFT() ? contextClone(ctx, nullptr) : nullptr;
}
CMPIStatus bAttachThread(const CMPIBroker *, const CMPIContext *) { return status(CMPI_RC_OK); }
CMPIStatus bDetachThread(const CMPIBroker *, const CMPIContext *) { return status(CMPI_RC_OK); }
CMPIStatus bDeliverIndication(const CMPIBroker *, const CMPIContext *, const char *,
                              const CMPIInstance *) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
template <class R>
R *unsupported(CMPIStatus *rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration *bEnumerateInstanceNames(const CMPIBroker *, const CMPIContext *,
                                         const CMPIObjectPath *, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIInstance *bGetInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                           const char **, CMPIStatus *rc) {
    return unsupported<CMPIInstance>(rc);
}
CMPIObjectPath *bCreateInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                const CMPIInstance *, CMPIStatus *rc) {
    return unsupported<CMPIObjectPath>(rc);
}
CMPIStatus bModifyInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                           const CMPIInstance *, const char **) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus bDeleteInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIEnumeration *bExecQuery(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                            const char *, const char *, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bEnumerateInstances(const CMPIBroker *, const CMPIContext *,
                                     const CMPIObjectPath *, const char **, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bAssociators(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                              const char *, const char *, const char *, const char *,
                              const char **, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bAssociatorNames(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                  const char *, const char *, const char *, const char *,
                                  CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bReferences(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                             const char *, const char *, const char **, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bReferenceNames(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                 const char *, const char *, CMPIStatus *rc) {
    return unsupported<CMPIEnumeration>(rc);
}
CMPIData bInvokeMethod(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                       const char *, const CMPIArgs *, CMPIArgs *, CMPIStatus *rc) {
    return notSupportedData(rc);
}
CMPIStatus bSetProperty(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                        const char *, const CMPIValue *, CMPIType) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIData bGetProperty(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                      const char *, CMPIStatus *rc) {
    return notSupportedData(rc);
}

// ---- CMPIBrokerEncFT: factories ----------------------------------------------

CMPIInstance *eNewInstance(const CMPIBroker *mb, const CMPIObjectPath *op, CMPIStatus *rc) {
    State &st = stateOf(mb);
    return create(st, Service::NewInstance, rc, [&]() -> CMPIInstance * {
        auto *p = argument<PathObj>(op, pathFT(), rc);
        if (p == nullptr) return nullptr;
        setRc(rc, CMPI_RC_OK);
        return &st.instance(*p, true)->h.cmpi;
    });
}

CMPIObjectPath *eNewObjectPath(const CMPIBroker *mb, const char *ns, const char *cn,
                               CMPIStatus *rc) {
    State &st = stateOf(mb);
    return create(st, Service::NewObjectPath, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.path(ns, cn, true)->h.cmpi;
    });
}

CMPIArgs *eNewArgs(const CMPIBroker *mb, CMPIStatus *rc) {
    State &st = stateOf(mb);
    return create(st, Service::NewArgs, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.args(true)->h.cmpi;
    });
}

CMPIString *eNewString(const CMPIBroker *mb, const char *data, CMPIStatus *rc) {
    State &st = stateOf(mb);
    return create(st, Service::NewString, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.string(data, true)->h.cmpi;
    });
}

CMPIArray *eNewArray(const CMPIBroker *mb, CMPICount max, CMPIType type, CMPIStatus *rc) {
    State &st = stateOf(mb);
    return create(st, Service::NewArray, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.array(max, type, true)->h.cmpi;
    });
}

CMPIDateTime *eNewDateTime(const CMPIBroker *, CMPIStatus *rc) {
    return unsupported<CMPIDateTime>(rc);
}
CMPIDateTime *eNewDateTimeFromBinary(const CMPIBroker *, CMPIUint64, CMPIBoolean,
                                     CMPIStatus *rc) {
    return unsupported<CMPIDateTime>(rc);
}
CMPIDateTime *eNewDateTimeFromChars(const CMPIBroker *, const char *, CMPIStatus *rc) {
    return unsupported<CMPIDateTime>(rc);
}
CMPISelectExp *eNewSelectExp(const CMPIBroker *, const char *, const char *, CMPIArray **,
                             CMPIStatus *rc) {
    return unsupported<CMPISelectExp>(rc);
}
CMPIBoolean eClassPathIsA(const CMPIBroker *, const CMPIObjectPath *, const char *,
                          CMPIStatus *rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return 0;
}
CMPIString *eToString(const CMPIBroker *, const void *, CMPIStatus *rc) {
    return unsupported<CMPIString>(rc);
}
CMPIBoolean eIsOfType(const CMPIBroker *, const void *, const char *, CMPIStatus *rc) {
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return 0;
}
CMPIString *eGetType(const CMPIBroker *, const void *, CMPIStatus *rc) {
    return unsupported<CMPIString>(rc);
}
CMPIString *eGetMessage(const CMPIBroker *, const char *, const char *, CMPIStatus *rc, CMPICount,
                        ...) {
    return unsupported<CMPIString>(rc);
}
CMPIStatus eLogMessage(const CMPIBroker *, LogSeverity, const char *, const char *,
                       const CMPIString *) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus eTrace(const CMPIBroker *, TraceLevel, const char *, const char *, const CMPIString *) {
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

// ---- CMPIBrokerExtFT: thin pthread wrappers ----------------------------------

char *xResolveFileName(const char *) { return nullptr; }
CMPI_THREAD_TYPE xNewThread(CMPI_THREAD_RETURN (*start)(void *), void *parm, int detached) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, start, parm) != 0) return nullptr;
    if (detached) pthread_detach(thread);
    return reinterpret_cast<CMPI_THREAD_TYPE>(thread);
}
int xJoinThread(CMPI_THREAD_TYPE thread, CMPI_THREAD_RETURN *retval) {
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}
int xExitThread(CMPI_THREAD_RETURN value) { pthread_exit(value); }
int xCancelThread(CMPI_THREAD_TYPE thread) {
    return pthread_cancel(reinterpret_cast<pthread_t>(thread));
}
int xThreadSleep(CMPIUint32 msec) {
    timespec t{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
    return nanosleep(&t, nullptr);
}
int xThreadOnce(int *once, void (*init)(void)) {
    static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t is an int");
    return pthread_once(reinterpret_cast<pthread_once_t *>(once), init);
}
// Brokers' headers declare the key as unsigned int or unsigned long: the
// pthread key is carried in whichever it is.
static_assert(sizeof(CMPI_THREAD_KEY_TYPE) >= sizeof(pthread_key_t),
              "a thread key holds a pthread key");
pthread_key_t pthreadKey(CMPI_THREAD_KEY_TYPE key) { return static_cast<pthread_key_t>(key); }
int xCreateThreadKey(CMPI_THREAD_KEY_TYPE *key, void (*cleanup)(void *)) {
    pthread_key_t created;
    int rc = pthread_key_create(&created, cleanup);
    if (rc == 0) *key = static_cast<CMPI_THREAD_KEY_TYPE>(created);
    return rc;
}
int xDestroyThreadKey(CMPI_THREAD_KEY_TYPE key) { return pthread_key_delete(pthreadKey(key)); }
void *xGetThreadSpecific(CMPI_THREAD_KEY_TYPE key) { return pthread_getspecific(pthreadKey(key)); }
int xSetThreadSpecific(CMPI_THREAD_KEY_TYPE key, void *value) {
    return pthread_setspecific(pthreadKey(key), value);
}
CMPI_MUTEX_TYPE xNewMutex(int) {
    auto mutex = std::make_unique<pthread_mutex_t>();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex.get(), &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex.release();  // the provider gives it back to xDestroyMutex
}
void xDestroyMutex(CMPI_MUTEX_TYPE m) {
    std::unique_ptr<pthread_mutex_t> mutex(static_cast<pthread_mutex_t *>(m));
    if (mutex) pthread_mutex_destroy(mutex.get());
}
void xLockMutex(CMPI_MUTEX_TYPE m) {
    if (m != nullptr) pthread_mutex_lock(static_cast<pthread_mutex_t *>(m));
}
void xUnlockMutex(CMPI_MUTEX_TYPE m) {
    if (m != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}
CMPI_COND_TYPE xNewCondition(int) {
    auto cond = std::make_unique<pthread_cond_t>();
    pthread_cond_init(cond.get(), nullptr);
    return cond.release();  // the provider gives it back to xDestroyCondition
}
void xDestroyCondition(CMPI_COND_TYPE c) {
    std::unique_ptr<pthread_cond_t> cond(static_cast<pthread_cond_t *>(c));
    if (cond) pthread_cond_destroy(cond.get());
}
int xCondWait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m) {
    return pthread_cond_wait(static_cast<pthread_cond_t *>(c), static_cast<pthread_mutex_t *>(m));
}
int xTimedCondWait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m, struct timespec *wait) {
    return pthread_cond_timedwait(static_cast<pthread_cond_t *>(c),
                                  static_cast<pthread_mutex_t *>(m), wait);
}
int xSignalCondition(CMPI_COND_TYPE c) {
    return pthread_cond_signal(static_cast<pthread_cond_t *>(c));
}

// ---- Tables ------------------------------------------------------------------

CMPIStringFT *stringFT() {
    static CMPIStringFT ft{CMPIVersion100, releaseObject<CMPIString>, stringClone,
                           stringGetCharPtr};
    return &ft;
}
CMPIObjectPathFT *pathFT() {
    static CMPIObjectPathFT ft{CMPIVersion100,
                               releaseObject<CMPIObjectPath>,
                               pathClone,
                               pathSetNameSpace,
                               pathGetNameSpace,
                               pathSetHostname,
                               pathGetHostname,
                               pathSetClassName,
                               pathGetClassName,
                               pathAddKey,
                               pathGetKey,
                               pathGetKeyAt,
                               pathGetKeyCount,
                               pathSetNameSpaceFrom,
                               pathSetHostAndNameSpaceFrom,
                               pathClassQualifier,
                               pathPropertyQualifier,
                               pathMethodQualifier,
                               pathParameterQualifier,
                               pathToString};
    return &ft;
}
CMPIInstanceFT *instanceFT() {
    static CMPIInstanceFT ft{CMPIVersion100,           releaseObject<CMPIInstance>,
                             instanceClone,            instanceGetProperty,
                             instanceGetPropertyAt,    instanceGetPropertyCount,
                             instanceSetProperty,      instanceGetObjectPath,
                             instanceSetPropertyFilter, instanceSetObjectPath};
    return &ft;
}
CMPIArrayFT *arrayFT() {
    static CMPIArrayFT ft{CMPIVersion100,     releaseObject<CMPIArray>, arrayClone,
                          arrayGetSize,       arrayGetSimpleType,       arrayGetElementAt,
                          arraySetElementAt};
    return &ft;
}
CMPIArgsFT *argsFT() {
    static CMPIArgsFT ft{CMPIVersion100, releaseObject<CMPIArgs>, argsClone,      argsAddArg,
                         argsGetArg,     argsGetArgAt,            argsGetArgCount};
    return &ft;
}
CMPIContextFT *contextFT() {
    static CMPIContextFT ft{CMPIVersion100,    releaseObject<CMPIContext>, contextClone,
                            contextGetEntry,   contextGetEntryAt,          contextGetEntryCount,
                            contextAddEntry};
    return &ft;
}
CMPIResultFT *resultFT() {
    static CMPIResultFT ft{CMPIVersion100,       releaseObject<CMPIResult>, resultClone,
                           resultReturnData,     resultReturnInstance,      resultReturnObjectPath,
                           resultReturnDone};
    return &ft;
}
CMPIBrokerFT *brokerFT() {
    static CMPIBrokerFT ft{0,
                           CMPIVersion100,
                           "testbroker",
                           bPrepareAttachThread,
                           bAttachThread,
                           bDetachThread,
                           bDeliverIndication,
                           bEnumerateInstanceNames,
                           bGetInstance,
                           bCreateInstance,
                           bModifyInstance,
                           bDeleteInstance,
                           bExecQuery,
                           bEnumerateInstances,
                           bAssociators,
                           bAssociatorNames,
                           bReferences,
                           bReferenceNames,
                           bInvokeMethod,
                           bSetProperty,
                           bGetProperty};
    return &ft;
}
CMPIBrokerEncFT *brokerEncFT() {
    static CMPIBrokerEncFT ft{CMPIVersion100,
                              eNewInstance,
                              eNewObjectPath,
                              eNewArgs,
                              eNewString,
                              eNewArray,
                              eNewDateTime,
                              eNewDateTimeFromBinary,
                              eNewDateTimeFromChars,
                              eNewSelectExp,
                              eClassPathIsA,
                              eToString,
                              eIsOfType,
                              eGetType,
                              eGetMessage,
                              eLogMessage,
                              eTrace};
    return &ft;
}
CMPIBrokerExtFT *brokerExtFT() {
    static CMPIBrokerExtFT ft{CMPIVersion100,   xResolveFileName,  xNewThread,
                              xJoinThread,      xExitThread,       xCancelThread,
                              xThreadSleep,     xThreadOnce,       xCreateThreadKey,
                              xDestroyThreadKey, xGetThreadSpecific, xSetThreadSpecific,
                              xNewMutex,        xDestroyMutex,     xLockMutex,
                              xUnlockMutex,     xNewCondition,     xDestroyCondition,
                              xCondWait,        xTimedCondWait,    xSignalCondition};
    return &ft;
}

}  // namespace

// ---- Public side -------------------------------------------------------------

Uncounted::Uncounted() { ++uncountedDepth; }
Uncounted::~Uncounted() { --uncountedDepth; }

Broker::Broker() : state_(std::make_unique<State>()) {
    state_->broker = {state_.get(), brokerFT(), brokerEncFT(), brokerExtFT()};
}

Broker::~Broker() = default;

const CMPIBroker *Broker::cmpi() const { return &state_->broker; }

void Broker::fail(Service service, Fault fault, unsigned skip, CMPIrc rc) {
    Lock lock(state_->mutex);
    state_->plans[static_cast<std::size_t>(service)] = Plan{true, fault, skip, rc};
}

void Broker::clearFaults() {
    Lock lock(state_->mutex);
    state_->plans.fill(Plan{});
}

unsigned Broker::calls(Service service) const {
    Lock lock(state_->mutex);
    return state_->calls[static_cast<std::size_t>(service)];
}

CMPIContext *Broker::newContext() {
    Lock lock(state_->mutex);
    return &state_->context(true)->h.cmpi;
}

void Broker::setPrincipal(CMPIContext *context, std::optional<std::string> principal) {
    Lock lock(state_->mutex);
    Slots &entries = self<ContextObj>(context)->entries;
    if (principal) {
        auto chars = reinterpret_cast<const CMPIValue *>(principal->c_str());
        state_->store(entries, CMPIPrincipal, chars, CMPI_chars, 0, true);
        return;
    }
    auto it = findSlot(entries, CMPIPrincipal, true);
    if (it != entries.end()) entries.erase(it);
}

void Broker::setPrincipalNullText(CMPIContext *context) {
    Lock lock(state_->mutex);
    CMPIValue v{};
    v.string = &state_->string(nullptr, false)->h.cmpi;
    state_->store(self<ContextObj>(context)->entries, CMPIPrincipal, &v, CMPI_string, 0, true);
}

Result Broker::newResult() {
    Lock lock(state_->mutex);
    return Result(&state_->result(true)->h.cmpi);
}

CMPIObjectPath *Broker::newObjectPath(std::string_view nameSpace, std::string_view className) {
    Lock lock(state_->mutex);
    return &state_->path(std::string(nameSpace).c_str(), std::string(className).c_str(), true)
                ->h.cmpi;
}

void Broker::addKey(CMPIObjectPath *path, std::string_view name, std::string_view value) {
    Lock lock(state_->mutex);
    state_->store(self<PathObj>(path)->keys, std::string(name).c_str(),
                  reinterpret_cast<const CMPIValue *>(std::string(value).c_str()), CMPI_chars,
                  CMPI_keyValue);
}

CMPIArgs *Broker::newArgs() {
    Lock lock(state_->mutex);
    return &state_->args(true)->h.cmpi;
}

void Broker::endRequest() {
    Lock lock(state_->mutex);
    state_->objects.clear();
    state_->live = 0;
}

std::size_t Broker::liveObjects() const {
    Lock lock(state_->mutex);
    return state_->live;
}

// ---- Result ------------------------------------------------------------------

const std::vector<Event> &Result::events() const { return self<ResultObj>(result_)->events; }

std::vector<const CMPIInstance *> Result::instances() const {
    std::vector<const CMPIInstance *> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::Instance) out.push_back(e.instance);
    return out;
}

std::vector<const CMPIObjectPath *> Result::paths() const {
    std::vector<const CMPIObjectPath *> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::ObjectPath) out.push_back(e.path);
    return out;
}

std::vector<CMPIData> Result::data() const {
    std::vector<CMPIData> out;
    for (const Event &e : events())
        if (e.kind == Event::Kind::Data) out.push_back(e.data);
    return out;
}

int Result::doneCount() const {
    auto done = [](const Event &e) { return e.kind == Event::Kind::Done; };
    return static_cast<int>(std::count_if(events().begin(), events().end(), done));
}

}  // namespace testbroker
