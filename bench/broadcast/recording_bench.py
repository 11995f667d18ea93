#!/usr/bin/python3
"""What the local recording costs: the whole program broadcasting the demo deck live with the
recording on and with it off ("common.recording" in Live.json), in turns in one run, to the
same local nginx. Measured from the moment it is live, as broadcast_bench.py does: the
processor time of brivane per stream second; in the runs with the recording also the time of
its recorder thread ("brv-rtc-record") against the whole program's.

Each run is a process of its own (the accessibility connection is one per process).

usage: recording_bench.py BUILD_DIR [--seconds 40] [--rounds 2]
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from broadcast_bench import PAGES, TURN, TICK, DEMO_CODE, Environment, cpu_seconds  # noqa: E402


def thread_cpu(pid, name):
    total = 0.0
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(task + "/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return total


def run(build, seconds, work, recording):
    env = Environment(build, work)
    try:
        env.start()
        path = os.path.join(env.install_dir, "Live.json")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        doc.setdefault("common", {})["recording"] = recording
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        client = env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.click("PDF文档", timeout=60)
        env.find("demo-lecture - 1/%d" % PAGES, timeout=60)
        env.click("开始直播")
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        pid = client.pid
        start, cpu0 = time.monotonic(), cpu_seconds(pid)
        rec0 = thread_cpu(pid, "brv-rtc-record")
        page, next_turn = 1, start + TURN
        while time.monotonic() - start < seconds:
            if time.monotonic() >= next_turn:
                if page == PAGES:
                    for _ in range(PAGES - 1):
                        env.click("surfaceControl", where=(0.25, 0.5))
                    page = 1
                else:
                    env.click("surfaceControl", where=(0.75, 0.5))
                    page += 1
                next_turn += TURN
            time.sleep(0.1)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(pid) - cpu0
        rec = thread_cpu(pid, "brv-rtc-record") - rec0
        files = glob.glob(os.path.join(env.install_dir, "recordings", "*.mp4"))
        size = sum(os.path.getsize(f) for f in files)
        return {"cpu_per_s": cpu / elapsed, "recorder_per_s": rec / elapsed,
                "files": len(files), "bytes": size, "seconds": elapsed}
    finally:
        env.stop()


def main():
    build = sys.argv[1]
    seconds, rounds = 40, 2
    if "--seconds" in sys.argv:
        seconds = int(sys.argv[sys.argv.index("--seconds") + 1])
    if "--rounds" in sys.argv:
        rounds = int(sys.argv[sys.argv.index("--rounds") + 1])
    if "--one" in sys.argv:
        on = sys.argv[sys.argv.index("--one") + 1] == "on"
        res = run(build, seconds, sys.argv[sys.argv.index("--work") + 1], on)
        print(json.dumps(res))
        return 0
    work = tempfile.mkdtemp(prefix="bench-recording-")
    print("bench recording: the demo deck live for %d s, %d rounds of off and on; artefacts in %s"
          % (seconds, rounds, work), flush=True)
    results = {False: [], True: []}
    for r in range(rounds):
        for on in (False, True):
            one = subprocess.run(
                [sys.executable, os.path.abspath(__file__), build, "--seconds", str(seconds),
                 "--one", "on" if on else "off", "--work",
                 os.path.join(work, "%s-%d" % ("on" if on else "off", r))],
                check=True, capture_output=True, text=True, timeout=seconds + 300)
            res = json.loads(one.stdout.strip().splitlines()[-1])
            results[on].append(res)
            print("round %d recording %-3s cpu/str_s %.3f recorder/str_s %.4f files %d (%d kB)"
                  % (r, "on" if on else "off", res["cpu_per_s"], res["recorder_per_s"],
                     res["files"], res["bytes"] // 1024), flush=True)
    off = sum(x["cpu_per_s"] for x in results[False]) / rounds
    on = sum(x["cpu_per_s"] for x in results[True]) / rounds
    rec = sum(x["recorder_per_s"] for x in results[True]) / rounds
    print("\nratio on/off CPU %.3f; the recorder thread %.2f %% of the program's CPU (goal < 2 %%)"
          % (on / off, 100.0 * rec / on))
    return 0


if __name__ == "__main__":
    sys.exit(main())
