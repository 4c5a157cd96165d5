#!/usr/bin/env python3
"""Turns the benchmark suite's JSON output into the table of ratios.

    report.py bench.json [--markdown]

Each row sets two benchmarks of the same run side by side. A benchmark that
ran with repetitions is read at its median. Scaling rows (N threads against
N times one) are judged as a fraction of the machine's ceiling at the same
thread count, the Lock/own-counter row of the same run, with the raw ratio
beside it; they are judged only up to the machine's core count, since more
threads than cores cannot scale. A group of rows whose benchmarks were
skipped, or not run (a filtered run), says why in one row.
"""

import json
import sys
from collections import namedtuple

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
CEILING = "Lock/own-counter"

# `raw` is the plain ratio of a scaling row (None elsewhere); `met` is None
# for a row that is not judged; `skipped` holds why a row has no figure.
Row = namedtuple("Row", "what value raw goal met skipped",
                 defaults=(None, "-", None, None))


class Skipped(Exception):
    """A benchmark that a row needs did not run; the message says why."""


def load(path):
    """Answers the run's context, by benchmark its time in ns and its entry
    (for its counters), both at the median where there are repetitions, and
    by benchmark the reason it was skipped."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    times, entries, medians, skipped = {}, {}, {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            skipped[b["run_name"]] = b.get("error_message", "failed")
            continue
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
    return data["context"], times, entries, skipped


def threaded(name, threads):
    return f"{name}/real_time/threads:{threads}"


class Run:
    """The figures of one run, read by name."""

    def __init__(self, times, entries, skipped, cores):
        self.times, self.entries, self.skipped = times, entries, skipped
        self.cores = cores
        self.counts = sorted({1, 2, 4, 8, cores})

    def t(self, name):
        if name in self.skipped:
            raise Skipped(self.skipped[name])
        if name not in self.times:
            raise Skipped(f"{name} did not run")
        return self.times[name]

    def counter(self, name, key):
        self.t(name)
        if key not in self.entries[name]:
            sys.exit(f"benchmark {name} has no counter {key}")
        return self.entries[name][key]

    def scaling(self, name, n):
        """Throughput at n threads over n times one thread's."""
        return self.t(threaded(name, 1)) / (n * self.t(threaded(name, n)))

    def scaling_rows(self, name, what, judged_at, goal):
        """One row per thread count above one: the fraction of the
        machine's ceiling, judged at `judged_at` threads (or at every
        count up to the cores when `judged_at` is None) against `goal`."""
        for n in self.counts[1:]:
            raw = self.scaling(name, n)
            value = raw / self.scaling(CEILING, n)
            label = what(n) + " / machine ceiling"
            judged = judged_at is None or n == judged_at
            if goal is None or not judged:
                yield Row(label, value, raw)
            elif n > self.cores:
                yield Row(label + " (more threads than cores)", value, raw,
                          f">= {goal}")
            else:
                yield Row(label, value, raw, f">= {goal}", value >= goal)


def at_most(what, value, goal):
    return Row(what, value, None, f"<= {goal}", value <= goal)


def at_least(what, value, goal):
    return Row(what, value, None, f">= {goal}", value >= goal)


def wrapper_rows(run):
    ratio = run.t("Wrapper/Impersonate/guarded") / run.t(
        "Wrapper/Impersonate/direct")
    yield at_most("guarded CSSOWrapper::Impersonate / direct call, 1 thread",
                  ratio, 5)


def session_rows(run):
    for op in ("Session/Impersonate", "Session/AcquireCurrentSecurityContext"):
        yield from run.scaling_rows(
            op, lambda n, op=op: f"{op} at {n} threads / {n} x 1 thread",
            None, 0.8)
    for n in run.counts[1:]:
        yield Row(f"{CEILING} at {n} threads / {n} x 1 thread "
                  "(machine ceiling)", run.scaling(CEILING, n))


