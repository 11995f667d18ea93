#!/usr/bin/env python3
"""Writes docs/reliability.md from the JUnit files of scripts/reliability."""
import datetime
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

out_dir, fuzz_seconds, report = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def cases(path):
    if not os.path.exists(path):
        return []
    root = ET.parse(path).getroot()
    result = []
    for t in root.iter("testcase"):
        out = t.find("system-out")
        failed = t.find("failure") is not None or t.attrib.get("status") == "fail"
        skipped = t.find("skipped") is not None or t.attrib.get("status") == "notrun"
        result.append({"name": t.attrib["name"], "time": float(t.attrib.get("time", 0)),
                       "failed": failed, "skipped": skipped,
                       "out": (out.text or "") if out is not None else ""})
    return result


def git(*args):
    return subprocess.run(["git", *args], capture_output=True, text=True).stdout.strip()


def verdict(c):
    return "skipped" if c["skipped"] else ("FAILED" if c["failed"] else "passed")


rel = cases(os.path.join(out_dir, "reliability.xml"))
fuzz = cases(os.path.join(out_dir, "fuzz.xml"))
lines = []
w = lines.append
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
w("# Reliability report")
w("")
w(f"Figures of the last full run: {now}, commit {git('rev-parse', '--short', 'HEAD')}, "
  f"{os.cpu_count()} cores. Regenerate with `scripts/reliability` "
  f"(fuzz targets {fuzz_seconds} s each); CI runs the reduced forms in every build "
  "(`ctest -L reliability`, `ctest -L fuzz`; 100 kills per form, no 59 s answers, "
  "a 50 s soak with 3 outages instead of 10 minutes with 20, 10 s per fuzz target).")
w("")

w("## Settings under kills")
w("")
w("`tests/reliability/settings_kill_test.cpp`: a saver process loads, checks and saves "
  "\"Live.json\" (about 40 KB) in a loop and is killed with SIGKILL at a random moment; "
  "after every kill the file must parse and be exactly one of the saved documents (with "
  "one writer: the one before the cut save or a later one), no broken file may have "
  "been set aside, and at most the cut save's temporary file may be left.")
w("")
w("| Form | Kills | Killed inside a save | Temporaries left at most | Result |")
w("|---|---|---|---|---|")
for c in rel:
    for m in re.finditer(r"RELIABILITY settings_kill_(\w+) runs=(\d+) killed_inside_save=(\d+) "
                         r"max_temporaries=(\d+)", c["out"]):
        form = {"one": "one thread", "two": "two threads loading and saving"}.get(m[1], m[1])
        w(f"| {form} | {m[2]} | {m[3]} | {m[4]} | {verdict(c)} |")
w("")

w("## Platform faults in the speaker's path")
w("")
w("`tests/reliability/room_faults_test.cpp`: the platform simulator down, answering 500, "
  "an HTML page, a cut-off JSON body, or only after 59 s, in each phase; the live room "
  "runs in the test process with real clicks.")
w("")
faults = ["Down", "Status500", "Garbage", "Truncated", "Slow"]
table = {}
for c in rel:
    m = re.search(r"PlatformFaults\.\w+/([A-Za-z]+)_(\w+)", c["name"])
    if m:
        table[(m[1], m[2])] = c
w("| Phase | " + " | ".join(faults) + " |")
w("|---|" + "---|" * len(faults))
for phase in ["SignIn", "Open", "Test", "Pause", "Quit"]:
    cells = []
    for f in faults:
        c = table.get((phase, f))
        cells.append("-" if c is None else f"{verdict(c)} ({c['time']:.0f} s)")
    w(f"| {phase} | " + " | ".join(cells) + " |")
w("")
w("Expected: sign-in fails with \"请检查本地网络状况\" (down, 500) or \"解析直播码信息错误\" "
  "(garbage, cut-off) and keeps the earlier meeting; opening the room, pausing and quitting "
  "fall back silently (logged only) and go on; a test start shows \"没有获取到流媒体信息，"
  "请稍后重试\" and stays idle; an answer after 59 s is taken as it comes; \"Live.json\" "
  "keeps the sign-in and the meeting in every case.")
