// Fault injection, call counting, ownership, the tables, and concurrent use.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "broker_test_util.h"

using namespace testbroker;
using broker_test::text;
using broker_test::unwritten;

namespace {

// Objects a provider call works on, made without counting.
struct Fixture {
    // Declared first because the initialisers below call it. Members are destroyed in reverse
    // order, so it also outlives result.
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    CMPIContext *ctx = broker.newContext();
    CMPIObjectPath *path = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    // This, array and string stay uninitialised until the constructor body sets them, where the
    // macro calls can run under an Uncounted guard.
    CMPIInstance *inst;
    CMPIArray *array;
    CMPIArgs *args = broker.newArgs();
    CMPIString *string;
    Result result = broker.newResult();

    Fixture()
    {
        broker.addKey(path, "Name", "q1");
        broker.setPrincipal(ctx, "alice");
        // Covers the macro calls down to the end of the constructor. Without it, a test that
        // expects calls(service) to be 1 would also see the fixture's own calls.
        Uncounted uncounted;
        inst = CMNewInstance(mb, path, nullptr);
        // The instance gets exactly one property, and args gets one argument below. The
        // SetProperty and AddArg cases rely on this when they take a count of 2 as proof that
        // their write took effect.
        CMSetProperty(inst, "Name", "q1", CMPI_chars);
        array = CMNewArray(mb, 1, CMPI_string, nullptr);
        CMSetArrayElementAt(array, 0, "e", CMPI_chars);
        CMAddArg(args, "Job", "j", CMPI_chars);
        string = CMNewString(mb, "text", nullptr);
    }
    std::size_t events() const { return result.events().size(); }
    CMPICount keys() const
    {
        // Keeps this lookup out of the counts and away from injected faults, since it runs around
        // the AddKey call under test.
        Uncounted uncounted;
        return CMGetKeyCount(path, nullptr);
    }
};

// What a call handed back: an object or value, whether that object's hdl is
// null, and the code it reported.
struct Outcome {
    bool delivered;
    bool nullHandle;
    CMPIrc rc;
};

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.delivered == b.delivered && a.nullHandle == b.nullHandle && a.rc == b.rc;
}
// gtest prints both sides of a failed comparison with this, so the report shows the outcome and
// the name of the code instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "{delivered " << o.delivered << ", nullHandle " << o.nullHandle << ", "
              << rcName(o.rc) << "}";
}

// Each case also runs with a null status; this lets it build its Outcome without dereferencing the
// pointer.
CMPIrc code(const CMPIStatus *rc)
{
    return rc != nullptr ? rc->rc : CMPI_RC_OK;
}

// Works for any object type with an hdl member. A null object gives {false, false, code} and one
// with a null hdl gives {true, true, code}; the && keeps hdl from being read through a null
// pointer.
template <class T>
Outcome made(T *object, const CMPIStatus *rc)
{
    return {object != nullptr, object != nullptr && object->hdl == nullptr, code(rc)};
}
// The handle is looked at just for strings, so a case of kind Gets has to read a string to notice
// a null hdl. The fixture stores strings in its key, property, element, argument and principal for
// that.
Outcome got(const CMPIData &d, const CMPIStatus *rc)
{
    bool value = !CMIsNullValue(d);
    return {value, value && d.type == CMPI_string && CMIsNullObject(d.value.string), code(rc)};
}
// There is no object to inspect, so nullHandle is false and the caller passes in whether the
// effect took place.
Outcome acted(bool applied, const CMPIStatus &st)
{
    return {applied, false, st.rc};
}

// Groups services by what the caller receives, which decides how a fault shows: an object, a
// CMPIData, a bare char pointer, or a status with a side effect.
enum class Kind { Creates, Gets, Text, Acts };

struct ServiceCase {
    const char *name;
    Service service;
    Kind kind;
    // Makes one counted call to the service. Cases of kind Acts ignore the status pointer and
    // report the CMPIStatus that the call returns.
    std::function<Outcome(Fixture &, CMPIStatus *)> call;
};

