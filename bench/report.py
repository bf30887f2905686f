"""Turns one benchmark run (results.tsv, meta.txt, idle.txt) into a Markdown table.

    report.py RUN_DIR                 prints the table
    report.py RUN_DIR --doc FILE      replaces the generated block of FILE with it
"""

import csv
import pathlib
import statistics
import sys

BEGIN = "<!-- bench:begin (written by bench/run.sh --write-doc) -->"
END = "<!-- bench:end -->"

# Lowest server/ceiling ratio per scenario, and the connection counts it applies to; the
# PostgreSQL cells are held to them (MariaDB's have ratios, no targets).
TARGETS = {
    "index": (0.6, None),
    "accounts": (0.5, None),
    "vote": (1.0, {8, 32}),
    "dashboard": (0.7, None),
    "users": (0.7, None),
    "users_search": (0.7, None),
    "alat": (0.7, None),
    "login": (0.9, None),
}
CEILINGS = {
    "index": "nginx, same bytes",
    "login": "bcrypt loop",
}
DATABASE_CEILINGS = {"pg": "pgbench, same statements", "my": "mariadb_loop, same statements"}
MEMORY_PEAK_MIB = 100
MEMORY_IDLE_MIB = 20
SCALE_TOLERANCE = 0.10
# Through PgBouncer against the direct connection, same cell (bench/run.sh --pooler).
POOLER_RATIO = 0.75
POOLER_TARGET_CONNECTIONS = {8, 32, 64}
# Metrics listener on (scraped every second) against off, same cell (bench/run.sh --metrics).
METRICS_TOLERANCE = 0.03
COLD_P99_MS = 1000
WARM_P99_MS = 50
# The tail of every PostgreSQL read cell: p99 at most this many times its p50, and at most
# TAIL_P99_MS up to TAIL_CONNECTIONS connections.
READ_SCENARIOS = {"accounts", "dashboard", "users", "users_search", "alat"}
TAIL_P50_TIMES = 10
TAIL_P99_MS = 50
TAIL_CONNECTIONS = 32
# Variants with tables of their own.
SECTIONS = ("pool-", "cold-", "warm-", "metrics-")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def number(text):
    return float(text) if text not in ("", None) else None


def load(run_dir):
    rows = list(csv.DictReader(open(run_dir / "results.tsv"), delimiter="\t"))
    groups = {}
    for r in rows:
        key = (r["variant"], r["scenario"], int(r["connections"]))
        side = groups.setdefault(key, {}).setdefault(r["side"], [])
        side.append(r)
    return groups


def summarise(entries):
    if not entries:
        return None
    return {
        "rps": median(number(e["rps"]) for e in entries),
        "p50": median(number(e["p50_ms"]) for e in entries),
        "p99": median(number(e["p99_ms"]) for e in entries),
        "p999": median(number(e.get("p999_ms")) for e in entries),
        "errors": sum(int(e["errors"]) for e in entries),
        "rss": max((number(e["peak_rss_kib"]) or 0) for e in entries) / 1024,
        "runs": len(entries),
    }


def fmt(value, digits=0):
    if value is None:
        return "–"
    return f"{value:,.{digits}f}"


def verdict(ok):
    return "yes" if ok else "**no**"


def ceiling_name(variant, scenario):
    return CEILINGS.get(scenario) or DATABASE_CEILINGS.get(variant[:2], "")


def tail_verdict(variant, scenario, conns, server):
    if not variant.startswith("pg") or scenario not in READ_SCENARIOS or server["p99"] is None:
        return ""
    ok = server["p99"] <= TAIL_P50_TIMES * server["p50"]
    if conns <= TAIL_CONNECTIONS:
        ok = ok and server["p99"] <= TAIL_P99_MS
    return verdict(ok)


