// The broker itself: its up-calls, factories and thread services, their
// function tables, and the Broker API of test_broker.h.
#include "objects.h"

namespace testbroker {

namespace {

// ---- CMPIBrokerFT: up-calls ------------------------------------------------

CMPIContext *bPrepareAttachThread(const CMPIBroker *, const CMPIContext *ctx)
{
    // The clone is made by contextClone, so it is a counted object that the provider has to
    // release. A null context or one with another function table gives null, because clone casts
    // its argument to this broker's own object without checking it.
    return ctx != nullptr && ctx->ft == contextFT() ? contextFT()->clone(ctx, nullptr) : nullptr;
}
CMPIStatus bAttachThread(const CMPIBroker *, const CMPIContext *)
{
    // Nothing has to be set up per thread. The one thread-local value, uncountedDepth, starts at 0
    // on a new thread, so its calls are counted even if the thread was started inside an Uncounted
    // scope.
    return status(CMPI_RC_OK);
}
CMPIStatus bDetachThread(const CMPIBroker *, const CMPIContext *)
{
    return status(CMPI_RC_OK);
}
CMPIStatus bDeliverIndication(const CMPIBroker *, const CMPIContext *, const char *,
                              const CMPIInstance *)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
// Shared answer of the pointer-returning entries that this broker does not implement. R has to be
// named by the caller since it appears in no parameter. These entries take no lock and never reach
// State::enter, so they are neither counted nor open to planned faults.
template <class R>
R *unsupported(CMPIStatus *rc)
{
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}
CMPIEnumeration *bEnumerateInstanceNames(const CMPIBroker *, const CMPIContext *,
                                         const CMPIObjectPath *, CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIInstance *bGetInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                           const char **, CMPIStatus *rc)
{
    return unsupported<CMPIInstance>(rc);
}
CMPIObjectPath *bCreateInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                const CMPIInstance *, CMPIStatus *rc)
{
    return unsupported<CMPIObjectPath>(rc);
}
CMPIStatus bModifyInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                           const CMPIInstance *, const char **)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus bDeleteInstance(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIEnumeration *bExecQuery(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                            const char *, const char *, CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bEnumerateInstances(const CMPIBroker *, const CMPIContext *,
                                     const CMPIObjectPath *, const char **, CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bAssociators(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                              const char *, const char *, const char *, const char *, const char **,
                              CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bAssociatorNames(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                  const char *, const char *, const char *, const char *,
                                  CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bReferences(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                             const char *, const char *, const char **, CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIEnumeration *bReferenceNames(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                                 const char *, const char *, CMPIStatus *rc)
{
    return unsupported<CMPIEnumeration>(rc);
}
CMPIData bInvokeMethod(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                       const char *, const CMPIArgs *, CMPIArgs *, CMPIStatus *rc)
{
    // The returned datum is a null value of type CMPI_null, so a caller that ignores rc still
    // finds no value to read.
    return notSupportedData(rc);
}
CMPIStatus bSetProperty(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                        const char *, const CMPIValue *, CMPIType)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIData bGetProperty(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *, const char *,
                      CMPIStatus *rc)
{
    return notSupportedData(rc);
}

// ---- CMPIBrokerEncFT: factories ----------------------------------------------

CMPIInstance *eNewInstance(const CMPIBroker *mb, const CMPIObjectPath *op, CMPIStatus *rc)
{
    State &st = stateOf(mb);
    // The return type is spelled out because the lambda returns both nullptr and a typed pointer,
    // which deduction would reject. The argument is checked inside create, so a call with a bad
    // path is still counted, and a planned status fault wins over the argument error.
    return create(st, Service::NewInstance, rc, [&]() -> CMPIInstance * {
        auto *p = argument<PathObj>(op, pathFT(), rc);
        if (p == nullptr) return nullptr;
        setRc(rc, CMPI_RC_OK);
        // The instance takes its own copy of the path, so later changes to op do not reach it.
        // Passing true counts it in liveObjects() until it is released.
        return &st.instance(*p, true)->h.cmpi;
    });
}

CMPIObjectPath *eNewObjectPath(const CMPIBroker *mb, const char *ns, const char *cn, CMPIStatus *rc)
{
    State &st = stateOf(mb);
    return create(st, Service::NewObjectPath, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        // A null namespace or class name is accepted and becomes an empty string.
        return &st.path(ns, cn, true)->h.cmpi;
    });
}

CMPIArgs *eNewArgs(const CMPIBroker *mb, CMPIStatus *rc)
{
    State &st = stateOf(mb);
    return create(st, Service::NewArgs, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        return &st.args(true)->h.cmpi;
    });
}

CMPIString *eNewString(const CMPIBroker *mb, const char *data, CMPIStatus *rc)
{
    State &st = stateOf(mb);
    return create(st, Service::NewString, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        // The text is copied. Null data still yields a string object, one whose text is null but
        // whose hdl is not, which is different from the null hdl of a NullHandle fault.
        return &st.string(data, true)->h.cmpi;
    });
}

CMPIArray *eNewArray(const CMPIBroker *mb, CMPICount max, CMPIType type, CMPIStatus *rc)
{
    State &st = stateOf(mb);
    return create(st, Service::NewArray, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        // The array starts with max null elements. State::array strips the array bit from type and
        // turns the two char types into CMPI_string, so the element type may differ from the one
        // passed.
        return &st.array(max, type, true)->h.cmpi;
    });
}

CMPIDateTime *eNewDateTime(const CMPIBroker *, CMPIStatus *rc)
{
    // No date object is ever created here, which is why State::copyIn keeps date values by
    // reference and does not copy them.
    return unsupported<CMPIDateTime>(rc);
}
CMPIDateTime *eNewDateTimeFromBinary(const CMPIBroker *, CMPIUint64, CMPIBoolean, CMPIStatus *rc)
{
    return unsupported<CMPIDateTime>(rc);
}
CMPIDateTime *eNewDateTimeFromChars(const CMPIBroker *, const char *, CMPIStatus *rc)
{
    return unsupported<CMPIDateTime>(rc);
}
CMPISelectExp *eNewSelectExp(const CMPIBroker *, const char *, const char *, CMPIArray **,
                             CMPIStatus *rc)
{
    return unsupported<CMPISelectExp>(rc);
}
CMPIBoolean eClassPathIsA(const CMPIBroker *, const CMPIObjectPath *, const char *, CMPIStatus *rc)
{
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    // Zero also reads as an ordinary "no", so the caller can tell the two apart by rc alone.
    return 0;
}
CMPIString *eToString(const CMPIBroker *, const void *, CMPIStatus *rc)
{
    return unsupported<CMPIString>(rc);
}
CMPIBoolean eIsOfType(const CMPIBroker *, const void *, const char *, CMPIStatus *rc)
{
    setRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return 0;
}
CMPIString *eGetType(const CMPIBroker *, const void *, CMPIStatus *rc)
{
    return unsupported<CMPIString>(rc);
}
CMPIString *eGetMessage(const CMPIBroker *, const char *, const char *, CMPIStatus *rc, CMPICount,
                        ...)
{
    return unsupported<CMPIString>(rc);
}
CMPIStatus eLogMessage(const CMPIBroker *, LogSeverity, const char *, const char *,
                       const CMPIString *)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}
CMPIStatus eTrace(const CMPIBroker *, TraceLevel, const char *, const char *, const CMPIString *)
{
    return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

// ---- CMPIBrokerExtFT: thin pthread wrappers ----------------------------------

char *xResolveFileName(const char *)
{
    return nullptr;
}
// Returns the pthread_t itself, cast to the handle type, or null if the thread could not be
// started. The start routine and parm are passed through untouched, so parm must stay valid for as
// long as the new thread uses it.
CMPI_THREAD_TYPE xNewThread(CMPI_THREAD_RETURN (*start)(void *), void *parm, int detached)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, start, parm) != 0) return nullptr;
    // A detached thread frees its own resources on exit, so its handle must not be given to
    // xJoinThread afterwards.
    if (detached) pthread_detach(thread);
    return reinterpret_cast<CMPI_THREAD_TYPE>(thread);
}
int xJoinThread(CMPI_THREAD_TYPE thread, CMPI_THREAD_RETURN *retval)
{
    // Blocks until the thread ends and returns 0 or a pthread error number. Each thread may be
    // joined once; retval may be null if the result is not wanted.
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}
int xExitThread(CMPI_THREAD_RETURN value)
{
    // pthread_exit does not return, so the function needs no return statement in spite of its int
    // type.
    pthread_exit(value);
}
int xCancelThread(CMPI_THREAD_TYPE thread)
{
    // This requests cancellation and does not wait for it. With the default settings the target
    // stops at its next cancellation point, so join it before freeing what it uses.
    return pthread_cancel(reinterpret_cast<pthread_t>(thread));
}
int xThreadSleep(CMPIUint32 msec)
{
    // Splits the milliseconds so that the nanosecond part stays below one second, as nanosleep
    // requires: 1500 gives 1 s and 500 * 1000000 = 500000000 ns. The largest remainder, 999, gives
    // 999000000.
    timespec t{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
    // A signal can end the sleep early. The result is then -1, and the time left is not reported
    // because the second argument is null.
    return nanosleep(&t, nullptr);
}
int xThreadOnce(int *once, void (*init)(void))
{
    static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t is an int");
    // The caller's int is used directly as the pthread control word, so it must start as
    // PTHREAD_ONCE_INIT and outlive every use. The assertion above stops the build where the sizes
    // differ.
    return pthread_once(reinterpret_cast<pthread_once_t *>(once), init);
}
// Brokers' headers declare the key as unsigned int or unsigned long: the
// pthread key is carried in whichever it is.
static_assert(sizeof(CMPI_THREAD_KEY_TYPE) >= sizeof(pthread_key_t),
              "a thread key holds a pthread key");
// Narrows the key back to the pthread type. Nothing is lost, because the value was widened from a
// pthread_key_t in xCreateThreadKey.
pthread_key_t pthreadKey(CMPI_THREAD_KEY_TYPE key)
{
    return static_cast<pthread_key_t>(key);
}
int xCreateThreadKey(CMPI_THREAD_KEY_TYPE *key, void (*cleanup)(void *))
{
    pthread_key_t created;
    int rc = pthread_key_create(&created, cleanup);
    // The key is written on success only; on failure the caller's variable keeps its old content
    // and the error number is returned. The cleanup function runs at thread exit for threads whose
    // value is not null.
    if (rc == 0) *key = static_cast<CMPI_THREAD_KEY_TYPE>(created);
    return rc;
}
int xDestroyThreadKey(CMPI_THREAD_KEY_TYPE key)
{
    // Deleting a key does not run the cleanup function, so values still stored under it have to be
    // freed by their owners.
    return pthread_key_delete(pthreadKey(key));
}
void *xGetThreadSpecific(CMPI_THREAD_KEY_TYPE key)
{
    return pthread_getspecific(pthreadKey(key));
}
int xSetThreadSpecific(CMPI_THREAD_KEY_TYPE key, void *value)
{
    return pthread_setspecific(pthreadKey(key), value);
}
CMPI_MUTEX_TYPE xNewMutex(int)
{
    auto mutex = std::make_unique<pthread_mutex_t>();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that holds the mutex can lock it again, but it must then unlock it as
    // many times before another thread gets in.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex.get(), &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex.release();  // the provider gives it back to xDestroyMutex
}
void xDestroyMutex(CMPI_MUTEX_TYPE m)
{
    // Takes ownership back, so the memory is freed on return, after pthread_mutex_destroy has run.
    // The mutex must be unlocked and not used again; null is accepted and does nothing.
    std::unique_ptr<pthread_mutex_t> mutex(static_cast<pthread_mutex_t *>(m));
    if (mutex) pthread_mutex_destroy(mutex.get());
}
void xLockMutex(CMPI_MUTEX_TYPE m)
{
    // A null mutex is skipped here and in xUnlockMutex, so such a pair runs without any exclusion.
    if (m != nullptr) pthread_mutex_lock(static_cast<pthread_mutex_t *>(m));
}
void xUnlockMutex(CMPI_MUTEX_TYPE m)
{
    if (m != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}
CMPI_COND_TYPE xNewCondition(int)
{
    auto cond = std::make_unique<pthread_cond_t>();
    pthread_cond_init(cond.get(), nullptr);
    return cond.release();  // the provider gives it back to xDestroyCondition
}
void xDestroyCondition(CMPI_COND_TYPE c)
{
    std::unique_ptr<pthread_cond_t> cond(static_cast<pthread_cond_t *>(c));
    // The condition is destroyed before the unique_ptr frees its memory at the end of the
    // function. No thread may still be waiting on it.
    if (cond) pthread_cond_destroy(cond.get());
}
int xCondWait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m)
{
    // The caller must hold the mutex, and hold it once: the wait undoes a single lock, so a
    // recursive mutex locked twice would stay held and block the signalling thread. Wakeups can be
    // spurious, so test the awaited condition in a loop.
    return pthread_cond_wait(static_cast<pthread_cond_t *>(c), static_cast<pthread_mutex_t *>(m));
}
int xTimedCondWait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m, struct timespec *wait)
{
    // The time is an absolute deadline on the realtime clock, not a duration: to wait two seconds,
    // pass the current time plus two. Once it has passed the result is ETIMEDOUT, with the mutex
    // held again.
    return pthread_cond_timedwait(static_cast<pthread_cond_t *>(c),
                                  static_cast<pthread_mutex_t *>(m), wait);
}
int xSignalCondition(CMPI_COND_TYPE c)
{
    // Wakes at least one waiter if there is any. A signal sent while nobody waits is lost, so the
    // state it announces must be changed under the mutex.
    return pthread_cond_signal(static_cast<pthread_cond_t *>(c));
}

}  // namespace