const ServiceCase kServices[] = {
    {"NewString", Service::NewString, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMNewString(f.mb, "s", rc), rc); }},
    {"NewObjectPath", Service::NewObjectPath, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMNewObjectPath(f.mb, "ns", "C", rc), rc); }},
    {"NewInstance", Service::NewInstance, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMNewInstance(f.mb, f.path, rc), rc); }},
    {"NewArray", Service::NewArray, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMNewArray(f.mb, 1, CMPI_uint16, rc), rc); }},
    {"NewArgs", Service::NewArgs, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMNewArgs(f.mb, rc), rc); }},
    {"GetNameSpace", Service::GetNameSpace, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMGetNameSpace(f.path, rc), rc); }},
    {"GetClassName", Service::GetClassName, Kind::Creates,
     [](Fixture &f, CMPIStatus *rc) { return made(CMGetClassName(f.path, rc), rc); }},
    {"GetCharPtr", Service::GetCharPtr, Kind::Text,
     [](Fixture &f, CMPIStatus *rc) {
         return Outcome{CMGetCharsPtr(f.string, rc) != nullptr, false, code(rc)};
     }},
    {"GetKey", Service::GetKey, Kind::Gets,
     [](Fixture &f, CMPIStatus *rc) { return got(CMGetKey(f.path, "Name", rc), rc); }},
    {"GetProperty", Service::GetProperty, Kind::Gets,
     [](Fixture &f, CMPIStatus *rc) { return got(CMGetProperty(f.inst, "Name", rc), rc); }},
    {"GetElementAt", Service::GetElementAt, Kind::Gets,
     [](Fixture &f, CMPIStatus *rc) { return got(CMGetArrayElementAt(f.array, 0, rc), rc); }},
    {"GetArg", Service::GetArg, Kind::Gets,
     [](Fixture &f, CMPIStatus *rc) { return got(CMGetArg(f.args, "Job", rc), rc); }},
    {"GetEntry", Service::GetEntry, Kind::Gets,
     [](Fixture &f, CMPIStatus *rc) {
         return got(CMGetContextEntry(f.ctx, CMPIPrincipal, rc), rc);
     }},
    {"AddKey", Service::AddKey, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         // Compares with the count before the call because a failed AddKey must leave it alone.
         // Adding Other to the path with one key takes it from 1 to 2.
         CMPICount before = f.keys();
         CMPIStatus st = CMAddKey(f.path, "Other", "v", CMPI_chars);
         return acted(f.keys() > before, st);
     }},
    {"SetProperty", Service::SetProperty, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMSetProperty(f.inst, "Other", "v", CMPI_chars);
         // Starts after the call under test, so that call is counted and can fail while the check
         // that follows is exempt.
         Uncounted uncounted;
         return acted(CMGetPropertyCount(f.inst, nullptr) == 2, st);
     }},
    {"SetElementAt", Service::SetElementAt, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMSetArrayElementAt(f.array, 0, "new", CMPI_chars);
         Uncounted uncounted;
         // The array has a fixed size, so its count can't show the write. The text is read back
         // instead: "new" if it was applied, "e" from the fixture if not.
         return acted(text(CMGetArrayElementAt(f.array, 0, nullptr).value.string) == "new", st);
     }},
    {"AddArg", Service::AddArg, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMAddArg(f.args, "Other", "v", CMPI_chars);
         Uncounted uncounted;
         return acted(CMGetArgCount(f.args, nullptr) == 2, st);
     }},
    {"ReturnData", Service::ReturnData, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIUint16 v = 0;
         CMPIStatus st = CMReturnData(f.result.cmpi(), &v, CMPI_uint16);
         // The fixture's result starts empty, so one event means that this delivery was recorded.
         return acted(f.events() == 1, st);
     }},
    {"ReturnInstance", Service::ReturnInstance, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMReturnInstance(f.result.cmpi(), f.inst);
         return acted(f.events() == 1, st);
     }},
    {"ReturnObjectPath", Service::ReturnObjectPath, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMReturnObjectPath(f.result.cmpi(), f.path);
         return acted(f.events() == 1, st);
     }},
    {"ReturnDone", Service::ReturnDone, Kind::Acts,
     [](Fixture &f, CMPIStatus *) {
         CMPIStatus st = CMReturnDone(f.result.cmpi());
         return acted(f.events() == 1, st);
     }},
};

// Gives the outcome a provider should see. With no fault the call succeeds. NullObject and
// FailStatus look alike here: nothing delivered, and the injected code.
Outcome expected(Kind kind, std::optional<Fault> fault, CMPIrc code)
{
    if (!fault) return {true, false, CMPI_RC_OK};
    switch (kind) {
    case Kind::Creates:
    case Kind::Gets:
        // The deceptive case: an object arrives and the status says OK, but its hdl is null. A
        // caller that checks just the code or the pointer would miss it.
        if (*fault == Fault::NullHandle) return {true, true, CMPI_RC_OK};
        return {false, false, code};
    // A char pointer has no handle, so NullHandle turns into null text with an OK status, which
    // looks the same as a string made without text.
    case Kind::Text: return {false, false, *fault == Fault::NullHandle ? CMPI_RC_OK : code};
    // These services hand back no object either, so NullHandle acts as a plain failure: the effect
    // is absent and the code is reported.
    case Kind::Acts: return {false, false, code};
    }
    return {};
}