def table(run_dir):
    groups = load(run_dir)
    meta = (run_dir / "meta.txt").read_text().strip().splitlines()
    idle = dict(line.split() for line in (run_dir / "idle.txt").read_text().splitlines())
    out = ["```", *meta, "```", ""]
    out.append("| data | scenario | conns | req/s | p50 ms | p99 ms | p99.9 ms | errors "
               "| peak RSS MiB | ceiling /s | ceiling p50 | ceiling p99 | ceiling p99.9 | ceiling "
               "| ratio | target | met | tail met |")
    out.append("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|--:|--:|---|---|")
    summary = {}
    for (variant, scenario, conns), sides in groups.items():
        if variant.startswith(SECTIONS):
            continue
        server = summarise(sides.get("server"))
        ceiling = summarise(sides.get("ceiling"))
        summary[(variant, scenario, conns)] = server
        ratio = server["rps"] / ceiling["rps"] if ceiling and ceiling["rps"] else None
        target, applies = TARGETS.get(scenario, (None, None))
        if (ceiling is None or target is None or (applies and conns not in applies)
                or not variant.startswith("pg")):
            target_text, met = "", ""
        else:
            clean = server["errors"] == 0 and ceiling["errors"] == 0
            target_text = f"≥ {target}"
            met = verdict(ratio is not None and ratio >= target and clean)
        errors = server["errors"] + (ceiling["errors"] if ceiling else 0)
        out.append(
            f"| {variant} | {scenario} | {conns} | {fmt(server['rps'])} | "
            f"{fmt(server['p50'], 2)} | {fmt(server['p99'], 2)} | {fmt(server['p999'], 2)} | "
            f"{errors} | {fmt(server['rss'], 1)} | {fmt(ceiling['rps'] if ceiling else None)} | "
            f"{fmt(ceiling['p50'] if ceiling else None, 2)} | "
            f"{fmt(ceiling['p99'] if ceiling else None, 2)} | "
            f"{fmt(ceiling['p999'] if ceiling else None, 2)} | "
            f"{ceiling_name(variant, scenario) if ceiling else ''} | "
            f"{fmt(ratio, 2)} | {target_text} | {met} | "
            f"{tail_verdict(variant, scenario, conns, server)} |")

    out += ["", "| scale (10k vs 1M stored pool rows) | conns | req/s at 1M | req/s at 10k "
            "| difference | within 10% |", "|---|--:|--:|--:|--:|---|"]
    for (variant, scenario, conns), small in sorted(summary.items()):
        if not variant.endswith("-10k"):
            continue
        big = summary.get((variant[:-4] + "-1M", scenario, conns))
        if big is None or not big["rps"]:
            continue
        diff = small["rps"] / big["rps"] - 1
        out.append(f"| {scenario} | {conns} | {fmt(big['rps'])} | {fmt(small['rps'])} | "
                   f"{diff:+.1%} | {verdict(abs(diff) <= SCALE_TOLERANCE)} |")

    peaks = [s["rss"] for (v, _, c), s in summary.items() if c == 64 and v.startswith("pg")]
    peak = max(peaks) if peaks else None
    idle_start = float(idle.get("idle_rss_kib_start", 0)) / 1024
    idle_end = float(idle.get("idle_rss_kib_end", 0)) / 1024
    out += ["", "| memory | MiB | target | met |", "|---|--:|--:|---|"]
    if peak is not None:
        out.append(f"| peak RSS at 64 connections (highest scenario) | {peak:.1f} | "
                   f"≤ {MEMORY_PEAK_MIB} | {verdict(peak <= MEMORY_PEAK_MIB)} |")
    out.append(f"| idle RSS after start | {idle_start:.1f} | ≤ {MEMORY_IDLE_MIB} | "
               f"{verdict(idle_start <= MEMORY_IDLE_MIB)} |")
    out.append(f"| idle RSS after the run | {idle_end:.1f} | ≤ {MEMORY_IDLE_MIB} | "
               f"{verdict(idle_end <= MEMORY_IDLE_MIB)} |")
    out += pooler_table(groups) + cold_table(groups) + metrics_table(groups)
    return "\n".join(out) + "\n"


