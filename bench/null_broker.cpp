/*
 * Acts as a CMPI broker that counts what a provider returns and keeps none of it, so enumerations
 * run with little broker work. newResult() clears the return counts and rewinds an arena, from
 * which the provider's strings, paths, instances and arrays are then carved. Returning an instance
 * or a path rewinds the arena again, which ends the life of everything made in it so far; the
 * release functions therefore have nothing to do. Function table entries not set here stay null,
 * so a provider may call only the ones filled in. Nothing is locked, so one broker serves one
 * thread at a time.
 */
#include "null_broker.h"

#include <cstring>
#include <memory>
#include <vector>

namespace bench {

// Every object points back at the broker state through its handle's owner.
struct Text {
    CMPIString object;
    NullBroker::State *state;
};
struct Path {
    // Must stay the first member: the path functions cast a CMPIObjectPath pointer back to Path,
    // which works only while both share an address.
    CMPIObjectPath object;
    NullBroker::State *state;
};
struct Instance {
    // First for the same reason, as set_property casts back to Instance.
    CMPIInstance object;
    NullBroker::State *state;
};
struct Array {
    CMPIArray object;
    NullBroker::State *state;
};

struct NullBroker::State {
    // Scratch memory in blocks that are kept and reused.
    std::vector<std::unique_ptr<char[]>> blocks;
    // Index of the block in use and the bytes already handed out from it.
    size_t block = 0, used = 0;
    static constexpr size_t kBlock = 64 * 1024;

    // Hands out uninitialized memory that no one frees singly. A request must fit in one block
    // after rounding, as a piece never spans two.
    void *take(size_t size)
    {
        // Rounds up to a multiple of 16 so the next piece stays aligned: 33 becomes 48, and 48
        // stays 48.
        size = (size + 15) & ~size_t{15};
        if (blocks.empty() || used + size > kBlock) {
            // The very first call stays at index 0; later ones step forward and allocate only past
            // the last kept block. With 65520 bytes used, a request for 32 would reach 65552, over
            // the 65536 limit, so it starts the next block at offset 0.
            if (!blocks.empty()) ++block;
            if (block == blocks.size()) blocks.push_back(std::make_unique<char[]>(kBlock));
            used = 0;
        }
        void *p = blocks[block].get() + used;
        used += size;
        return p;
    }
    // Keeps the blocks, so later requests reuse them without allocating, but every pointer from
    // take() becomes stale.
    void reset() { block = used = 0; }

