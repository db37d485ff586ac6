// Peak heap of the reader and of an enumeration for one configuration size,
// in a fresh process: `jobqueue_bench_memory <queues>`. Every allocation of
// the process (the provider, the store and the broker alike) goes through
// the counting malloc below, which tracks live bytes as malloc_usable_size
// reports them and their high-water mark. Prints one JSON object.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "JobQueue.h"
#include "bench_support.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void *counted(void *p)
{
    if (p == nullptr) return p;
    long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncount(void *p)
{
    if (p != nullptr) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}
EXPORTED void *calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}
EXPORTED void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
EXPORTED void *realloc(void *p, size_t size)
{
    uncount(p);
    void *q = __libc_realloc(p, size);
    if (q == nullptr && size != 0) counted(p);  // the old block stays
    return counted(q);
}
EXPORTED void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
EXPORTED void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}
EXPORTED int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

namespace {

// Peak live bytes above the level at the start of `operation`.
template <typename Operation>
long long peak_of(Operation operation)
{
    long long base = g_live.load();
    g_peak.store(base);
    operation();
    return g_peak.load() - base;
}

long max_rss_kib()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long long file_bytes(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s QUEUES\n", argv[0]);
        return 2;
    }
    const long n = atol(argv[1]);
    bench::write_config(BENCH_CONFIG, n);
    bench::Session session;
    session.broker.endRequest();
    session.newRequest();

    // An enumeration first, so the process's RSS high-water mark is its own.
    long rssBefore = max_rss_kib();
    long long brokerHeld = 0, enumerated = 0;
    long long enumPeak = peak_of([&] {
        long long base = g_live.load();
        testbroker::Result result = session.broker.newResult();
        if (session.enumInstances(result).rc != CMPI_RC_OK) abort();
        enumerated = static_cast<long long>(result.instances().size());
        brokerHeld = g_live.load() - base;  // the provider has released its records here
    });
    long rssAfter = max_rss_kib();
    session.broker.endRequest();
    session.newRequest();

    long long namesPeak = 0, namesHeld = 0;
    namesPeak = peak_of([&] {
        long long base = g_live.load();
        testbroker::Result result = session.broker.newResult();
        if (session.enumNames(result).rc != CMPI_RC_OK) abort();
        namesHeld = g_live.load() - base;
    });
    session.broker.endRequest();
    session.newRequest();

    // The lookup holds one record however long the file: its peak is the same at every size.
    long long getPeak = peak_of([&] {
        testbroker::Result result = session.broker.newResult();
        if (session.getInstance(result, bench::queue_name(n - 1)).rc != CMPI_RC_OK) abort();
        if (result.instances().size() != 1) abort();
    });
    session.broker.endRequest();
    session.newRequest();

    long long recordsHeld = 0, count = 0;
    long long readPeak = peak_of([&] {
        JobQueueNode *list = nullptr;
        long long base = g_live.load();
        if (read_job_queue_file(BENCH_CONFIG, &list) != 0) abort();
        recordsHeld = g_live.load() - base;
        for (JobQueueNode *node = list; node; node = node->next) ++count;
        free_JobQueue_list(list);
    });
    if (count != n || enumerated != n) abort();

    // The records' own size: each node, its entry, and its two-value OperationalStatus.
    long long own = n * static_cast<long long>(sizeof(JobQueueEntry) + sizeof(JobQueueNode) +
                                               2 * sizeof(int32_t));
    printf(
        "{\"queues\": %ld, \"records_own_bytes\": %lld, \"read_held_bytes\": %lld, "
        "\"read_peak_bytes\": %lld, \"enum_peak_bytes\": %lld, \"enum_broker_held_bytes\": %lld, "
        "\"enum_provider_peak_bytes\": %lld, \"names_peak_bytes\": %lld, "
        "\"names_broker_held_bytes\": %lld, \"names_provider_peak_bytes\": %lld, "
        "\"enum_maxrss_delta_kib\": %ld, \"get_last_peak_bytes\": %lld, \"file_bytes\": %lld}\n",
        n, own, recordsHeld, readPeak, enumPeak, brokerHeld, enumPeak - brokerHeld, namesPeak,
        namesHeld, namesPeak - namesHeld, rssAfter - rssBefore, getPeak, file_bytes(BENCH_CONFIG));
    return 0;
}
