#!/usr/bin/env python3
"""Gathers the benchmark results in DIR into one table: figure, target, met."""
import json
import sys
from pathlib import Path

out = Path(sys.argv[1])
rows = []


def row(name, figure, target="", met=None):
    rows.append((name, figure, target, "" if met is None else ("yes" if met else "NO")))


def counters(path):
    data = json.loads(path.read_text())
    result = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        name = "/".join(p for p in name.split("/") if ":" not in p and p != "manual_time")
        result[name] = b
    return result


w = counters(out / "window.json")


def c(bench, key):
    b = w.get(bench)
    if b is None or b.get("error_occurred"):
        return None
    return b.get(key)


def fmt(v, unit="", digits=1):
    return "n/a" if v is None else f"{v:.{digits}f}{unit}"


lr = "window/line_rate"
if c(lr, "lost_octets") is not None:
    loss = (c(lr, "lost_octets"), c(lr, "duplicated_octets"), c(lr, "out_of_order_octets"))
    row("1 line rate: line octets/s (both streams)", fmt(c(lr, "line_octets_per_s"), "", 0), "11520")
    row("1 line rate: octets lost / duplicated / out of order", " / ".join(f"{v:.0f}" for v in loss),
        "0", all(v == 0 for v in loss) and c(lr, "garbled_lines") == 0)
    row("1 line rate: CPU, share of one core", fmt(c(lr, "cpu_percent"), " %"), "<= 1 %", c(lr, "cpu_percent") <= 1)
    if c(lr, "cat_cpu_percent") is not None and c(lr, "cat_cpu_percent") >= 0:
        row("1 line rate: same streams read by cat, same run (floor)",
            f"{fmt(c(lr, 'cat_cpu_percent'), ' %', 2)} ({fmt(c(lr, 'cat_octets_per_s'), ' octets/s', 0)})", "report")
    calls = c(lr, "system_calls_per_octet")
    if calls is not None:
        row("1 line rate: serial system calls per received octet", fmt(calls, "", 4), "<= 0.05",
            0 <= calls <= 0.05)
    row("1 line rate: frame leaves modem -> text in box, median", fmt(c(lr, "delay_median_ms"), " ms"),
        "report (333 ms tick)")
    row("1 line rate: same, 99th percentile", fmt(c(lr, "delay_p99_ms"), " ms"), "report (333 ms tick)")
else:
    row("1 line rate", "failed: " + str(w.get(lr, {}).get("error_message")), "", False)

ins_path = out / "instructions.json"
ins = counters(ins_path).get("window/instructions") if ins_path.exists() else None
if ins and not ins.get("error_occurred") and ins.get("instructions_per_octet", -1) > 0:
    per = ins["instructions_per_octet"]
    peers = [f"cat {ins['cat_instructions_per_octet']:.1f}"] if ins.get("cat_instructions_per_octet", -1) > 0 else []
    if ins.get("picocom_instructions_per_octet", -1) > 0:
        peers.append(f"picocom {ins['picocom_instructions_per_octet']:.1f}")
    row("1 line rate: user-space instructions per received octet (callgrind)",
        f"{per:.0f} ({', '.join(peers) or 'no peers'}; {ins['octets_per_s']:.0f} of {ins['line_octets_per_s']:.0f} octets/s)",
        "<= 300", per <= 300)
else:
    row("1 line rate: instructions per octet", "failed: " + str((ins or {}).get("error_message")), "", False)

tapped = counters(ins_path).get("window/instructions_tapped") if ins_path.exists() else None
if ins and tapped and not tapped.get("error_occurred") and tapped.get("instructions_per_octet", -1) > 0 \
        and ins.get("instructions_per_octet", -1) > 0:
    more = (tapped["instructions_per_octet"] / ins["instructions_per_octet"] - 1) * 100
    row("1 line rate: instructions per octet with capture and trace against without",
        f"{tapped['instructions_per_octet']:.0f} against {ins['instructions_per_octet']:.0f}: {more:+.1f} %",
        "<= +10 %", more <= 10)