w("")

w("## Broadcast soak")
w("")
w("`tests/reliability/broadcast_soak_test.cpp`: a live broadcast of a 12-page PDF deck "
  "through the live room (pages turned every 2 s) while nginx is stopped and started at "
  "random moments (every fourth time right after the last start) and the platform "
  "simulator changes its mood every 2 to 6 s: well, answering 500 to every call, or "
  "answering each call only after 1 to 5 s. The push must come back by itself within 6 s "
  "of nginx answering; the UI thread's largest gap between two 100 ms ticks, the resident "
  "memory's slope after the first outage and the stream at the end are reported.")
w("")
for c in rel:
    if not c["name"].startswith("BroadcastSoak."):
        continue
    seed = re.search(r"soak: seed (\d+), (\d+) outages in (\d+) s", c["out"])
    fig = re.search(r"soak figures: (.*)", c["out"])
    if seed:
        w(f"- {verdict(c)}: seed {seed[1]} (`BRV_SOAK_SEED` repeats it), {seed[2]} outages "
          f"planned in {seed[3]} s, {c['time']:.0f} s in all")
    if fig:
        w(f"- {fig[1].strip()}")
    backs = re.findall(r"soak outage (\d+): down (\d+) ms(.*?), push back (-?\d+) ms after "
                       r"nginx answered, rss ([\d.]+) MB", c["out"])
    if backs:
        w("")
        w("| Outage | nginx down (ms) | Push back after nginx answered (ms) | Resident memory then (MB) |")
        w("|---|---|---|---|")
        for n, down, note, back, rss in backs:
            flap = " (right after the last start)" if note else ""
            if back == "-1":
                w(f"| {n}{flap} | {down} | not measured: the next outage came first | - |")
            else:
                w(f"| {n}{flap} | {down} | {back} | {rss} |")
w("")

w("## Hostile PDF files")
w("")
w("`tests/reliability/hostile_pdf_test.cpp`: empty, text, header-only and binary files "
  "named .pdf and an encrypted file are refused with a reason; a deck cut off at 90, 60, "
  "30 and 5 % is repaired or refused, never half rendered; 1,000 pages all arrive; a page "
  "that takes minutes to draw gives way to Abort; the largest pages PDF allows "
  "(200 x 200 and 200 x 100 inches) are drawn smaller instead of taking 1.9 GB each.")
w("")
for c in rel:
    for m in re.finditer(r"RELIABILITY hostile_pdf_largest_page page=(\d+) width=(\d+) "
                         r"height=(\d+) peak_rss_mb=(\d+)", c["out"]):
        w(f"- largest page {m[1]}: {m[2]} x {m[3]} pixels, peak memory of the rendering "
          f"process {m[4]} MB ({verdict(c)})")
pdf = [c for c in rel if c["name"].startswith("HostilePdf.")]
w("- " + ", ".join(f"{c['name'].split('.')[1]}: {verdict(c)}" for c in pdf))
w("")

w("## Hostile comment pages and preview address")
w("")
w("`tests/reliability/hostile_pages_test.cpp`: the live room in the test process on a "
  "private X server, with the browser engine and the libVLC preview; the simulator serves "
  "a hostile document as the comment page, or the test play address points at a listener "
  "that accepts and never sends a byte; a test broadcast is started and the room left "
  "with real clicks (with the silent preview the test is stopped first). A 100 ms timer on "
  "the UI thread records its largest gap and the step it fell in: the page running, the "
  "start, the broadcast, the stop, leaving (a hang fails at 5 s); 4 s are recorded from "
  "nginx while the page and the preview do their worst; then the browser engine shuts "
  "down. Faults found and fixed: a pop-up flood piled up some 190 windows in 10 s (now "
  "at most 4 are open at once, each over the page that asked, not over the stage); a "
  "page's alert, confirm or prompt held the program in a modal dialog on the UI thread, "
  "so a loop of them left the room unusable (now an alert shows beside the page without "
  "waiting, one at a time, and questions are answered as cancelled).")
