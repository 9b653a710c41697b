"""The Markdown table: one row per measure, lks beside its reference and
the peers, with the ratios and the goal."""

from .build import PEERS
from .handoff import COUNTS as HANDOFF_COUNTS
from .waiting import COUNTS as WAIT_COUNTS

HEADER = ["measure", "lks", "reference", *PEERS,
          "lks / reference", "lks / best peer", "goal"]
# The goals of each build against the reference of its own kind.
GOALS = {"musl": {"instructions": "≤ 2.5×", "peak": "≤ 2.5×", "resident": "",
                  "wall": "≤ 1.15×"},
         "dynamic": {"instructions": "≤ 1.2×", "peak": "≤ 1.2×",
                     "resident": "", "wall": ""}}
LABELS = {"instructions": "instructions",
          "peak": "peak memory (VmHWM)",
          "resident": "resident at exit (smaps)",
          "wall": "wall time, median"}
BUILD_NAMES = {"musl": "static musl build", "dynamic": "dynamic glibc build"}
# The static build's start-up: the most instructions over the one-stat
# reference for each command, its peak memory, its size.  Guards against
# bloat, not targets: the C library's own allocator and printf stay.
MOST_OVER = 1400
MOST_PEAK_KIB = 128
MOST_SIZE_KIB = 96
SINGLE_JOBS = ("waitfor EXISTING", "wait ABSENT", "lock FREE", "unlock HELD")


def fmt_count(value):
    if value is None:
        return "–"
    if value >= 1e6:
        return f"{value / 1e6:.2f} M"
    return f"{value / 1e3:.2f} k"


def fmt_kib(value):
    return "–" if value is None else f"{value:.0f} KiB"


def fmt_ms(value):
    if value is None:
        return "–"
    return f"{value * 1e6:.0f} µs" if value < 1e-3 else f"{value * 1e3:.2f} ms"


def fmt_core(value):
    return "–" if value is None else f"{value * 100:.3f} %"


def fmt_rate(value):
    return "–" if value is None else f"{value:.2f}"


def fmt_plain(value):
    return "–" if value is None else str(value)


def fmt_over(value):
    return "–" if value is None else f"{value:+.0f}"


FORMATS = {"instructions": fmt_count, "peak": fmt_kib, "resident": fmt_kib,
           "wall": fmt_ms}


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "–"
    return f"{a / b:.2f}×"


class Rows:
    def __init__(self, peers):
        self.peers = peers
        self.rows = []

    def add(self, measure, lks, ref, peer_values, fmt, goal=""):
        present = [v for v in peer_values.values() if v is not None]
        best = min(present) if present else None
        self.rows.append(
            [measure, fmt(lks), fmt(ref),
             *[fmt(peer_values.get(p)) if p in self.peers else "skipped"
               for p in PEERS],
             ratio(lks, ref), ratio(lks, best), goal])


def startup_rows(rows, startup):
    results = startup["results"]
    for kind, (size, ref_size) in startup["sizes"].items():
        goal = f"≤ {MOST_SIZE_KIB} KiB" if kind == "musl" else ""
        rows.add(f"{BUILD_NAMES[kind]}: stripped size", size / 1024,
                 ref_size / 1024, {}, fmt_kib, goal)
        for job in ("waitfor EXISTING", "wait ABSENT", "lock FREE",
                    "unlock HELD", "lock + unlock"):
            for measure in ("instructions", "peak", "resident", "wall"):
                lks = results[(kind, job, "lks")].get(measure)
                ref = results[(kind, job, "ref")].get(measure)
                peers = {p: results.get((kind, job, p), {}).get(measure)
                         for p in PEERS}
                goal = GOALS[kind][measure] if job != "lock + unlock" else ""
                rows.add(f"{job}, {BUILD_NAMES[kind]}: {LABELS[measure]}",
                         lks, ref, peers, FORMATS[measure], goal)
                if measure == "instructions" and job in SINGLE_JOBS:
                    over = None if lks is None or ref is None else lks - ref
                    rows.add(f"{job}, {BUILD_NAMES[kind]}: instructions over"
                             " the reference", over, None, {}, fmt_over,
                             f"≤ +{MOST_OVER}" if kind == "musl" else "")
            work = results.get((kind, job, "work"))
            if work:
                rows.add(f"{job}, {BUILD_NAMES[kind]}: wall time, median, "
                         "beside C doing only its file work",
                         results[(kind, job, "lks")]["wall"],
                         work["wall"], {}, fmt_ms)


