#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) in build-bench and runs them:
# time per operation and per queue for 1,000 and 100,000 job queues, each
# operation beside its floor, then peak heap per size, each size in a fresh
# process. Prints the ratios against the goals from this one run; the raw
# results stay in build-bench/results/.
#   BENCH_BASELINE=<git revision>  also builds that revision's provider with
#       these benchmarks (in build-bench/baseline) and prints its ratios beside
#   BENCH_ARGS        extra Google Benchmark flags (e.g. --benchmark_filter=Enum)
#   BENCH_REPETITIONS repetitions of each benchmark (default 3; medians are used)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake make g++ libbenchmark-dev libinih-dev python3

build_tree() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DJOBQUEUE_SANITIZE=OFF -DJOBQUEUE_BUILD_TESTS=OFF \
      -DJOBQUEUE_BUILD_BENCHMARKS=ON -DCIM_PREFIX="$2/cim" >/dev/null
  cmake --build "$2" -j"$(nproc)" --target jobqueue_bench jobqueue_bench_memory >/dev/null
}

run_tree() {  # build dir, results dir
  mkdir -p "$2" "$1/tmp"
  # Generated files go to the build tree's disk, as the provider's own do.
  TMPDIR="$1/tmp" "$1/bench/jobqueue_bench" --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
      --benchmark_report_aggregates_only=true --benchmark_out="$2/time.json" \
      --benchmark_out_format=json ${BENCH_ARGS:-} >"$2/time.txt"
  : >"$2/memory.jsonl"
  for n in 1000 100000; do
    "$1/bench/jobqueue_bench_memory" "$n" >>"$2/memory.jsonl"
  done
}

build="$PWD/build-bench"
build_tree "$PWD" "$build"
trees=("$build")
if [[ -n "${BENCH_BASELINE:-}" ]]; then
  # The baseline's provider and store with today's benchmark programs.
  base="$build/baseline"
  # Built afresh every time: git archive dates every file at its commit, so
  # objects of a newer revision built here before would look up to date.
  rm -rf "$base/src" "$base/build" && mkdir -p "$base/src"
  git archive "$BENCH_BASELINE" | tar -x -C "$base/src"
  rm -rf "$base/src/bench" && cp -r bench "$base/src/bench"
  build_tree "$base/src" "$base/build"
  trees+=("$base/build")
fi
labels=()
for tree in "${trees[@]}"; do
  run_tree "$tree" "$tree/results"
  labels+=("$tree/results")
done

python3 - "${labels[@]}" <<'PY'
import json, sys