w("")
w("| Case | Largest UI gap (ms, in step) | Video frames in 4 s at nginx | Most browsers open | "
  "Open after the room closed | Shutdown (ms) | Page loads | Result |")
w("|---|---|---|---|---|---|---|---|")
hostile_seen = set()
for c in rel:
    for m in re.finditer(r"RELIABILITY hostile_page case=(\w+) largest_ui_gap_ms=(\d+) "
                         r"gap_step=(\w+) frames_4s=(\d+) most_browsers=(\d+) "
                         r"browsers_after_room=(\d+) shutdown_ms=(\d+) page_loads=(\d+)",
                         c["out"]):
        hostile_seen.add(c["name"])
        w(f"| {m[1]} | {m[2]} ({m[3]}) | {m[4]} | {m[5]} | {m[6]} | {m[7]} | {m[8]} | "
          f"{verdict(c)} |")
for c in rel:
    if "HostileContent." in c["name"] and c["name"] not in hostile_seen:
        name = re.sub(r"\s.*", "", c["name"].split("/")[-1])
        w(f"| {name} | - | - | - | - | - | - | {verdict(c)} |")
w("")
w("The program's way out with such a page open (`browser_shutdown_probe`, a process that "
  "ends as Brivane ends): exit code 0 and no helper process of the engine left.")
w("")
for c in rel:
    for m in re.finditer(r"RELIABILITY hostile_page_exit case=(\w+) browsers_at_the_end=(-?\d+) "
                         r"exit_ms=(\d+)", c["out"]):
        w(f"- {m[1]}: {m[2]} browsers open at the end, ended after {m[3]} ms ({verdict(c)})")
w("")

w("## Fuzzing")
w("")
w("`tests/fuzz/`: libFuzzer with AddressSanitizer and UBSan (clang), each target from its "
  "corpus in the repository and its regression cases.")
w("")
w("| Target | Seconds | Executions | Executions/s | Coverage (edges) | Corpus at the end | Result |")
w("|---|---|---|---|---|---|---|")
for c in sorted(fuzz, key=lambda c: c["name"]):
    runs = re.search(r"stat::number_of_executed_units: (\d+)", c["out"])
    rate = re.search(r"stat::average_exec_per_sec:\s+(\d+)", c["out"])
    done = re.findall(r"DONE\s+cov: (\d+) ft: \d+ corp: (\d+)/(\d+)(\w+)", c["out"])
    cov, corp = (done[-1][0], f"{done[-1][1]} inputs") if done else ("-", "-")
    w(f"| {c['name'].removeprefix('fuzz_')} | {c['time']:.0f} | {runs[1] if runs else '-'} | "
      f"{rate[1] if rate else '-'} | {cov} | {corp} | {verdict(c)} |")
w("")
regressions = []
reg_dir = "tests/fuzz/regressions"
if os.path.isdir(reg_dir):
    for target in sorted(os.listdir(reg_dir)):
        for name in sorted(os.listdir(os.path.join(reg_dir, target))):
            regressions.append(f"{target}/{name}")
w("Regression cases (inputs that once made a target fail, replayed by every build): " +
  (", ".join(f"`{r}`" for r in regressions) if regressions else "none") + ".")
w("")
w("Faults the fuzzing found and that are fixed:")
w("")
w("- skin: positions and sizes at the int limits (`pos=\"-2147483648,...\"`) overflowed in "
  "the layout arithmetic; layout numbers are now kept within +-2^20.")
w("- archive: an archive with no entries, or with an entry without a name, was refused "
  "without a reason, so Parvex logged an empty one; the reason is now given.")
w("")
failed = [c["name"] for c in rel + fuzz if c["failed"]]
w("Failed in this run: " + (", ".join(f"`{n}`" for n in failed) if failed else "none") + ".")
with open(report, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
sys.exit(1 if failed else 0)