TEST(Faults, EveryKindReachesTheCallerOfEveryService)
{
    const std::optional<Fault> faults[] = {std::nullopt, Fault::NullObject, Fault::NullHandle,
                                           Fault::FailStatus};
    for (const ServiceCase &c : kServices) {
        for (std::optional<Fault> fault : faults) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " fault " << (fault ? static_cast<int>(*fault) : -1));
            // A new fixture for each pairing of service and fault, because the cases change its
            // objects and expect counts that start at zero.
            Fixture f;
            // A skip of 0 makes the first call fail. The code differs from the default
            // CMPI_RC_ERR_FAILED, so the comparison shows that the chosen code reaches the caller.
            if (fault) f.broker.fail(c.service, *fault, 0, CMPI_RC_ERR_ACCESS_DENIED);
            CMPIStatus rc = unwritten();
            EXPECT_EQ(c.call(f, &rc), expected(c.kind, fault, CMPI_RC_ERR_ACCESS_DENIED));
            // Failed calls count as well. This must come before the null-status call below, which
            // would raise the count to 2.
            EXPECT_EQ(f.broker.calls(c.service), 1u);
            c.call(f, nullptr);  // the interface allows a null rc
        }
    }
}

TEST(Faults, SkipLetsThatManyCallsSucceedThenEveryLaterOneFails)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    // With a skip of 2, calls 1 and 2 succeed and calls 3 and 4 fail. The fault stays in force
    // until clearFaults.
    broker.fail(Service::NewString, Fault::NullObject, 2);
    CMPIStatus rc = unwritten();
    EXPECT_NE(CMNewString(mb, "1", &rc), nullptr);
    EXPECT_NE(CMNewString(mb, "2", &rc), nullptr);
    EXPECT_EQ(CMNewString(mb, "3", &rc), nullptr);
    // No code was passed to fail, so this is its default.
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(CMNewString(mb, "4", &rc), nullptr);
    EXPECT_NE(CMNewObjectPath(mb, "ns", "C", &rc), nullptr);  // other services unaffected
    EXPECT_EQ(broker.calls(Service::NewString), 4u);
    EXPECT_EQ(broker.calls(Service::NewObjectPath), 1u);

    broker.clearFaults();
    EXPECT_NE(CMNewString(mb, "5", &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
}

TEST(Faults, CallerSideHelpersAndTextFormsAreNeitherCountedNorFaulted)
{
    Broker broker;
    // Arms faults on services that the helpers and text forms could go through. If one of them
    // took the counted route, it would lose its object or text and the checks below would fail.
    for (Service s :
         {Service::NewObjectPath, Service::NewArgs, Service::AddKey, Service::GetKey,
          Service::GetCharPtr, Service::GetNameSpace, Service::GetClassName, Service::GetProperty})
        broker.fail(s, Fault::NullObject);
    CMPIObjectPath *op = broker.newObjectPath("root/cimv2", "CIM_JobQueue");
    ASSERT_NE(op, nullptr);
    broker.addKey(op, "Name", "q1");
    EXPECT_NE(broker.newArgs(), nullptr);
    CMPIContext *ctx = broker.newContext();
    broker.setPrincipal(ctx, "alice");
    ParsedPath parsed{"root/x", "C", {{"K", "v"}}};
    EXPECT_EQ(formatPath(makePath(broker, parsed)), R"(root/x:C.K="v")");
    EXPECT_EQ(formatPath(op), R"(root/cimv2:CIM_JobQueue.Name="q1")");
    // Zero counts show that the helpers bypassed the accounting, not merely that they survived the
    // faults.
    for (Service s : {Service::NewObjectPath, Service::NewArgs, Service::AddKey, Service::GetKey,
                      Service::GetCharPtr, Service::GetNameSpace, Service::GetClassName})
        EXPECT_EQ(broker.calls(s), 0u);
}

TEST(Ownership, ObjectsLiveUntilReleasedOrTheRequestEnds)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    EXPECT_EQ(broker.liveObjects(), 0u);
    CMPIString *a = CMNewString(mb, "a", nullptr);
    CMPIObjectPath *op = broker.newObjectPath("root/cimv2", "C");
    EXPECT_EQ(broker.liveObjects(), 2u);

    // Values inside a container belong to it; text forms release what they ask for.
    CMAddKey(op, "Name", "q1", CMPI_chars);
    // The path stores its own copy of the string, so this adds no live object, and a can be
    // released later without harming the key.
    CMAddKey(op, "Other", &a, CMPI_string);
    formatPath(op);
    EXPECT_EQ(broker.liveObjects(), 2u);

    // Names handed out by the *At getters are objects of their own.
    CMPIString *name = nullptr;
    CMGetKeyAt(op, 0, &name, nullptr);
    EXPECT_EQ(broker.liveObjects(), 3u);
    CMRelease(name);

    EXPECT_EQ(CMRelease(a).rc, CMPI_RC_OK);
    EXPECT_EQ(CMRelease(a).rc, CMPI_RC_OK);  // a second release is harmless
    // Releasing twice must not subtract twice: three objects, less name and a, leaves the path.
    EXPECT_EQ(broker.liveObjects(), 1u);
    // The key still reads "a" after the string it was set from is gone.
    EXPECT_EQ(text(CMGetKey(op, "Other", nullptr).value.string), "a");

    // The returned handles are dropped on purpose: the broker owns what they refer to, so both
    // stay alive until the request ends.
    broker.newResult();
    broker.newContext();
    // The path, the result and the context. The string read from the key isn't counted, because it
    // belongs to the path.
    EXPECT_EQ(broker.liveObjects(), 3u);
    // Releases whatever is left, so op must not be used after this point. The broker and its
    // tables stay usable, as the next call shows.
    broker.endRequest();
    EXPECT_EQ(broker.liveObjects(), 0u);
    EXPECT_NE(CMNewString(mb, "after", nullptr), nullptr);
    EXPECT_EQ(broker.liveObjects(), 1u);
}

