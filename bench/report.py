#!/usr/bin/env python3
"""Turns the benchmark suite's JSON output into the table of ratios.

    report.py bench.json [--markdown]

Each row sets two benchmarks of the same run side by side. A benchmark that
ran with repetitions is read at its median. Scaling rows are judged only up
to the machine's core count: more threads than cores cannot scale.
"""

import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """Answers the run's context and, by benchmark, its time in ns and its
    entry (for its counters), both at the median where there are
    repetitions."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    times = {}
    entries = {}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message', 'failed')}")
        ns = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = (ns, b)
        else:
            times.setdefault(b["run_name"], ns)
            entries.setdefault(b["run_name"], b)
    for name, (ns, b) in medians.items():
        times[name] = ns
        entries[name] = b
    return data["context"], times, entries


def threaded(name, threads):
    return f"{name}/real_time/threads:{threads}"


def rows(times, entries, cores):
    """Yields (what, measured, goal text, met or None when not judged)."""

    def t(name):
        if name not in times:
            sys.exit(f"missing benchmark: {name}")
        return times[name]

    def counter(name, key):
        t(name)
        if key not in entries[name]:
            sys.exit(f"benchmark {name} has no counter {key}")
        return entries[name][key]

    def at_most(value, goal):
        return f"<= {goal}", value <= goal

    def at_least(value, goal):
        return f">= {goal}", value >= goal

    ratio = t("Wrapper/Impersonate/guarded") / t("Wrapper/Impersonate/direct")
    yield ("guarded CSSOWrapper::Impersonate / direct call, 1 thread",
           ratio, *at_most(ratio, 5))

    counts = sorted({1, 2, 4, 8, cores})
    for op in ("Session/Impersonate", "Session/AcquireCurrentSecurityContext",
               "Lock/own-counter"):
        one = t(threaded(op, 1))
        for n in counts[1:]:
            scaling = one / (n * t(threaded(op, n)))
            what = f"{op} at {n} threads / {n} x 1 thread"
            if op == "Lock/own-counter":
                yield (what + " (machine ceiling)", scaling, "-", None)
            elif n <= cores:
                yield (what, scaling, *at_least(scaling, 0.8))
            else:
                yield (what + " (more threads than cores)", scaling, "-", None)

    for n in counts:
        ours = t(threaded("Lock/CRWLock", n))
        for other in ("std::shared_mutex", "pthread_rwlock"):
            gain = t(threaded(f"Lock/{other}", n)) / ours
            what = f"CRWLock shared throughput / {other}, {n} threads"
            if other == "std::shared_mutex" and n == 8:
                yield (what, gain, *at_least(gain, 5))
            else:
                yield (what, gain, "-", None)

    sso = t("Buffer/RoundTrip/CSSOBufferHelper")
    ratio = sso / t("Buffer/RoundTrip/protobuf")
    yield ("SSO buffer round trip / protobuf", ratio, *at_most(ratio, 0.5))
    ratio = sso / t("Buffer/RoundTrip/malloc+memcpy")
    yield ("SSO buffer round trip / malloc+memcpy", ratio, *at_most(ratio, 3))
    ratio = t("Buffer/Pack1MiB/CSSOBufferHelper") / t("Buffer/Pack1MiB/memcpy")
    yield ("1 MiB message pack / memcpy of 1 MiB", ratio, *at_most(ratio, 1.2))

    # A 16-unit round trip is mostly the two owned results' allocations and
    # the calls, whatever the codecs do: its goal is lower.
    for text in ("ascii", "mixed"):
        for units, goal in ((16, 2), (64, 3), (4096, 3)):
            gain = (t(f"Codeset/iconv/{text}/{units}") /
                    t(f"Codeset/MBCSCodesetConverter/{text}/{units}"))
            yield (f"UTF-16 -> UTF-8 -> UTF-16, {units} units {text}: "
                   "speed-up over iconv", gain, *at_least(gain, goal))

    ratio = (t("Ssotool/Base64Decode64MiB/ssotool/real_time") /
             t("Ssotool/Base64Decode64MiB/coreutils/real_time"))
    yield ("ssotool base64 decoding of 64 MiB / coreutils base64 -d, "
           "same file", ratio, *at_most(ratio, 3))
    for form, name in (("--json", "Json"), ("readable dump", "Dump")):
        peak = counter(f"Ssotool/Unpack{name}64MiB/real_time",
                       "peak_per_buffer_byte")
        yield (f"ssotool unpack {form} of a 64 MiB buffer: peak memory / "
               "buffer size", peak, *at_most(peak, 3))

    op = "Exception/CSSOException->InternalException"
    one = t(threaded(op, 1))
    for n in counts[1:]:
        per_thread = one / (n * t(threaded(op, n)))
        what = f"throws per second per thread, {n} threads / 1 thread"
        if n == 8 and n <= cores:
            yield (what, per_thread, *at_least(per_thread, 0.5))
        elif n == 8:
            yield (what + " (more threads than cores)", per_thread, ">= 0.5",
                   None)
        else:
            yield (what, per_thread, "-", None)

    for clients in (1, 8, 32):
        logins = counter(f"ServeLogin/logins/clients:{clients}/real_time",
                         "items_per_second")
        plural = "s" if clients > 1 else ""
        yield (f"ssotool serve/login logins per second, {clients} concurrent "
               f"client{plural}", logins, "-", None)
    name = "ServeLogin/AbandonedConnections/iterations:1/real_time"
    before = counter(name, "rss_before_kib")
    retained = counter(name, "rss_after_kib") - before
    yield ("ssotool serve memory after 10,000 abandoned connections, KiB "
           "above its start", retained, *at_most(retained, 2048))
    yield ("ssotool serve peak memory while they came 500 at a time, KiB "
           "above its start", counter(name, "peak_kib") - before, "-", None)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    context, times, entries = load(argv[1])
    markdown = "--markdown" in argv[2:]
    cores = int(context.get("cores", context.get("num_cpus", 1)))
    load_avg = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"Date: {context.get('date', '?')}; cores: {cores}; "
          f"{context.get('mhz_per_cpu', '?')} MHz; load average {load_avg}")
    print()
    table = list(rows(times, entries, cores))
    verdict = {True: "met", False: "MISSED", None: ""}
    if markdown:
        print("| Pair | Measured | Goal | |")
        print("|---|---:|---|---|")
        for what, value, goal, met in table:
            print(f"| {what} | {value:.3f} | {goal} | {verdict[met]} |")
    else:
        width = max(len(row[0]) for row in table)
        for what, value, goal, met in table:
            print(f"{what:<{width}}  {value:9.3f}  {goal:<7} {verdict[met]}")
    judged = [met for *_, met in table if met is not None]
    print()
    print(f"{judged.count(True)} of {len(judged)} goals met")


if __name__ == "__main__":
    main(sys.argv)