else:
    row("1 line rate with capture and trace: instructions per octet",
        "failed: " + str((tapped or {}).get("error_message")), "", False)

# The receive boxes' word pictures stay only while they save a tenth or more
# of what the program spends at the line rate beside the glyph runs alone.
glyphs = counters(ins_path).get("window/instructions_glyph_runs") if ins_path.exists() else None
lg = "window/line_rate_glyph_runs"
if ins and glyphs and not glyphs.get("error_occurred") and glyphs.get("instructions_per_octet", -1) > 0 \
        and ins.get("instructions_per_octet", -1) > 0:
    saved = (1 - ins["instructions_per_octet"] / glyphs["instructions_per_octet"]) * 100
    row("1 line rate: instructions per octet with word pictures against glyph runs alone",
        f"{ins['instructions_per_octet']:.0f} against {glyphs['instructions_per_octet']:.0f}: {saved:.1f} % saved",
        "keep if >= 10 % saved", saved >= 10)
else:
    row("1 line rate with glyph runs alone: instructions per octet",
        "failed: " + str((glyphs or {}).get("error_message")), "", False)
if c(lg, "cpu_percent") is not None and c(lr, "cpu_percent"):
    more = (c(lr, "cpu_percent") / c(lg, "cpu_percent") - 1) * 100
    row("1 line rate: CPU with word pictures against glyph runs alone",
        f"{fmt(c(lr, 'cpu_percent'), ' %', 3)} against {fmt(c(lg, 'cpu_percent'), ' %', 3)}: {more:+.1f} %",
        "report")
else:
    row("1 line rate with glyph runs alone", "failed: " + str(w.get(lg, {}).get("error_message")), "", False)

lt = "window/line_rate_tapped"
if c(lt, "cpu_percent") is not None and c(lr, "cpu_percent"):
    more = (c(lt, "cpu_percent") / c(lr, "cpu_percent") - 1) * 100
    row("1 line rate with capture and trace: CPU, share of one core", fmt(c(lt, "cpu_percent"), " %"), "report")
    row("1 line rate: CPU with capture and trace against without", f"{more:+.1f} %", "<= +10 %", more <= 10)
else:
    row("1 line rate with capture and trace", "failed: " + str(w.get(lt, {}).get("error_message")), "", False)

un = "window/unthrottled"
if c(un, "lost_octets") is not None:
    loss = (c(un, "lost_octets"), c(un, "duplicated_octets"), c(un, "out_of_order_octets"))
    row("2 unthrottled: octets/s reaching the boxes (modem sent)",
        f"{fmt(c(un, 'box_octets_per_s'), '', 0)} ({fmt(c(un, 'line_octets_per_s'), '', 0)})",
        ">= 2 x 11520", c(un, "box_octets_per_s") >= 2 * 11520)
    if c(un, "system_calls_per_octet") is not None:
        row("2 unthrottled: serial system calls per received octet", fmt(c(un, "system_calls_per_octet"), "", 4),
            "report")
    row("2 unthrottled: octets lost / duplicated / out of order", " / ".join(f"{v:.0f}" for v in loss),
        "0", all(v == 0 for v in loss) and c(un, "garbled_lines") == 0)
    row("2 unthrottled: event loop kept from input, p99 (max)",
        f"{fmt(c(un, 'loop_gap_p99_ms'), ' ms')} ({fmt(c(un, 'loop_gap_max_ms'), ' ms')})", "<= 50 ms",
        c(un, "loop_gap_p99_ms") <= 50)
else:
    row("2 unthrottled", "failed: " + str(w.get(un, {}).get("error_message")), "", False)