def waiting_rows(rows, waiting):
    for n in WAIT_COUNTS:
        for key, label, fmt, goal in (
                ("per_waiter", "CPU per waiter, % of one core", fmt_core, ""),
                ("all", "CPU of all waiters, % of one core", fmt_core,
                 "< 2 % at 1000"),
                ("probes", "probes per second, one waiter", fmt_rate, "2")):
            values = {name: waiting.get((n, name), {}).get(key)
                      for name in ("lks", "ref", *PEERS)}
            rows.add(f"{n} waiting: {label}", values["lks"], values["ref"],
                     {p: values[p] for p in PEERS}, fmt, goal)


def handoff_rows(rows, handoff):
    for n in HANDOFF_COUNTS:
        result = handoff["lks"].get(n)
        if not result:
            continue
        peer = handoff["flock"].get(n) or {}
        rows.add(f"handoff, {n} waiting: latency, median", result["median"],
                 None, {"flock": peer.get("median")}, fmt_ms,
                 "≈ 250 ms at 1" if n == 1 else "")
        rows.add(f"handoff, {n} waiting: latency, 95th percentile",
                 result["p95"], None, {"flock": peer.get("p95")}, fmt_ms,
                 "< 500 ms + one probe")
        rows.add(f"handoff, {n} waiting: most rounds a waiter was passed over",
                 result["skip"], None, {"flock": peer.get("skip")}, fmt_plain,
                 f"{n - 1} in a queue")


def pattern_rows(rows, patterns):
    ref = patterns["ref"]
    for job, result in patterns.items():
        if job in ("ref", "files"):
            continue
        for measure in ("instructions", "wall"):
            rows.add(f"{patterns['files']:,} files, {job}: {LABELS[measure]}",
                     result.get(measure), ref.get(measure), {},
                     FORMATS[measure])


def startup_summary(startup):
    """The static build's start-up beside the bounds it is held to: a short
    table that --quick ends with too."""
    results, sizes = startup["results"], startup["sizes"]
    if "musl" not in sizes:
        return None
    lines = ["| static musl build, as cron runs it | measured | wanted |",
             "|---|---|---|"]

    def verdict(ok):
        return "" if ok is None else (" (met)" if ok else " (not met)")

    for job in SINGLE_JOBS:
        lks = results[("musl", job, "lks")].get("instructions")
        ref = results[("musl", job, "ref")].get("instructions")
        over = None if lks is None or ref is None else lks - ref
        ok = None if over is None else over <= MOST_OVER
        lines.append(f"| {job.split()[0]}: instructions over the reference | "
                     f"{fmt_over(over)}{verdict(ok)} | ≤ +{MOST_OVER} |")
    peaks = [(results[("musl", job, "lks")]["peak"],
              results[("musl", job, "ref")]["peak"]) for job in SINGLE_JOBS]
    low = min(p / r for p, r in peaks)
    high = max(p / r for p, r in peaks)
    ok = max(p for p, _ in peaks) <= MOST_PEAK_KIB
    lines.append(
        "| peak memory (VmHWM) | "
        f"{min(p for p, _ in peaks):.0f}–{max(p for p, _ in peaks):.0f} KiB "
        f"({low:.2f}–{high:.2f}× the one-stat program's "
        f"{min(r for _, r in peaks):.0f}–{max(r for _, r in peaks):.0f})"
        f"{verdict(ok)} | ≤ {MOST_PEAK_KIB} KiB |")
    size = sizes["musl"][0]
    lines.append(f"| stripped size | {size / 1024:.1f} KiB ({size:,} bytes)"
                 f"{verdict(size <= MOST_SIZE_KIB * 1024)} | "
                 f"≤ {MOST_SIZE_KIB} KiB |")
    return "\n".join(lines)


def render(peers, sections):
    rows = Rows(peers)
    for name, build in (("startup", startup_rows), ("waiting", waiting_rows),
                        ("handoff", handoff_rows), ("patterns", pattern_rows)):
        if name in sections:
            build(rows, sections[name])
    lines = ["| " + " | ".join(HEADER) + " |",
             "|" + "|".join("---" for _ in HEADER) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows.rows]
    return "\n".join(lines)