// ---- Tables -----------------------------------------------------------------

CMPIBrokerFT *brokerFT()
{
    // The initialisers are matched to the table by position, so their order has to follow the
    // struct's declaration. Being static, the one table serves every Broker; what differs between
    // brokers is reached through the hdl of the CMPIBroker argument.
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
CMPIBrokerEncFT *brokerEncFT()
{
    // Positional like the table above. The first five factories create objects; the entries after
    // them answer that they are not supported.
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
CMPIBrokerExtFT *brokerExtFT()
{
    static CMPIBrokerExtFT ft{CMPIVersion100,    xResolveFileName,   xNewThread,
                              xJoinThread,       xExitThread,        xCancelThread,
                              xThreadSleep,      xThreadOnce,        xCreateThreadKey,
                              xDestroyThreadKey, xGetThreadSpecific, xSetThreadSpecific,
                              xNewMutex,         xDestroyMutex,      xLockMutex,
                              xUnlockMutex,      xNewCondition,      xDestroyCondition,
                              xCondWait,         xTimedCondWait,     xSignalCondition};
    return &ft;
}

// ---- Public side -------------------------------------------------------------

Uncounted::Uncounted()
{
    // A depth and not a flag, so scopes can nest: counting resumes when the outermost one ends. It
    // belongs to the thread, so the object must be destroyed on the thread that created it.
    ++uncountedDepth;
}
Uncounted::~Uncounted()
{
    --uncountedDepth;
}

Broker::Broker() : state_(std::make_unique<State>())
{
    // hdl carries the State, which stateOf reads back in each factory. The State lives on the
    // heap, so this address holds for as long as the Broker owns it.
    state_->broker = {state_.get(), brokerFT(), brokerEncFT(), brokerExtFT()};
}

// Defaulted here, where State is a complete type, because destroying state_ needs its definition.
// It frees all objects, so provider threads must be finished with them by then.
Broker::~Broker() = default;

const CMPIBroker *Broker::cmpi() const
{
    return &state_->broker;
}

void Broker::fail(Service service, Fault fault, unsigned skip, CMPIrc rc)
{
    Lock lock(state_->mutex);
    // Replaces any earlier plan for the service, including what was left of its skip. The skip
    // counts from now and not from the first call ever made; the call counter is left alone.
    state_->plans[static_cast<std::size_t>(service)] = Plan{true, fault, skip, rc};
}

void Broker::clearFaults()
{
    Lock lock(state_->mutex);
    // Makes all plans inactive. The call counters keep their values.
    state_->plans.fill(Plan{});
}

unsigned Broker::calls(Service service) const
{
    Lock lock(state_->mutex);
    // Includes calls that were made to fail, since State::enter counts before it looks at the
    // plan; calls made under Uncounted are left out.
    return state_->calls[static_cast<std::size_t>(service)];
}

CMPIContext *Broker::newContext()
{
    Lock lock(state_->mutex);
    // Goes straight to the State, past create(), so a test's own setup is neither counted as a
    // service call nor hit by a fault. The object does count as live.
    return &state_->context(true)->h.cmpi;
}

void Broker::setPrincipal(CMPIContext *context, std::optional<std::string> principal)
{
    Lock lock(state_->mutex);
    Slots &entries = self<ContextObj>(context)->entries;
    if (principal) {
        // CMPI_chars means that the value pointer is itself the text, hence the cast. store copies
        // the characters, so the local string may go away on return.
        auto chars = reinterpret_cast<const CMPIValue *>(principal->c_str());
        state_->store(entries, CMPIPrincipal, chars, CMPI_chars, 0, true);
        return;
    }
    // Without a principal the entry is removed altogether, so a lookup reports it missing and does
    // not return a null value. Removing an absent entry does nothing.
    auto it = findSlot(entries, CMPIPrincipal, true);
    if (it != entries.end()) entries.erase(it);
}

void Broker::setPrincipalNullText(CMPIContext *context)
{
    Lock lock(state_->mutex);
    CMPIValue v{};
    // Passed as a string object and not as null chars, because copyIn would turn null chars into a
    // null value. This way the entry holds a value whose string object exists but has null text.
    v.string = &state_->string(nullptr, false)->h.cmpi;
    state_->store(self<ContextObj>(context)->entries, CMPIPrincipal, &v, CMPI_string, 0, true);
}

Result Broker::newResult()
{
    Lock lock(state_->mutex);
    return Result(&state_->result(true)->h.cmpi);
}

CMPIObjectPath *Broker::newObjectPath(std::string_view nameSpace, std::string_view className)
{
    Lock lock(state_->mutex);
    // A string_view need not end in a zero byte, so both are copied into temporary strings, which
    // last until path() has copied them again.
    return &state_->path(std::string(nameSpace).c_str(), std::string(className).c_str(), true)
                ->h.cmpi;
}

void Broker::addKey(CMPIObjectPath *path, std::string_view name, std::string_view value)
{
    Lock lock(state_->mutex);
    // The key is marked CMPI_keyValue, as pathAddKey does. The temporaries live to the end of this
    // statement, by which time store has copied both name and value.
    state_->store(self<PathObj>(path)->keys, std::string(name).c_str(),
                  reinterpret_cast<const CMPIValue *>(std::string(value).c_str()), CMPI_chars,
                  CMPI_keyValue);
}

CMPIArgs *Broker::newArgs()
{
    Lock lock(state_->mutex);
    return &state_->args(true)->h.cmpi;
}

void Broker::endRequest()
{
    Lock lock(state_->mutex);
    // Frees released and unreleased objects alike, so no pointer handed out earlier may be used
    // after this. Check liveObjects() first, since the count is reset as well. Plans and call
    // counters carry over to the next request.
    state_->objects.clear();
    state_->live = 0;
}

std::size_t Broker::liveObjects() const
{
    Lock lock(state_->mutex);
    return state_->live;
}

}  // namespace testbroker