def load(results):
    per = {}   # (op, n) -> (median ns per op, median ns per queue)
    for b in json.load(open(results + "/time.json"))["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        op, n = b["run_name"].split("/")[:2]
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        # Per queue from wall time, as the ratios are: fsync waits count.
        per[(op[3:], int(n))] = (b["real_time"] * unit, b["real_time"] * unit / int(n))
    memory = {m["queues"]: m for m in map(json.loads, open(results + "/memory.jsonl"))}
    return per, memory

runs = [load(r) for r in sys.argv[1:]]
names = ["this tree"] + (["baseline"] if len(runs) > 1 else [])

def ratio(per, a, b, n):
    return per[(a, n)][0] / per[(b, n)][0] if (a, n) in per and (b, n) in per else float("nan")

def growth(per, op):
    return per[(op, 100000)][1] / per[(op, 1000)][1] if (op, 1000) in per and (op, 100000) in per else float("nan")

goals = [  # label, value of a run, goal, met
    ("EnumerateInstances, null broker / getline floor, 100,000", lambda p, m: ratio(p, "EnumerateInstancesNull", "GetlineFloor", 100000), "<= 2", lambda v: v <= 2),
    ("EnumerateInstanceNames, null broker / getline floor, 100,000", lambda p, m: ratio(p, "EnumerateNamesNull", "GetlineFloor", 100000), "<= 2", lambda v: v <= 2),
    ("EnumerateInstances, null broker / getline floor, 1,000", lambda p, m: ratio(p, "EnumerateInstancesNull", "GetlineFloor", 1000), "(context)", None),
    ("EnumerateInstanceNames, null broker / getline floor, 1,000", lambda p, m: ratio(p, "EnumerateNamesNull", "GetlineFloor", 1000), "(context)", None),
    ("EnumerateInstances, in-process broker / getline floor, 100,000", lambda p, m: ratio(p, "EnumerateInstances", "GetlineFloor", 100000), "(context)", None),
    ("EnumerateInstanceNames, in-process broker / getline floor, 100,000", lambda p, m: ratio(p, "EnumerateNames", "GetlineFloor", 100000), "(context)", None),
    ("enum_all_JobQueue / inih into structs, 100,000", lambda p, m: ratio(p, "EnumAll", "Inih", 100000), "< 1", lambda v: v < 1),
    ("enum_all_JobQueue / inih into structs, 1,000", lambda p, m: ratio(p, "EnumAll", "Inih", 1000), "< 1", lambda v: v < 1),
    ("state change / copy + fsync + rename, 100,000", lambda p, m: ratio(p, "StateChange", "RewriteFloor", 100000), "<= 3", lambda v: v <= 3),
    ("jobqueue-config check / getline floor, 100,000", lambda p, m: ratio(p, "Check", "GetlineFloor", 100000), "<= 5", lambda v: v <= 5),
    ("jobqueue-config check / enum_all_JobQueue, 100,000", lambda p, m: ratio(p, "Check", "EnumAll", 100000), "(context)", None),
    ("getInstance of the last queue: peak heap 100,000 / 1,000", lambda p, m: m[100000]["get_last_peak_bytes"] / m[1000]["get_last_peak_bytes"], "O(1): 1.00", lambda v: v <= 1.01),
]
ops = ["GetlineFloor", "EnumAll", "Inih", "EnumerateNamesNull", "EnumerateInstancesNull",
       "EnumerateNames", "EnumerateInstances", "GetLastQueue", "RewriteFloor", "StateChange", "Check"]
# The floors, and the in-process broker's own growth (its object store), are context.
context = {"GetlineFloor": "(floor)", "Inih": "(floor)", "RewriteFloor": "(floor)",
           "EnumerateNames": "(in-process broker)", "EnumerateInstances": "(in-process broker)"}
for op in ops:
    goals.append((f"per queue 100,000 / 1,000: {op}", lambda p, m, op=op: growth(p, op),
                  context.get(op, "<= 1.2"), None if op in context else (lambda v: v <= 1.2)))

print("\n| ratio | goal | " + " | ".join(names) + " |")
print("|---|---|" + "---|" * len(names))
for label, value, goal, met in goals:
    cells = []
    for per, memory in runs:
        v = value(per, memory)
        cells.append(f"{v:.2f}" + ("" if met is None or v != v else (" met" if met(v) else " MISSED")))
    print(f"| {label} | {goal} | " + " | ".join(cells) + " |")

print("\nContext only (absolute times differ between machines): median per operation / per queue")
print("\n| operation | " + " | ".join(f"{n}: {s}" for s in names for n in ("1,000", "100,000")) + " |")
print("|---|" + "---|" * (2 * len(names)))
for op in ops:
    cells = []
    for per, _ in runs:
        for n in (1000, 100000):
            cells.append(f"{per[(op, n)][0] / 1e3:,.0f} us / {per[(op, n)][1]:,.0f} ns" if (op, n) in per else "-")
    print(f"| {op} | " + " | ".join(cells) + " |")

per, memory = runs[0]
print("\n| queues | file size | records' own size | read: held / peak | enumerate instances: provider peak | enumerate names: provider peak | getInstance of the last: peak |")
print("|---|---|---|---|---|---|---|")
for n, m in sorted(memory.items()):
    mib = lambda v: f"{v / 2**20:,.2f} MiB"
    own = m["records_own_bytes"]
    print(f"| {n:,} | {m.get('file_bytes', 0) / 1e6:,.2f} MB ({m.get('file_bytes', 0) / n:,.0f} B per queue) | {mib(own)} | "
          f"{mib(m['read_held_bytes'])} / {mib(m['read_peak_bytes'])} ({m['read_peak_bytes'] / own:.2f}x) | "
          f"{mib(m['enum_provider_peak_bytes'])} ({m['enum_provider_peak_bytes'] / own:.2f}x) | "
          f"{mib(m['names_provider_peak_bytes'])} ({m['names_provider_peak_bytes'] / own:.2f}x) | "
          f"{m['get_last_peak_bytes'] / 1024:,.1f} KiB |")
PY