// Every slot of a function table, as raw pointers, from `first` on.
template <class FT>
std::vector<void *> slots(const FT *ft, std::size_t first)
{
    std::vector<void *> out;
    // Steps by one pointer and stops when a whole pointer no longer fits. With 8-byte pointers, a
    // 56-byte table read from offset 8 gives slots at 8, 16 and so on up to 48, six in all.
    for (std::size_t at = first; at + sizeof(void *) <= sizeof(FT); at += sizeof(void *)) {
        void *p;
        // Copies the bytes because the slots are function pointers of many types, which can't
        // portably be read through a void pointer lvalue.
        std::memcpy(&p, reinterpret_cast<const char *>(ft) + at, sizeof p);
        out.push_back(p);
    }
    return out;
}

TEST(Tables, NoSlotOfAnyTableIsNull)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    CMPIObjectPath *op = broker.newObjectPath("root/cimv2", "C");
    const std::size_t first = sizeof(void *);  // after ftVersion and its padding
    struct Table {
        const char *name;
        std::vector<void *> slots;
        std::size_t count;
    };
    // The broker table begins its functions further in than the others: with 8-byte pointers at
    // offset 16 instead of 8.
    const Table tables[] = {
        {"broker", slots(mb->bft, 8 + sizeof(void *)), 18},
        {"encapsulated", slots(mb->eft, first), 16},
        {"extended", slots(mb->xft, first), 20},
        {"context", slots(broker.newContext()->ft, first), 6},
        {"result", slots(broker.newResult().cmpi()->ft, first), 6},
        {"string", slots(CMNewString(mb, "s", nullptr)->ft, first), 3},
        {"path", slots(op->ft, first), 19},
        {"instance", slots(CMNewInstance(mb, op, nullptr)->ft, first), 9},
        {"array", slots(CMNewArray(mb, 1, CMPI_uint8, nullptr)->ft, first), 6},
        {"args", slots(broker.newArgs()->ft, first), 6},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.name);
        // Catches a table whose layout differs from the expected one, such as headers with an
        // extra slot, which the null check alone would let through.
        EXPECT_EQ(t.slots.size(), t.count);
        for (std::size_t i = 0; i < t.slots.size(); ++i) EXPECT_NE(t.slots[i], nullptr) << i;
    }
}

