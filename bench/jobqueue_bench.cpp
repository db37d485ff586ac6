// Time per operation (and per queue) for configurations of 1,000 and 100,000
// job queues, each beside the floor it is measured against: the reader, the
// enumerations and jobqueue-config check against a bare getline pass over the
// same file, the reader against inih copying into structs, the state change
// against a bare copy, fsync and rename of the same file. The provider copy runs on the reference
// device layer, as the shipped library does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "bench_support.h"

#ifdef BENCH_HAVE_INIH
#include <ini.h>
#endif

namespace {

// Regenerated only when the size changes, so each size is written once.
const std::string &config_of_size(const std::string &path, long queues)
{
    static std::map<std::string, long> written;
    auto it = written.find(path);
    if (it == written.end() || it->second != queues) {
        bench::write_config(path, queues);
        written[path] = queues;
    }
    return path;
}

// The file enum_all_JobQueue of the benchmark's store reads; the floors read it too.
const std::string &store_config(long queues)
{
    static const std::string path = BENCH_STORE_CONFIG;
    return config_of_size(path, queues);
}

// The file of the benchmark's provider copy.
const std::string &provider_config(long queues)
{
    static const std::string path = BENCH_CONFIG;
    return config_of_size(path, queues);
}

void per_queue(benchmark::State &state, long queues)
{
    state.counters["queues"] = static_cast<double>(queues);
    state.counters["per_queue"] = benchmark::Counter(
        static_cast<double>(queues),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: one getline pass over the same file, nothing else.
void BM_GetlineFloor(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string &path = store_config(n);
    char *line = nullptr;
    size_t capacity = 0;
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        long lines = 0;
        while (getline(&line, &capacity, f) >= 0) ++lines;
        fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    free(line);
    per_queue(state, n);
}

void BM_EnumAll(benchmark::State &state)
{
    const long n = state.range(0);
    store_config(n);
    for (auto _ : state) {
        JobQueueNode *list = nullptr;
        if (enum_all_JobQueue(&list) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list);
        free_JobQueue_list(list);
    }
    per_queue(state, n);
}

#ifdef BENCH_HAVE_INIH
// What a handler written for inih would keep of a queue.
struct InihQueue {
    char SystemCreationClassName[64];
    char CreationClassName[64];
    char SystemName[128];
    char Name[128];
    char ElementName[64];
    char QueueStatusInfo[64];
    int32_t EnabledState, RequestedState, HealthState, MaxJobsOnQueue, QueueStatus;
    std::vector<int32_t> OperationalStatus;
    unsigned seen;  // keys set so far, one bit each
};

struct InihRead {
    std::vector<InihQueue> queues;
    const char *systemName;
};

void copy_text(char *field, size_t capacity, const char *value)
{
    snprintf(field, capacity, "%s", value);
}

// inih reports no section boundaries: a key seen again starts the next queue.
int inih_handler(void *user, const char *section, const char *key, const char *value)
{
    auto *read = static_cast<InihRead *>(user);
    if (strcasecmp(section, "CIM_JobQueue") != 0) return 1;
    static const char *const keys[] = {"SystemCreationClassName",
                                       "CreationClassName",
                                       "Name",
                                       "ElementName",
                                       "QueueStatusInfo",
                                       "EnabledState",
                                       "RequestedState",
                                       "HealthState",
                                       "MaxJobsOnQueue",
                                       "QueueStatus",
                                       "OperationalStatus"};
    unsigned k = 0;
    while (k < sizeof keys / sizeof keys[0] && strcasecmp(key, keys[k]) != 0) ++k;
    if (k == sizeof keys / sizeof keys[0]) return 1;
    if (read->queues.empty() || (read->queues.back().seen & (1u << k))) {
        read->queues.emplace_back();
        InihQueue &q = read->queues.back();
        q = InihQueue{};
        copy_text(q.SystemName, sizeof q.SystemName, read->systemName);
    }
    InihQueue &q = read->queues.back();
    q.seen |= 1u << k;
    switch (k) {
    case 0: copy_text(q.SystemCreationClassName, sizeof q.SystemCreationClassName, value); break;
    case 1: copy_text(q.CreationClassName, sizeof q.CreationClassName, value); break;
    case 2: copy_text(q.Name, sizeof q.Name, value); break;
    case 3: copy_text(q.ElementName, sizeof q.ElementName, value); break;
    case 4: copy_text(q.QueueStatusInfo, sizeof q.QueueStatusInfo, value); break;
    case 5: q.EnabledState = static_cast<int32_t>(strtol(value, nullptr, 10)); break;
    case 6: q.RequestedState = static_cast<int32_t>(strtol(value, nullptr, 10)); break;
    case 7: q.HealthState = static_cast<int32_t>(strtol(value, nullptr, 10)); break;
    case 8: q.MaxJobsOnQueue = static_cast<int32_t>(strtol(value, nullptr, 10)); break;
    case 9: q.QueueStatus = static_cast<int32_t>(strtol(value, nullptr, 10)); break;
    default: {
        q.OperationalStatus.clear();
        const char *p = value;
        while (*p != '\0') {
            while (*p == '{' || *p == ',' || *p == ' ' || *p == '\t') ++p;
            if (*p == '\0' || *p == '}') break;
            char *end = nullptr;
            q.OperationalStatus.push_back(static_cast<int32_t>(strtol(p, &end, 10)));
            p = end > p ? end : p + 1;
        }
    }
    }
    return 1;
}

// inih takes a line that starts with white space for the continuation of the
// value before it; the example layout indents every assignment, so its lines
// reach inih with the indent removed.
char *unindented_line(char *line, int size, void *stream)
{
    if (fgets(line, size, static_cast<FILE *>(stream)) == nullptr) return nullptr;
    size_t blanks = strspn(line, " \t");
    if (blanks > 0) memmove(line, line + blanks, strlen(line + blanks) + 1);
    return line;
}

// The same file through inih into structs, with the system name asked once.
void BM_Inih(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string &path = store_config(n);
    for (auto _ : state) {
        InihRead read{{}, bench::system_name().c_str()};
        FILE *f = fopen(path.c_str(), "rb");
        int failed = f != nullptr ? ini_parse_stream(unindented_line, f, inih_handler, &read) : -1;
        if (f != nullptr) fclose(f);
        if (failed != 0 || read.queues.size() != static_cast<size_t>(n))
            state.SkipWithError("inih read failed");
        benchmark::DoNotOptimize(read.queues.data());
    }
    per_queue(state, n);
}
#endif

template <typename Operation>
void through_broker(benchmark::State &state, Operation operation)
{
    const long n = state.range(0);
    provider_config(n);
    bench::Session session;
    for (auto _ : state) {
        testbroker::Result result = session.broker.newResult();
        if (!operation(session, result, n)) {
            state.SkipWithError("operation failed");
            break;
        }
        // The test broker's release of what it was given is not the provider's time.
        state.PauseTiming();
        session.broker.endRequest();
        session.newRequest();
        state.ResumeTiming();
    }
    per_queue(state, n);
}

template <typename Operation>
void through_null_broker(benchmark::State &state, Operation operation)
{
    const long n = state.range(0);
    provider_config(n);
    bench::NullSession session;
    for (auto _ : state) {
        const CMPIResult *result = session.broker.newResult();
        if (operation(session, result).rc != CMPI_RC_OK ||
            session.broker.returned() != static_cast<size_t>(n) || session.broker.done() != 1) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    per_queue(state, n);
}

void BM_EnumerateNamesNull(benchmark::State &state)
{
    through_null_broker(state,
                        [](bench::NullSession &s, const CMPIResult *r) { return s.enumNames(r); });
}

void BM_EnumerateInstancesNull(benchmark::State &state)
{
    through_null_broker(
        state, [](bench::NullSession &s, const CMPIResult *r) { return s.enumInstances(r); });
}

void BM_EnumerateNames(benchmark::State &state)
{
    through_broker(state, [](bench::Session &s, testbroker::Result &r, long n) {
        return s.enumNames(r).rc == CMPI_RC_OK && r.paths().size() == static_cast<size_t>(n);
    });
}

void BM_EnumerateInstances(benchmark::State &state)
{
    through_broker(state, [](bench::Session &s, testbroker::Result &r, long n) {
        return s.enumInstances(r).rc == CMPI_RC_OK &&
               r.instances().size() == static_cast<size_t>(n);
    });
}

void BM_GetLastQueue(benchmark::State &state)
{
    through_broker(state, [](bench::Session &s, testbroker::Result &r, long n) {
        return s.getInstance(r, bench::queue_name(n - 1)).rc == CMPI_RC_OK &&
               r.instances().size() == 1;
    });
}

// Lock, device, in-place edit of the last queue's state lines into a
// temporary file, fsync of it, rename, fsync of the directory.
void BM_StateChange(benchmark::State &state)
{
    CMPIUint16 next = 3;
    through_broker(state, [&next](bench::Session &s, testbroker::Result &r, long n) {
        next = next == 3 ? 2 : 3;
        return s.requestStateChange(r, bench::queue_name(n - 1), next).rc == CMPI_RC_OK &&
               r.data().size() == 1 && r.data()[0].value.uint32 == 0;
    });
}

bool copy_fsync_rename(const std::string &path, const std::string &temporary,
                       const std::string &dir)
{
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    static char buffer[64 * 1024];
    ssize_t got = 0;
    while (ok && (got = read(in, buffer, sizeof buffer)) > 0) ok = write(out, buffer, got) == got;
    ok = ok && got == 0 && fsync(out) == 0;
    if (in >= 0) close(in);
    if (out >= 0) ok = close(out) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && d >= 0 && fsync(d) == 0;
    if (d >= 0) close(d);
    return ok;
}

// The state change's floor: a bare copy of the same file to a temporary file
// beside it, fsync, rename over it, fsync of the directory.
void BM_RewriteFloor(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string &path = provider_config(n);
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string temporary = dir + "/floor.tmp";
    for (auto _ : state)
        if (!copy_fsync_rename(path, temporary, dir)) state.SkipWithError("copy failed");
    per_queue(state, n);
}

#ifdef BENCH_CONFIG_TOOL
extern "C" char **environ;

// `jobqueue-config check FILE` on the floor's file, as a user runs it: a
// process of its own, every queue and warning printed (to /dev/null).
void BM_Check(benchmark::State &state)
{
    const long n = state.range(0);
    std::string path = store_config(n);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = BENCH_CONFIG_TOOL, verb = "check";
    char *argv[] = {program.data(), verb.data(), path.data(), nullptr};
    for (auto _ : state) {
        pid_t child = -1;
        int status = 0;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
            state.SkipWithError("check failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    per_queue(state, n);
}
#endif

// Side by side in one run: each size, every operation.
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GetlineFloor)->Apply(sizes);
BENCHMARK(BM_EnumAll)->Apply(sizes);
#ifdef BENCH_HAVE_INIH
BENCHMARK(BM_Inih)->Apply(sizes);
#endif
BENCHMARK(BM_EnumerateNamesNull)->Apply(sizes);
BENCHMARK(BM_EnumerateInstancesNull)->Apply(sizes);
BENCHMARK(BM_EnumerateNames)->Apply(sizes);
BENCHMARK(BM_EnumerateInstances)->Apply(sizes);
BENCHMARK(BM_GetLastQueue)->Apply(sizes);
BENCHMARK(BM_RewriteFloor)->Apply(sizes);
BENCHMARK(BM_StateChange)->Apply(sizes);
#ifdef BENCH_CONFIG_TOOL
BENCHMARK(BM_Check)->Apply(sizes);
#endif

}  // namespace

int main(int argc, char **argv)
{
    // Freed memory stays in the heap: glibc handing it back to the kernel and
    // faulting it in again is not the provider's time.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
