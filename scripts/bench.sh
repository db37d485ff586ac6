#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) in build-bench and runs them:
# time per operation and per queue for 10, 1,000 and 100,000 job queues, then
# peak heap per size, each size in a fresh process. Prints a summary with the
# ratios against the goals; the raw results stay in build-bench/results/.
# BENCH_ARGS passes extra Google Benchmark flags (e.g. --benchmark_filter=Read).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake make g++ libbenchmark-dev python3

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJOBQUEUE_SANITIZE=OFF -DJOBQUEUE_BUILD_TESTS=OFF \
    -DJOBQUEUE_BUILD_BENCHMARKS=ON -DCIM_PREFIX="$PWD/$build/cim" >/dev/null
cmake --build "$build" -j"$(nproc)" --target jobqueue_bench jobqueue_bench_memory

results="$PWD/$build/results"
mkdir -p "$results"
# The generated configurations go to a directory on the same disk as the
# provider's, so the reader and the floor read the same kind of file.
export TMPDIR="$PWD/$build/tmp"
mkdir -p "$TMPDIR"

"$build/bench/jobqueue_bench" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
    --benchmark_report_aggregates_only=true --benchmark_out="$results/time.json" \
    --benchmark_out_format=json ${BENCH_ARGS:-}
: >"$results/memory.jsonl"
for n in 10 1000 100000; do
  "$build/bench/jobqueue_bench_memory" "$n" >>"$results/memory.jsonl"
done

python3 - "$results/time.json" "$results/memory.jsonl" <<'PY'
import json, sys
time = json.load(open(sys.argv[1]))
per = {}   # (op, n) -> (median ns per op, median ns per queue)
for b in time["benchmarks"]:
    # The median of the repetitions, or the one run when there is no aggregate.
    if b.get("aggregate_name", "median") != "median":
        continue
    op, n = b["run_name"].split("/")[:2]
    unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    per[(op, int(n))] = (b["real_time"] * unit, b["per_queue"] * 1e9)
sizes = sorted({n for _, n in per})
ops = ["BM_GetlineFloor", "BM_ReadRecords", "BM_EnumerateNames", "BM_EnumerateInstances",
       "BM_GetLastQueue", "BM_StateChange"]
print("\n| operation | " + " | ".join(f"{n} queues: per op / per queue" for n in sizes) +
      " | per queue 100k / 1k |")
print("|---|" + "---|" * (len(sizes) + 1))
for op in ops:
    if not all((op, n) in per for n in sizes):
        continue
    cells = [f"{per[(op, n)][0] / 1e3:,.1f} us / {per[(op, n)][1]:,.0f} ns" for n in sizes]
    ratio = per[(op, 100000)][1] / per[(op, 1000)][1]
    print(f"| {op[3:]} | " + " | ".join(cells) + f" | {ratio:.2f} |")
if ("BM_ReadRecords", 100000) in per:
    r = per[("BM_ReadRecords", 100000)][0] / per[("BM_GetlineFloor", 100000)][0]
    print(f"\nread 100,000 queues / getline floor: {r:.2f} (goal <= 2)")
print("\n| queues | records' own size | read: held / peak | enumerate instances: peak total / broker holds / provider peak | enumerate names: peak total / broker holds / provider peak | ru_maxrss delta of the enumeration |")
print("|---|---|---|---|---|---|")
for line in open(sys.argv[2]):
    m = json.loads(line)
    mib = lambda v: f"{v / 2**20:,.2f} MiB"
    own = m["records_own_bytes"]
    print(f"| {m['queues']:,} | {mib(own)} | {mib(m['read_held_bytes'])} / {mib(m['read_peak_bytes'])} "
          f"({m['read_peak_bytes'] / own:.2f}x) | {mib(m['enum_peak_bytes'])} ({m['enum_peak_bytes'] / own:.2f}x) / "
          f"{mib(m['enum_broker_held_bytes'])} / {mib(m['enum_provider_peak_bytes'])} "
          f"({m['enum_provider_peak_bytes'] / own:.2f}x) | {mib(m['names_peak_bytes'])} / "
          f"{mib(m['names_broker_held_bytes'])} / {mib(m['names_provider_peak_bytes'])} "
          f"({m['names_provider_peak_bytes'] / own:.2f}x) | {m['enum_maxrss_delta_kib'] / 1024:,.1f} MiB |")
PY