def pooler_table(groups):
    """Each cell's three servers: its own prepared statements, the pooler setting straight to
    PostgreSQL (unnamed statements), and the setting through PgBouncer."""
    cells = sorted({(s, c) for (v, s, c) in groups if v.startswith("pool-")})
    if not cells:
        return []
    out = ["", "| through a transaction pooler | conns | direct req/s | p99 ms | unnamed req/s "
               "| ratio | PgBouncer req/s | p99 ms | ratio | errors | target | met |",
           "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|"]
    for scenario, conns in cells:
        runs = {v: summarise(groups.get((f"pool-{v}", scenario, conns), {}).get("server"))
                for v in ("direct", "unnamed", "pgbouncer")}
        if None in runs.values():
            continue
        direct = runs["direct"]["rps"]
        ratio = {v: r["rps"] / direct if direct else None for v, r in runs.items()}
        errors = sum(r["errors"] for r in runs.values())
        target, met = "", ""
        if conns in POOLER_TARGET_CONNECTIONS:
            target = f"≥ {POOLER_RATIO}"
            met = verdict(errors == 0 and (ratio["pgbouncer"] or 0) >= POOLER_RATIO)
        out.append(f"| {scenario} | {conns} | {fmt(direct)} | {fmt(runs['direct']['p99'], 2)} | "
                   f"{fmt(runs['unnamed']['rps'])} | {fmt(ratio['unnamed'], 2)} | "
                   f"{fmt(runs['pgbouncer']['rps'])} | {fmt(runs['pgbouncer']['p99'], 2)} | "
                   f"{fmt(ratio['pgbouncer'], 2)} | {errors} | {target} | {met} |")
    return out


def cold_table(groups):
    """64 connections of accounts on a server just started, then once more warm."""
    variants = sorted({v[len("cold-"):] for (v, _, _) in groups if v.startswith("cold-")})
    if not variants:
        return []
    out = ["", "| cold start, accounts, 64 conns | cold req/s | cold p99 ms | warm req/s "
               "| warm p99 ms | errors | target | met |",
           "|---|--:|--:|--:|--:|--:|---|---|"]
    for variant in variants:
        cold = summarise(groups.get((f"cold-{variant}", "accounts", 64), {}).get("server"))
        warm = summarise(groups.get((f"warm-{variant}", "accounts", 64), {}).get("server"))
        if cold is None or warm is None:
            continue
        errors = cold["errors"] + warm["errors"]
        ok = errors == 0 and cold["p99"] <= COLD_P99_MS and warm["p99"] <= WARM_P99_MS
        out.append(f"| {variant} | {fmt(cold['rps'])} | {fmt(cold['p99'], 2)} | "
                   f"{fmt(warm['rps'])} | {fmt(warm['p99'], 2)} | {errors} | "
                   f"cold ≤ {COLD_P99_MS}, warm ≤ {WARM_P99_MS} | {verdict(ok)} |")
    return out


def metrics_table(groups):
    """Each cell with the metrics listener off and on: the cost of counting."""
    cells = sorted({(s, c) for (v, s, c) in groups if v.startswith("metrics-")})
    if not cells:
        return []
    out = ["", "| metrics listener | conns | off req/s | p99 ms | on req/s | p99 ms | difference "
               "| errors | target | met |", "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|"]
    for scenario, conns in cells:
        off = summarise(groups.get(("metrics-off", scenario, conns), {}).get("server"))
        on = summarise(groups.get(("metrics-on", scenario, conns), {}).get("server"))
        if off is None or on is None or not off["rps"]:
            continue
        diff = on["rps"] / off["rps"] - 1
        errors = off["errors"] + on["errors"]
        ok = errors == 0 and diff >= -METRICS_TOLERANCE
        out.append(f"| {scenario} | {conns} | {fmt(off['rps'])} | {fmt(off['p99'], 2)} | "
                   f"{fmt(on['rps'])} | {fmt(on['p99'], 2)} | {diff:+.1%} | {errors} | "
                   f"within {METRICS_TOLERANCE:.0%} | {verdict(ok)} |")
    return out


def write_doc(path, text):
    doc = path.read_text()
    start, end = doc.index(BEGIN) + len(BEGIN), doc.index(END)
    path.write_text(doc[:start] + "\n" + text + doc[end:])


def main():
    run_dir = pathlib.Path(sys.argv[1])
    text = table(run_dir)
    if len(sys.argv) == 4 and sys.argv[2] == "--doc":
        write_doc(pathlib.Path(sys.argv[3]), text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
