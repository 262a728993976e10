#!/usr/bin/env python3
"""The table of `make bench`: reads what scripts/bench.sh measured in DIR (micro.json from Google
Benchmark, net.jsonl from nvx-bench-net, load.jsonl from nvx-load, crypto.json, idle.json, run.json),
takes the median of each figure over its repetitions, prints it beside its floor with their ratio and,
where the performance issue sets one, the target and whether it held, with the load average of the run;
writes all of it to DIR/bench.json."""
import json
import os
import statistics
import sys


def read_rows(path):
    """The rows of a JSON-lines file, grouped by name (one per repetition)."""
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    row = json.loads(line)
                    rows.setdefault(row["name"], []).append(row)
    return rows


def read_json(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main(folder):
    micro_file = read_json(os.path.join(folder, "micro.json"))
    micro = {}
    for b in micro_file.get("benchmarks", []):
        if b.get("aggregate_name") == "median":
            micro[b["run_name"]] = b
        elif b.get("run_type") == "iteration" and b["run_name"] not in micro:
            micro[b["run_name"]] = b  # one repetition only: no aggregates
        if b.get("error_occurred"):
            micro[b["run_name"]] = b
    net = read_rows(os.path.join(folder, "net.jsonl"))
    load = read_rows(os.path.join(folder, "load.jsonl"))
    crypto = read_json(os.path.join(folder, "crypto.json"))
    idle = read_json(os.path.join(folder, "idle.json"))
    run = read_json(os.path.join(folder, "run.json"))
    rows = []

    def row(group, name, value, unit, floor=None, floor_name="", target=None, higher_is_better=False, note=""):
        ratio = None
        if value is not None and floor not in (None, 0):
            ratio = value / floor
        held = None
        if target is not None and ratio is not None:
            held = ratio >= target if higher_is_better else ratio <= target
        rows.append(dict(group=group, name=name, value=value, unit=unit, floor=floor, floor_name=floor_name,
                         ratio=ratio, target=target, target_kind=">=" if higher_is_better else "<=", held=held,
                         note=note))

    def micro_time(name):
        b = micro.get(name)
        if b is None:
            return None
        if b.get("error_occurred"):
            print("bench: %s: %s" % (name, b.get("error_message")), file=sys.stderr)
            return None
        return b["real_time"]

    def micro_value(name, key):
        b = micro.get(name)
        return None if b is None else b.get(key)

    fields = {64: (0, 1), 1024: (0, 20, 39), 8192: (0, 163, 326)}
    for fn, floor_name in (("GetField", "one pass over 16-byte blocks, then clear and copy"),
                           ("SetField", "in place: find the field, compare lengths, copy")):
        for size, indexes in fields.items():
            for field in indexes:
                bench = "BM_%s/bytes:%d/field:%d" % (fn, size, field)
                note = ""
                if fn == "SetField":
                    allocs = micro_value(bench, "allocs/call")
                    if allocs is not None:
                        note = "%.2f allocations per call" % allocs
                row("field records (ns)", "%s field %d of %s (same-length value)" % (fn, field, Size(size))
                    if fn == "SetField" else "%s field %d of %s" % (fn, field, Size(size)),
                    micro_time(bench), "ns", micro_time("BM_%sFloor/bytes:%d/field:%d" % (fn, size, field)),
                    floor_name, 1.5 if size == 1024 else None, note=note)
        first = [micro_time("BM_%s/bytes:%d/field:0" % (fn, size)) for size in fields]
        if None not in first:
            row("field records (ns)", "%s field 0: 8 KiB against 64 B (must not grow)" % fn, first[2], "ns",
                first[0], "field 0 of 64 B", 1.5 if fn == "SetField" else None)

    for size in (1 << 10, 16 << 10, 1 << 20, 16 << 20):
        name = "BM_LoadConfiguration/bytes:%d" % size
        row("configuration (us)", "LoadConfiguration, %s INI" % Size(size), micro_time(name), "us",
            micro_time("BM_LoadConfigurationFloor/bytes:%d" % size),
            "minimal reading of the same file into the same rows", 2.0 if size in (16 << 10, 1 << 20) else None)
    for name in ("BM_CodeLogin", "BM_CodeReLogin"):
        row("in-process engine (ns)", name[3:], micro_time(name), "ns", note="transport double, no network")

    def load_phase(run_name, phase, key):
        values = []
        for r in load.get(run_name, []):
            for p in r["phases"]:
                if p["phase"] == phase:
                    values.append(p[key])
        return median(values)

    def load_value(run_name, key):
        return median([r.get(key) for r in load.get(run_name, [])])

    def net_value(name, key):
        return median([r.get(key) for r in net.get(name, [])])

    def us(ms):
        return None if ms is None else ms * 1000.0

    group = "code login e2e (us, p50)"
    row(group, "login on its own connection: engine+transport, answering server",
        us(load_phase("engine-echo", "login", "p50_ms")), "us", net_value("raw-echo-connect", "p50_us"),
        "raw client: the same connect and exchange, close after the timer", 1.1)
    row(group, "re-login on the kept connection: engine+transport, answering server",
        us(load_phase("engine-echo", "relogin", "p50_ms")), "us", net_value("raw-echo-persistent", "p50_us"),
        "raw client: the same exchange on a kept connection")
    row(group, "login on its own connection: engine+transport, nvx-sim",
        us(load_phase("engine-sim", "login", "p50_ms")), "us", net_value("raw-sim-connect", "p50_us"),
        "raw client to nvx-sim, the same way")

    clients = sorted({int(n.rsplit("-", 1)[1]) for n in net if n.startswith("sim-persistent-")})
    for c in clients:
        sim, echo = "sim-persistent-%d" % c, "echo-persistent-%d" % c
        row("nvx-sim persistent code logins", "throughput at %d clients (/s)" % c, net_value(sim, "per_second"), "/s",
            net_value(echo, "per_second"), "epoll server, one loop per core, SO_REUSEPORT", 0.85, True,
            note="errors %s, refused answers %s" % (net_value(sim, "errors"), net_value(sim, "refused_answers")))
        row("nvx-sim persistent code logins", "server CPU per request at %d clients (us)" % c,
            net_value(sim, "server_cpu_us_per_request"), "us", net_value(echo, "server_cpu_us_per_request"),
            "the epoll server's", 1.3)
    connect = sorted({int(n.rsplit("-", 1)[1]) for n in net if n.startswith("sim-connect-")})
    for c in connect:
        sim, echo = "sim-connect-%d" % c, "echo-connect-%d" % c
        row("nvx-sim, a connection per login", "logins/s at %d clients" % c, net_value(sim, "per_second"), "/s",
            net_value(echo, "per_second"), "epoll server, reset close (no TIME_WAIT)", None, True,
            note="p99 %s us against %s us; refused connections %s, errors %s" % (
                Fmt(net_value(sim, "p99_us")), Fmt(net_value(echo, "p99_us")), net_value(sim, "refused"),
                net_value(sim, "errors")))

    group = "certificate logins (mode 2)"
    cert1_cpu = us(load_value("cert-1", "cpu_ms_per_login"))
    if crypto and "primitives_us" in crypto:
        floor = crypto["primitives_us"] + crypto.get("bare_network_cpu_us", 0)
        row(group, "client CPU per login, 1 worker", cert1_cpu, "us", floor,
            "P-256 primitives (2 verifies, sign, keygen, 2 ECDH: %.0f us) + bare connection and exchanges (%.0f us)"
            % (crypto["primitives_us"], crypto.get("bare_network_cpu_us", 0)), 1.6)
        row(group, "the PKI's operations of one login in turn (CPU)", crypto.get("login_sequence_cpu_us"), "us",
            crypto["primitives_us"], "their P-256 primitives")
    workers = sorted({int(n.rsplit("-", 1)[1]) for n in load if n.startswith("cert-")})
    base = load_value("cert-1", "logins_per_second")
    for w in workers:
        row(group, "logins/s at %d workers" % w, load_value("cert-%d" % w, "logins_per_second"), "/s", base,
            "1 worker", note="client CPU %s us per login" % Fmt(us(load_value("cert-%d" % w, "cpu_ms_per_login"))))

    rss_logins = load_value("rss", "logins")
    if rss_logins:
        row("memory", "host RSS after %d code logins against after 1,000" % rss_logins, load_value("rss", "rss_kb_end"),
            "KiB", load_value("rss", "rss_kb_after_1000"), "after 1,000 logins", 1.05)
    if idle:
        row("memory", "nvx-sim RSS at 10,000 idle connections", idle.get("sim_rss_kb"), "KiB",
            note="opened %s, failed %s, still open after 3 s %s; %s threads" % (
                idle.get("client", {}).get("opened"), idle.get("client", {}).get("failed"),
                idle.get("after", {}).get("still_open"), idle.get("sim_threads")))

    print("bench: %s cores%s, %s round(s)%s; load average %s before, %s after; %s s" % (
        run.get("cores", "?"), " (pinned %s)" % run["pinned"] if run.get("pinned") else "", run.get("reps", "?"),
        ", quick" if run.get("quick") else "", run.get("load_before", "?"), run.get("load_after", "?"),
        run.get("seconds_taken", "?")))
    print("%-66s %10s %10s %7s  %-7s %s" % ("measurement (median)", "value", "floor", "ratio", "target",
                                           "held / floor / note"))
    group = None
    for r in rows:
        if r["group"] != group:
            group = r["group"]
            print("\n[%s]" % group)
        target = "" if r["target"] is None else "%s%g" % (r["target_kind"], r["target"])
        held = "" if r["held"] is None else ("held" if r["held"] else "NOT HELD")
        note = "; ".join(x for x in (held, r["floor_name"] and "floor: " + r["floor_name"], r["note"]) if x)
        print("%-66s %10s %10s %7s  %-7s %s" % (r["name"][:66], Fmt(r["value"]), Fmt(r["floor"]),
                                               "-" if r["ratio"] is None else "%.2fx" % r["ratio"], target, note))
    with open(os.path.join(folder, "bench.json"), "w") as f:
        json.dump({"run": run, "rows": rows}, f, indent=1)
    print("\nbench: figures in %s" % os.path.join(folder, "bench.json"))


def Size(n):
    if n >= 1 << 20:
        return "%d MiB" % (n >> 20)
    if n >= 1 << 10:
        return "%d KiB" % (n >> 10)
    return "%d B" % n


def Fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return "%.0f" % v
    if abs(v) >= 10:
        return "%.1f" % v
    return "%.3g" % v


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
