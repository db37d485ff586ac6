// Time per operation (and per queue) for configurations of 10, 1,000 and
// 100,000 job queues: the reader against a bare getline pass over the same
// file, and the provider's operations through the in-process broker.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "JobQueue.h"
#include "bench_support.h"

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

const std::string &read_config(long queues)
{
    static const std::string path = bench::temp_dir() + "/JobQueue.ini";
    return config_of_size(path, queues);
}

const std::string &provider_config(long queues) { return config_of_size(BENCH_CONFIG, queues); }

void per_queue(benchmark::State &state, long queues)
{
    state.counters["queues"] = static_cast<double>(queues);
    state.counters["per_queue"] = benchmark::Counter(
        static_cast<double>(queues), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadRecords(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string &path = read_config(n);
    for (auto _ : state) {
        JobQueueNode *list = nullptr;
        if (read_job_queue_file(path.c_str(), &list) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list);
        free_JobQueue_list(list);
    }
    per_queue(state, n);
}

// The floor: one getline pass over the same file, nothing else.
void BM_GetlineFloor(benchmark::State &state)
{
    const long n = state.range(0);
    const std::string &path = read_config(n);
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
        state.ResumeTiming();
    }
    per_queue(state, n);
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
        return s.enumInstances(r).rc == CMPI_RC_OK && r.instances().size() == static_cast<size_t>(n);
    });
}

void BM_GetLastQueue(benchmark::State &state)
{
    through_broker(state, [](bench::Session &s, testbroker::Result &r, long n) {
        return s.getInstance(r, bench::queue_name(n - 1)).rc == CMPI_RC_OK && r.instances().size() == 1;
    });
}

// Read, update and rewrite of the last queue, with fsync of the new file and
// of its directory.
void BM_StateChange(benchmark::State &state)
{
    CMPIUint16 next = 3;
    through_broker(state, [&next](bench::Session &s, testbroker::Result &r, long n) {
        next = next == 3 ? 2 : 3;
        return s.requestStateChange(r, bench::queue_name(n - 1), next).rc == CMPI_RC_OK &&
               r.data().size() == 1 && r.data()[0].value.uint32 == 0;
    });
}

// Side by side in one run: each size, every operation.
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GetlineFloor)->Apply(sizes);
BENCHMARK(BM_ReadRecords)->Apply(sizes);
BENCHMARK(BM_EnumerateNames)->Apply(sizes);
BENCHMARK(BM_EnumerateInstances)->Apply(sizes);
BENCHMARK(BM_GetLastQueue)->Apply(sizes);
BENCHMARK(BM_StateChange)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