ls = "window/long_session"
if c(ls, "late_to_early") is not None:
    row(f"3 long session {c(ls, 'frames') * 48 / 1048576:.0f} MB: time per frame late / early",
        f"{c(ls, 'late_to_early'):.2f} ({fmt(c(ls, 'append_late_us'), ' us')} / {fmt(c(ls, 'append_early_us'), ' us')})",
        "<= 1.5", c(ls, "late_to_early") <= 1.5)
    row("3 long session: memory growth per MB received", fmt(c(ls, "rss_growth_MiB_per_MB"), " MiB"), "report")
else:
    row("3 long session", "failed: " + str(w.get(ls, {}).get("error_message")), "", False)

kl = "window/key_to_line"
if c(kl, "median_ms") is not None:
    row("4 key to line: median", fmt(c(kl, "median_ms"), " ms", 3), "<= 1 ms", c(kl, "median_ms") <= 1)
    row("4 key to line: 99th percentile", fmt(c(kl, "p99_ms"), " ms", 3), "report")
else:
    row("4 key to line", "failed: " + str(w.get(kl, {}).get("error_message")), "", False)

for name, label in (("window/memory_breaks", "with line breaks"), ("window/memory_no_breaks", "without line breaks")):
    if c(name, "rss_end_MiB") is not None:
        row(f"7 memory after {c(name, 'megabytes'):.0f} MB {label}: resident, start / half / end",
            f"{c(name, 'rss_start_MiB'):.1f} / {c(name, 'rss_half_MiB'):.1f} / {c(name, 'rss_end_MiB'):.1f} MiB",
            "report")
        row(f"7 memory {label}: peak of the second half over the first", fmt(c(name, "rss_peak_growth_MiB"), " MiB"),
            "flat (<= 2 MiB)", c(name, "rss_peak_growth_MiB") <= 2)
    else:
        row(f"7 memory {label}", "failed: " + str(w.get(name, {}).get("error_message")), "", False)

sc = "window/scrollback_cost"
if c(sc, "octets_per_character") is not None:
    row("7 memory: heap per character kept in the scrollback (full lines)",
        fmt(c(sc, "octets_per_character"), " octets", 2), "<= 1.2", c(sc, "octets_per_character") <= 1.2)
else:
    row("7 memory: scrollback cost", "failed: " + str(w.get(sc, {}).get("error_message")), "", False)

ll = "window/long_line"
if c(ll, "ratio_1MB_to_1KB") is not None:
    row("8 long line: append cost per octet at 1 MB / at 1 KB",
        f"{c(ll, 'ratio_1MB_to_1KB'):.2f} ({fmt(c(ll, 'per_octet_1MB_ns'), ' ns', 0)} / "
        f"{fmt(c(ll, 'per_octet_1KB_ns'), ' ns', 0)})", "<= 1.2", c(ll, "ratio_1MB_to_1KB") <= 1.2)
else:
    row("8 long line", "failed: " + str(w.get(ll, {}).get("error_message")), "", False)

ub, un2 = "window/unthrottled_breaks", "window/unthrottled_no_breaks"
if c(ub, "box_octets_per_s") is not None and c(un2, "box_octets_per_s") is not None:
    ratio = c(un2, "box_octets_per_s") / c(ub, "box_octets_per_s")
    row("9 unthrottled without line breaks: octets/s reaching the boxes (vs with)",
        f"{c(un2, 'box_octets_per_s'):.0f} vs {c(ub, 'box_octets_per_s'):.0f} ({ratio:.2f}x)",
        "the same (>= 0.9x)", ratio >= 0.9)
    row("9 unthrottled without line breaks: event loop kept from input, p99 (max)",
        f"{fmt(c(un2, 'loop_gap_p99_ms'), ' ms')} ({fmt(c(un2, 'loop_gap_max_ms'), ' ms')})", "<= 50 ms",
        c(un2, "loop_gap_p99_ms") <= 50)
else:
    row("9 unthrottled without line breaks", "failed", "", False)