def lock_rows(run):
    for n in run.counts:
        ours = run.t(threaded("Lock/CRWLock", n))
        for other in ("std::shared_mutex", "pthread_rwlock"):
            gain = run.t(threaded(f"Lock/{other}", n)) / ours
            what = f"CRWLock shared throughput / {other}, {n} threads"
            if other == "std::shared_mutex" and n == 8:
                yield at_least(what, gain, 5)
            else:
                yield Row(what, gain)


def buffer_rows(run):
    sso = run.t("Buffer/RoundTrip/CSSOBufferHelper")
    yield at_most("SSO buffer round trip / protobuf",
                  sso / run.t("Buffer/RoundTrip/protobuf"), 0.5)
    yield at_most("SSO buffer round trip / its five blocks allocated, "
                  "copied and freed",
                  sso / run.t("Buffer/RoundTrip/five-blocks"), 2)
    yield Row("SSO buffer unpack / zero-copy read of the same fields",
              run.t("Buffer/Unpack/CSSOBufferHelper") /
              run.t("Buffer/Unpack/zero-copy"))
    yield at_most("1 MiB message pack / memcpy of 1 MiB",
                  run.t("Buffer/Pack1MiB/CSSOBufferHelper") /
                  run.t("Buffer/Pack1MiB/memcpy"), 1.2)


def growth_rows(run):
    mib = 1 << 20

    def per_byte(bytes_):
        return run.t(f"Buffer/Pack/{bytes_}") / bytes_

    yield at_most("pack, time per byte: 256 MiB / 64 MiB message",
                  per_byte(256 * mib) / per_byte(64 * mib), 1.5)
    yield Row("pack, time per byte: 256 MiB / 1 MiB message",
              per_byte(256 * mib) / per_byte(mib))
    yield Row("pack of a 256 MiB message / malloc, memcpy and free of 256 MiB",
              run.t(f"Buffer/Pack/{256 * mib}") /
              run.t("Buffer/Pack256MiB/malloc+memcpy+free"))
    yield at_most("unpack, time: 256 MiB / 1 KiB message",
                  run.t(f"Buffer/Unpack/{256 * mib}") /
                  run.t("Buffer/Unpack/1024"), 1.5)
    peak = run.counter("Buffer/PackPeak/256MiB/iterations:1/real_time",
                       "peak_per_byte")
    yield at_most("pack of a 256 MiB message: peak memory / (message + "
                  "buffer)", peak, 1.01)


def codeset_rows(run):
    # A 16-unit round trip is mostly the two owned results' allocations and
    # the calls, whatever the codecs do: its goal is lower.
    for text in ("ascii", "mixed"):
        for units, goal in ((16, 2), (64, 3), (4096, 3)):
            gain = (run.t(f"Codeset/iconv/{text}/{units}") /
                    run.t(f"Codeset/MBCSCodesetConverter/{text}/{units}"))
            yield at_least(f"UTF-16 -> UTF-8 -> UTF-16, {units} units {text}: "
                           "speed-up over iconv", gain, goal)


def ssotool_rows(run):
    ratio = (run.t("Ssotool/Base64Decode64MiB/ssotool/real_time") /
             run.t("Ssotool/Base64Decode64MiB/coreutils/real_time"))
    yield at_most("ssotool base64 decoding of 64 MiB / coreutils base64 -d, "
                  "same file", ratio, 3)
    for form, name in (("--json", "Json"), ("readable dump", "Dump")):
        peak = run.counter(f"Ssotool/Unpack{name}64MiB/real_time",
                           "peak_per_buffer_byte")
        yield at_most(f"ssotool unpack {form} of a 64 MiB buffer: peak memory "
                      "/ buffer size", peak, 3)