TEST(Tables, UnimplementedSlotsAnswerNotSupported)
{
    Broker broker;
    const CMPIBroker *mb = broker.cmpi();
    CMPIContext *ctx = broker.newContext();
    CMPIObjectPath *op = broker.newObjectPath("root/cimv2", "C");
    using Call = std::function<CMPIrc()>;
    // Shared by the calls below, which capture it by reference; the loop presets it before each
    // one.
    CMPIStatus rc;
    // The service call is this lambda's argument, so it has finished and written rc before the
    // body reads it. The parameter is auto because the services return different pointer and
    // boolean types, each of which has to be false.
    auto viaRc = [&](auto result) {
        EXPECT_FALSE(result);
        return rc.rc;
    };
    auto viaData = [&](CMPIData d) {
        EXPECT_EQ(d.type, CMPI_null);
        return rc.rc;
    };
    // Services with a status out-param go through one of the two lambdas; those that return a
    // CMPIStatus give up its code directly.
    const std::pair<const char *, Call> calls[] = {
        {"enumerateInstanceNames",
         [&] { return viaRc(mb->bft->enumerateInstanceNames(mb, ctx, op, &rc)); }},
        {"getInstance", [&] { return viaRc(mb->bft->getInstance(mb, ctx, op, nullptr, &rc)); }},
        {"invokeMethod",
         [&] { return viaData(mb->bft->invokeMethod(mb, ctx, op, "M", nullptr, nullptr, &rc)); }},
        {"deleteInstance", [&] { return mb->bft->deleteInstance(mb, ctx, op).rc; }},
        {"deliverIndication",
         [&] { return mb->bft->deliverIndication(mb, ctx, "ns", nullptr).rc; }},
        {"newDateTime", [&] { return viaRc(CMNewDateTime(mb, &rc)); }},
        {"newSelectExp", [&] { return viaRc(mb->eft->newSelectExp(mb, "q", "l", nullptr, &rc)); }},
        {"classPathIsA", [&] { return viaRc(CMClassPathIsA(mb, op, "C", &rc)); }},
        {"getMessage", [&] { return viaRc(mb->eft->getMessage(mb, "id", "text", &rc, 0)); }},
        {"logMessage",
         [&] { return CMLogMessage(mb, static_cast<LogSeverity>(1), "id", "t", nullptr).rc; }},
        {"trace",
         [&] { return CMTraceMessage(mb, static_cast<TraceLevel>(1), "c", "t", nullptr).rc; }},
        {"getClassQualifier", [&] { return viaData(op->ft->getClassQualifier(op, "Key", &rc)); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // Without this, a service that never wrote its status would pass on the code left by the
        // one before.
        rc = unwritten();
        EXPECT_EQ(call(), CMPI_RC_ERR_NOT_SUPPORTED);
    }
}

// The key is carried in whichever width the headers give it.
TEST(Threads, ThreadKeysHoldOneValuePerKeyAndThread)
{
    Broker broker;
    const CMPIBrokerExtFT *x = broker.cmpi()->xft;
    CMPI_THREAD_KEY_TYPE first{}, second{};
    ASSERT_EQ(x->createThreadKey(&first, nullptr), 0);
    ASSERT_EQ(x->createThreadKey(&second, nullptr), 0);
    EXPECT_NE(first, second);
    int mine = 0, other = 0, theirs = 0;
    ASSERT_EQ(x->setThreadSpecific(first, &mine), 0);
    ASSERT_EQ(x->setThreadSpecific(second, &other), 0);
    // Preset to a non-null address, so the null check below proves that the thread ran and found
    // no value of its own.
    void *seenThere = &mine;
    std::thread([&] {
        seenThere = x->getThreadSpecific(first);
        // Stores a value under the same key in the other thread. This thread must still read &mine
        // afterwards.
        x->setThreadSpecific(first, &theirs);
    }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(x->getThreadSpecific(first), &mine);
    EXPECT_EQ(x->getThreadSpecific(second), &other);
    EXPECT_EQ(x->destroyThreadKey(second), 0);
    EXPECT_EQ(x->destroyThreadKey(first), 0);
}

TEST(Threads, ConcurrentProviderCallsOnOneBrokerAreSafe)
{
    Fixture f;
    // Four threads of 200 rounds each make the 800 calls that are checked at the end.
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures f by reference, which is sound because the threads are joined before f leaves
        // scope.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CMPIInstance *inst = CMNewInstance(f.mb, f.path, nullptr);
                CMSetProperty(inst, "Name", "q", CMPI_chars);
                CMGetKey(f.path, "Name", nullptr);
                // The result records a copy, so the instance can be released right after it was
                // returned.
                CMReturnInstance(f.result.cmpi(), inst);
                CMRelease(inst);
            }
        });
    }
    // The checks below read counters and events that the threads write, so the threads must all
    // have ended first.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(f.broker.calls(Service::NewInstance), unsigned{kThreads * kRounds});
    EXPECT_EQ(f.broker.calls(Service::GetKey), unsigned{kThreads * kRounds});
    EXPECT_EQ(f.result.instances().size(), std::size_t{kThreads * kRounds});
    // context, path, args, result and the fixture's own three
    EXPECT_EQ(f.broker.liveObjects(), 7u);
}

}  // namespace