    CMPIBroker broker{};
    CMPIBrokerFT bft{};
    CMPIBrokerEncFT eft{};
    CMPIContext context{};
    CMPIContextFT contextFt{};
    CMPIResult result{};
    CMPIResultFT resultFt{};
    // The request path: its own object, never in the arena.
    Path request{};
    // The return count restarts with each newResult(), whereas textBytes keeps adding up over the
    // broker's life.
    size_t returned = 0, textBytes = 0;
    int done = 0;
};

namespace {

NullBroker::State *state_of(const CMPIBroker *b)
{
    return static_cast<NullBroker::State *>(b->hdl);
}

CMPIStatus ok()
{
    return CMPIStatus{CMPI_RC_OK, nullptr};
}
// Callers may pass a null rc when they don't want the status.
void set_ok(CMPIStatus *rc)
{
    if (rc) *rc = ok();
}

CMPIStatus release_string(CMPIString *)
{
    return ok();
}
const char *char_ptr(const CMPIString *s, CMPIStatus *rc)
{
    set_ok(rc);
    return static_cast<const char *>(s->hdl);
}
CMPIStringFT kStringFt = {100, release_string, nullptr, char_ptr};

// Header and text share one piece, the text directly behind the struct: "abc" takes sizeof(Text) +
// 4 bytes before rounding. A null text becomes an empty string.
CMPIString *make_string(NullBroker::State *st, const char *text, CMPIStatus *rc)
{
    size_t n = text ? strlen(text) : 0;
    auto *t = static_cast<Text *>(st->take(sizeof(Text) + n + 1));
    char *copy = reinterpret_cast<char *>(t + 1);
    if (n) memcpy(copy, text, n);
    copy[n] = '\0';
    t->object = CMPIString{copy, &kStringFt};
    t->state = st;
    set_ok(rc);
    return &t->object;
}

size_t value_bytes(const CMPIValue *value, CMPIType type)
{
    if (value == nullptr) return 0;
    // For CMPI_chars the value pointer is itself the address of the text, not of a union holding
    // it. "queue-999" counts 9, while a value of another type counts 1 whatever its width.
    if (type == CMPI_chars) return strlen(reinterpret_cast<const char *>(value));
    return 1;
}

CMPIStatus release_path(CMPIObjectPath *)
{
    return ok();
}
// Each call makes a new string in the arena, valid only until the next reset.
CMPIString *path_namespace(const CMPIObjectPath *op, CMPIStatus *rc)
{
    auto *p = reinterpret_cast<const Path *>(op);
    return make_string(p->state, "root/cimv2", rc);
}
// Stores neither name nor value, so a key cannot be read back; only its size is added up.
CMPIStatus add_key(CMPIObjectPath *op, const char *, const CMPIValue *value, CMPIType type)
{
    reinterpret_cast<Path *>(op)->state->textBytes += value_bytes(value, type);
    return ok();
}
// Value initialization nulls the whole table before the supported entries are set.
CMPIObjectPathFT make_path_ft()
{
    CMPIObjectPathFT ft{};
    ft.ftVersion = 100;
    ft.release = release_path;
    ft.getNameSpace = path_namespace;
    ft.addKey = add_key;
    return ft;
}
CMPIObjectPathFT kPathFt = make_path_ft();

CMPIStatus release_instance(CMPIInstance *)
{
    return ok();
}
CMPIStatus set_property(const CMPIInstance *inst, const char *, const CMPIValue *value,
                        CMPIType type)
{
    reinterpret_cast<const Instance *>(inst)->state->textBytes += value_bytes(value, type);
    return ok();
}
CMPIInstanceFT make_instance_ft()
{
    CMPIInstanceFT ft{};
    ft.ftVersion = 100;
    ft.release = release_instance;
    ft.setProperty = set_property;
    return ft;
}
CMPIInstanceFT kInstanceFt = make_instance_ft();

CMPIStatus release_array(CMPIArray *)
{
    return ok();
}
CMPIStatus set_element(CMPIArray *, CMPICount, const CMPIValue *, CMPIType)
{
    return ok();
}
CMPIArrayFT make_array_ft()
{
    CMPIArrayFT ft{};
    ft.ftVersion = 100;
    ft.release = release_array;
    ft.setElementAt = set_element;
    return ft;
}
CMPIArrayFT kArrayFt = make_array_ft();

// Ignores the namespace and class name. Arena memory may still hold an older object, so both
// members are written in full.
CMPIObjectPath *new_path(const CMPIBroker *b, const char *, const char *, CMPIStatus *rc)
{
    auto *p = static_cast<Path *>(state_of(b)->take(sizeof(Path)));
    p->object = CMPIObjectPath{nullptr, &kPathFt};
    p->object.hdl = p;
    p->state = state_of(b);
    set_ok(rc);
    return &p->object;
}
CMPIInstance *new_instance(const CMPIBroker *b, const CMPIObjectPath *, CMPIStatus *rc)
{
    auto *i = static_cast<Instance *>(state_of(b)->take(sizeof(Instance)));
    i->object = CMPIInstance{nullptr, &kInstanceFt};
    i->object.hdl = i;
    i->state = state_of(b);
    set_ok(rc);
    return &i->object;
}
// The element count and type are ignored because set_element drops its values, so a long array
// takes no more memory than a short one.
CMPIArray *new_array(const CMPIBroker *b, CMPICount, CMPIType, CMPIStatus *rc)
{
    auto *a = static_cast<Array *>(state_of(b)->take(sizeof(Array)));
    a->object = CMPIArray{nullptr, &kArrayFt};
    a->object.hdl = a;
    a->state = state_of(b);
    set_ok(rc);
    return &a->object;
}
CMPIString *new_string(const CMPIBroker *b, const char *text, CMPIStatus *rc)
{
    return make_string(state_of(b), text, rc);
}

NullBroker::State *state_of(const CMPIResult *r)
{
    return static_cast<NullBroker::State *>(r->hdl);
}
// Leaves the arena alone, unlike the two functions below, so objects made earlier stay usable.
CMPIStatus return_data(const CMPIResult *r, const CMPIValue *, CMPIType)
{
    ++state_of(r)->returned;
    return ok();
}
// What is returned is dropped at once, and its memory with it.
CMPIStatus return_instance(const CMPIResult *r, const CMPIInstance *)
{
    ++state_of(r)->returned;
    state_of(r)->reset();
    return ok();
}
// Rewinding per path keeps the arena at the size of one queue's objects however many are returned.
// The provider must not touch the path afterwards; the request path lies outside the arena and
// survives.
CMPIStatus return_path(const CMPIResult *r, const CMPIObjectPath *)
{
    ++state_of(r)->returned;
    state_of(r)->reset();
    return ok();
}
// Counted rather than flagged, so a caller can tell a repeated call from a single one.
CMPIStatus return_done(const CMPIResult *r)
{
    ++state_of(r)->done;
    return ok();
}

}  // namespace

NullBroker::NullBroker() : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.bft.brokerName = "null";
    s.bft.brokerVersion = 100;
    s.eft.ftVersion = 100;
    s.eft.newInstance = new_instance;
    s.eft.newObjectPath = new_path;
    s.eft.newString = new_string;
    s.eft.newArray = new_array;
    s.broker = CMPIBroker{&s, &s.bft, &s.eft, nullptr};
    // The context's table has no entries at all, so a provider can pass the context along but not
    // query it.
    s.context = CMPIContext{&s, &s.contextFt};
    s.resultFt.ftVersion = 100;
    s.resultFt.returnData = return_data;
    s.resultFt.returnInstance = return_instance;
    s.resultFt.returnObjectPath = return_path;
    s.resultFt.returnDone = return_done;
    s.result = CMPIResult{&s, &s.resultFt};
    s.request.object = CMPIObjectPath{&s.request, &kPathFt};
    s.request.state = &s;
}

// Defined here because unique_ptr needs the complete State to delete it.
NullBroker::~NullBroker() = default;

const CMPIBroker *NullBroker::cmpi() const
{
    return &state_->broker;
}
const CMPIContext *NullBroker::context() const
{
    return &state_->context;
}
const CMPIObjectPath *NullBroker::classPath() const
{
    return &state_->request.object;
}
// Hands out the same result object each time, so counts must be read before the next call clears
// them.
const CMPIResult *NullBroker::newResult()
{
    state_->returned = 0;
    state_->done = 0;
    state_->reset();
    return &state_->result;
}
size_t NullBroker::returned() const
{
    return state_->returned;
}
int NullBroker::done() const
{
    return state_->done;
}
size_t NullBroker::textBytes() const
{
    return state_->textBytes;
}

}  // namespace bench