def serve_login_rows(run):
    for clients in (1, 8, 32):
        logins = run.counter(
            f"ServeLogin/logins/clients:{clients}/real_time",
            "items_per_second")
        plural = "s" if clients > 1 else ""
        yield Row(f"ssotool serve/login logins per second, {clients} "
                  f"concurrent client{plural}", logins)
    name = "ServeLogin/AbandonedConnections/iterations:1/real_time"
    before = run.counter(name, "rss_before_kib")
    retained = run.counter(name, "rss_after_kib") - before
    yield at_most("ssotool serve memory after 10,000 abandoned connections, "
                  "KiB above its start", retained, 2048)
    yield Row("ssotool serve peak memory while they came 500 at a time, KiB "
              "above its start", run.counter(name, "peak_kib") - before)


def exception_rows(run):
    yield from run.scaling_rows(
        "Exception/CSSOException->InternalException",
        lambda n: f"throws per second per thread, {n} threads / 1 thread",
        8, 0.5)


def reference_login_rows(run):
    yield at_most("reference login through CSSOWrapper / its HMAC-SHA-256 "
                  "and random draws made directly",
                  run.t("Login/Reference/CSSOWrapper") /
                  run.t("Login/Reference/floor"), 2)
    yield from run.scaling_rows(
        "Login/Reference/server",
        lambda n: f"reference server logins at {n} threads / {n} x 1 thread",
        8, 0.8)


def kerberos_login_rows(run):
    yield at_most("Kerberos login through CSSOWrapper / the same GSS-API "
                  "calls made directly",
                  run.t(threaded("Login/Kerberos/CSSOWrapper", 1)) /
                  run.t("Login/Kerberos/gss-api/real_time"), 1.05)
    yield from run.scaling_rows(
        "Login/Kerberos/CSSOWrapper",
        lambda n: f"Kerberos logins at {n} threads / {n} x 1 thread",
        None, None)


# Each group's rows come from benchmarks of its own; a group stops at the
# first benchmark that was skipped or did not run, with one row that says
# why.
GROUPS = (
    ("guarded call", wrapper_rows),
    ("session scaling", session_rows),
    ("CRWLock", lock_rows),
    ("SSO buffers", buffer_rows),
    ("cost as the message grows", growth_rows),
    ("text conversion", codeset_rows),
    ("ssotool", ssotool_rows),
    ("ssotool serve and login", serve_login_rows),
    ("exceptions", exception_rows),
    ("reference logins", reference_login_rows),
    ("Kerberos logins", kerberos_login_rows),
)


def rows(run):
    for title, group in GROUPS:
        table = []
        try:
            for row in group(run):
                table.append(row)
        except Skipped as why:
            # What the group showed before the missing benchmark stays.
            table.append(Row(f"{title}: skipped", None, skipped=str(why)))
        yield from table


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    context, times, entries, skipped = load(argv[1])
    markdown = "--markdown" in argv[2:]
    cores = int(context.get("cores", context.get("num_cpus", 1)))
    load_avg = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"Date: {context.get('date', '?')}; cores: {cores}; "
          f"{context.get('mhz_per_cpu', '?')} MHz; load average {load_avg}")
    print()
    table = list(rows(Run(times, entries, skipped, cores)))
    verdict = {True: "met", False: "MISSED", None: ""}

    def cells(row):
        if row.skipped is not None:
            return row.what, row.skipped, "", "", ""
        raw = f"{row.raw:.3f}" if row.raw is not None else ""
        return row.what, f"{row.value:.3f}", raw, row.goal, verdict[row.met]

    if markdown:
        print("| Pair | Measured | Raw | Goal | |")
        print("|---|---:|---:|---|---|")
        for row in table:
            print("| " + " | ".join(cells(row)) + " |")
    else:
        width = max(len(row.what) for row in table)
        for row in table:
            what, value, raw, goal, met = cells(row)
            print(f"{what:<{width}}  {value:>9}  {raw:>7}  {goal:<7} {met}")
    judged = [row.met for row in table if row.met is not None]
    print()
    print(f"{judged.count(True)} of {len(judged)} goals met")


if __name__ == "__main__":
    main(sys.argv)
