#!/usr/bin/env python3
"""The table of `make bench`: reads what scripts/bench.sh measured in DIR (micro.json from Google
Benchmark, net.jsonl from nvx-bench-net, load.jsonl from nvx-load, crypto.json, idle.json), prints every
figure beside its floor with their ratio and, where the performance issue sets one, the target and
whether it held; writes all of it to DIR/bench.json."""
import json
import os
import sys


def read_lines(path):
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    row = json.loads(line)
                    rows[row["name"]] = row
    return rows


def main(folder):
    with open(os.path.join(folder, "micro.json")) as f:
        micro = {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("aggregate_name") == "median"}
    net = read_lines(os.path.join(folder, "net.jsonl"))
    load = read_lines(os.path.join(folder, "load.jsonl"))
    crypto = json.load(open(os.path.join(folder, "crypto.json"))) if os.path.exists(os.path.join(folder, "crypto.json")) else {}
    idle = json.load(open(os.path.join(folder, "idle.json"))) if os.path.exists(os.path.join(folder, "idle.json")) else {}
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
        b = micro.get(name + "_median")
        return None if b is None else b["real_time"]

    for fn, target, floor_name in (("GetField", 2.0, "memchr, then memset and memcpy of the output"),
                                   ("SetField", 3.0, "memchr/memcpy")):
        for field in (0, 20, 39):
            row("field records (ns)", f"{fn} field {field} of 1 KiB", micro_time(f"BM_{fn}/{field}"), "ns",
                micro_time(f"BM_{fn}Floor/{field}"), floor_name, target)
    load_ms = micro_time("BM_LoadLargeConfiguration")
    row("configuration (ms)", "LoadConfiguration, 1 MiB INI, 537 keys", load_ms, "ms",
        micro_time("BM_LoadLargeConfigurationFloor"), "one parse", 10.0)
    for name, b in sorted(micro.items()):
        if "Login" in name and "Large" not in name:
            row("in-process engine (ns)", name.replace("_median", "").replace("BM_", ""), b["real_time"], "ns",
                note="transport double, no network")

    def phase(run, ph):
        r = load.get(run)
        if not r:
            return None
        for p in r["phases"]:
            if p["phase"] == ph:
                return p
        return None

    def us(p, key):
        return None if p is None else p[key] * 1000.0

    def net_value(name, key):
        r = net.get(name)
        return None if r is None else r[key]

    login = phase("engine-echo", "login")
    relogin = phase("engine-echo", "relogin")
    row("code login e2e (us)", "engine+transport login p50 (own connection), answering server", us(login, "p50_ms"), "us",
        net_value("raw-echo-connect", "p50_us"), "raw round trip, own connection")
    row("code login e2e (us)", "engine+transport re-login p50 (persistent), answering server", us(relogin, "p50_ms"), "us",
        net_value("raw-echo-persistent", "p50_us"), "raw round trip, persistent")
    login_sim = phase("engine-sim", "login")
    row("code login e2e (us)", "engine+transport login p50 (own connection), nvx-sim", us(login_sim, "p50_ms"), "us",
        net_value("raw-sim-connect", "p50_us"), "raw round trip to nvx-sim, own connection")

    for c in (1, 8, 64, 256, 1024):
        row("nvx-sim capacity (req/s)", f"persistent code logins, {c} clients", net_value(f"sim-persistent-{c}", "per_second"),
            "/s", net_value(f"echo-persistent-{c}", "per_second"), "answering server", 0.5 if c == 64 else None, True,
            note="errors %s, refused answers %s" % (net_value(f"sim-persistent-{c}", "errors"),
                                                  net_value(f"sim-persistent-{c}", "refused_answers")))
    for c in (1, 8, 64, 256, 1024):
        refused = net_value(f"sim-connect-{c}", "refused")
        errors = net_value(f"sim-connect-{c}", "errors")
        row("nvx-sim new connections (p99 us)", f"connection per login, {c} clients", net_value(f"sim-connect-{c}", "p99_us"),
            "us", net_value(f"echo-connect-{c}", "p99_us"), "answering server p99", 2.0 if c == 1024 else None,
            note="%s/s against %s/s; refused connections %s, errors %s" % (
                net_value(f"sim-connect-{c}", "per_second"), net_value(f"echo-connect-{c}", "per_second"), refused, errors))
        if c == 1024 and refused:
            rows[-1]["held"] = False
            rows[-1]["note"] += " (the target asks for none refused)"

    cert1 = load.get("cert-1")
    cert64 = load.get("cert-64")
    if cert1 and crypto:
        cpu = cert1["cpu_ms_per_login"] * 1000.0
        row("certificate logins", "client CPU per login (mode 2), 1 worker", cpu, "us",
            crypto["login_operations_us"], "its OpenSSL operations, each alone in a loop", 1.5,
            note="user %.0f + system %.0f us, logins after each worker's first" % (
                cert1.get("cpu_user_ms_per_login", 0) * 1000.0, cert1.get("cpu_system_ms_per_login", 0) * 1000.0))
        if "login_sequence_cpu_us" in crypto:
            row("certificate logins", "the OpenSSL operations of one login in turn (CPU)", crypto["login_sequence_cpu_us"],
                "us", crypto["login_operations_us"], "each alone in a loop")
        if "bare_login_cpu_us" in crypto:
            row("certificate logins", "bare client: own connection, 2 exchanges, the operations (CPU)",
                crypto["bare_login_cpu_us"], "us", crypto["login_operations_us"], "its OpenSSL operations",
                note="the least a login costs the client; connection and exchanges alone %.0f us" %
                     crypto["bare_network_cpu_us"])
            row("certificate logins", "client CPU per login (mode 2) against the bare client", cpu, "us",
                crypto["bare_login_cpu_us"], "bare client of the protocol", note="engine, plug-in, transport, nvx-load")
    if cert1 and cert64:
        row("certificate logins", "logins/s, 64 workers against 1", cert64["logins_per_second"], "/s",
            cert1["logins_per_second"], "1 worker", 6.0, True)
    rss = load.get("rss-100k")
    if rss:
        row("memory", "host RSS after 100,000 code logins against after 1,000", rss["rss_kb_end"], "KiB",
            rss["rss_kb_after_1000"], "after 1,000 logins", 1.05, note="%d logins" % rss["logins"])
    if idle:
        row("memory", "nvx-sim RSS at 10,000 idle connections", idle.get("sim_rss_kb"), "KiB",
            note="opened %s, failed %s, still open after 3 s %s; %s threads" % (
                idle.get("client", {}).get("opened"), idle.get("client", {}).get("failed"),
                idle.get("after", {}).get("still_open"), idle.get("sim_threads")))

    def fmt(v):
        if v is None:
            return "-"
        if abs(v) >= 1000:
            return "%.0f" % v
        if abs(v) >= 10:
            return "%.1f" % v
        return "%.3g" % v

    group = None
    print("%-70s %12s %12s %8s  %-8s %s" % ("measurement", "value", "floor", "ratio", "target", "held / note"))
    for r in rows:
        if r["group"] != group:
            group = r["group"]
            print("\n[%s]" % group)
        target = "" if r["target"] is None else "%s%g" % (r["target_kind"], r["target"])
        held = "" if r["held"] is None else ("held" if r["held"] else "NOT HELD")
        note = "; ".join(x for x in (held, r["floor_name"] and "floor: " + r["floor_name"], r["note"]) if x)
        print("%-70s %12s %12s %8s  %-8s %s" % (r["name"][:70], fmt(r["value"]), fmt(r["floor"]),
                                               "-" if r["ratio"] is None else "%.2fx" % r["ratio"], target, note))
    with open(os.path.join(folder, "bench.json"), "w") as f:
        json.dump({"rows": rows}, f, indent=1)
    print("\nbench: figures in %s" % os.path.join(folder, "bench.json"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