startup = {}
for line in (out / "startup.txt").read_text().splitlines():
    parts = line.split()
    if len(parts) >= 2 and "=" in parts[1]:
        startup[parts[0]] = {k: float(v) for k, v in (p.split("=") for p in parts[1:])}
if "minimal" in startup and "cmux-demo" in startup:
    m, d = startup["minimal"], startup["cmux-demo"]
    tr = d["median_ms"] / m["median_ms"]
    rr = d["median_peak_rss_kib"] / m["median_peak_rss_kib"]
    row("5 start-up: launch -> window mapped (demo vs minimal)",
        f"{tr:.2f}x ({d['median_ms']:.0f} ms vs {m['median_ms']:.0f} ms)", "<= 1.5x", tr <= 1.5)
    row("5 start-up: peak RSS (demo vs minimal)",
        f"{rr:.2f}x ({d['median_peak_rss_kib'] / 1024:.1f} MiB vs {m['median_peak_rss_kib'] / 1024:.1f} MiB)",
        "<= 1.3x", rr <= 1.3)
    if "minimal-label" in startup:
        ml = startup["minimal-label"]
        row("5 start-up: same, beside a minimal window with one label",
            f"{d['median_ms'] / ml['median_ms']:.2f}x ({ml['median_ms']:.0f} ms), "
            f"RSS {d['median_peak_rss_kib'] / ml['median_peak_rss_kib']:.2f}x", "report")
else:
    row("5 start-up", "failed (see startup.txt)", "", False)

fa, fu = "window/first_reply_answered", "window/first_reply_unanswered"
if c(fa, "open_to_shown_ms") is not None and c(fu, "open_to_shown_ms") is not None:
    row("10 channel open -> first reply shown, MSC answered / not",
        f"{c(fa, 'open_to_shown_ms'):.0f} ms / {c(fu, 'open_to_shown_ms'):.0f} ms", "report")
    row("10 reply sent once answered -> shown, during OpenM's pause",
        fmt(c(fa, "sent_to_shown_ms"), " ms", 0), "<= 400 ms pause", c(fa, "sent_to_shown_ms") <= 400 + 20)
    row("10 reply sent once the modem gave up -> shown, by the tick",
        fmt(c(fu, "sent_to_shown_ms"), " ms", 0), "<= 333 ms tick", c(fu, "sent_to_shown_ms") <= 333 + 20)
else:
    row("10 first reply", "failed: " + str(w.get(fa, {}).get("error_message") or w.get(fu, {}).get("error_message")),
        "", False)

line_octet_us = 10 / 115200 * 1e6
rp = counters(out / "receive_path.json")
typical = rp.get("typical/link", {}).get("per_octet")
full = [b.get("per_octet") for n, b in rp.items() if n.startswith("full/") and n.endswith("/link")]
pty = rp.get("pty/typical/whole-path", {}).get("per_octet")
if typical is not None:
    row("6 receive path: buffer + parser per octet, typical", f"{typical * 1e9:.0f} ns",
        f"<= 1 % of {line_octet_us:.1f} us", typical * 1e6 <= line_octet_us / 100)
if full and all(f is not None for f in full):
    worst = max(full)
    row("6 receive path: same, worst (buffer nearly full of noise)", f"{worst * 1e9:.0f} ns",
        f"<= 1 % of {line_octet_us:.1f} us", worst * 1e6 <= line_octet_us / 100)
if pty is not None:
    row("6 receive path: whole path over a pty, per octet", f"{pty * 1e6:.2f} us", "report")

widths = [max(len(r[i]) for r in rows + [("Benchmark", "Figure", "Target", "Met")]) for i in range(4)]
print("  ".join(h.ljust(widths[i]) for i, h in enumerate(("Benchmark", "Figure", "Target", "Met"))))
print("  ".join("-" * n for n in widths))
for r in rows:
    print("  ".join(r[i].ljust(widths[i]) for i in range(4)))
