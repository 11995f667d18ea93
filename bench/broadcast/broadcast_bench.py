#!/usr/bin/python3
"""The whole program broadcasting the demo deck, against the ffmpeg command line pushing the
same pages at the same settings, in one run to the same local nginx.

Ours: brivane signed in by link, the demo slides opened, live, a page turned every 5 s, for
SECONDS. Measured from the moment it is live: the processor time of brivane (its browser
helper processes reported apart) per stream second, and its peak memory. The peer: ffmpeg
pushing the same pages (rendered by mutool at 128 dpi, 1280 x 720), each for 5 s, in a loop,
with the encoder settings of the engine.

usage: broadcast_bench.py BUILD_DIR [--seconds 60]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from e2e_env import DEMO_CODE, Environment  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
PAGES = 7
TURN = 5


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def descendants(pid):
    out = []
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = [int(k) for k in f.read().split()]
    except OSError:
        return out
    for k in kids:
        out.append(k)
        out.extend(descendants(k))
    return out


def helpers_cpu(pid):
    total = 0.0
    for k in descendants(pid):
        try:
            total += cpu_seconds(k)
        except OSError:
            pass
    return total


def helpers_rss_mb(pid):
    total = 0
    for k in descendants(pid):
        try:
            total += status_kb(k, "VmRSS")
        except OSError:
            pass
    return total / 1024


def ours(build, seconds, work):
    env = Environment(build, os.path.join(work, "ours"))
    try:
        env.start()
        client = env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.click("PDF文档", timeout=60)
        env.find("demo-lecture - 1/%d" % PAGES, timeout=60)
        env.click("开始直播")
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        pid = client.pid
        start, cpu0, helpers0 = time.monotonic(), cpu_seconds(pid), helpers_cpu(pid)
        page, next_turn = 1, start + TURN
        while time.monotonic() - start < seconds:
            if time.monotonic() >= next_turn:
                # a click on the right half turns forward, on the left half back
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
        result = {
            "cpu_per_s": (cpu_seconds(pid) - cpu0) / elapsed,
            "helpers_cpu_per_s": (helpers_cpu(pid) - helpers0) / elapsed,
            "peak_mb": status_kb(pid, "VmHWM") / 1024,
            "helpers_rss_mb": helpers_rss_mb(pid),
            "seconds": elapsed,
        }
        env.screenshot("broadcasting")
        return result
    finally:
        env.stop()


def peer(build, seconds, work, deck):
    env = Environment(build, os.path.join(work, "peer"))
    try:
        env.start()
        pages = []
        for i in range(1, PAGES + 1):
            png = os.path.join(work, "page%d.png" % i)
            subprocess.run(["mutool", "draw", "-q", "-r", "128", "-o", png, deck, str(i)],
                           check=True, timeout=60)
            pages.append(png)
        listing = os.path.join(work, "pages.txt")
        with open(listing, "w") as f:
            for _ in range(seconds // (TURN * PAGES) + 2):
                for png in pages:
                    f.write("file '%s'\nduration %d\n" % (png, TURN))
        args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "concat",
                "-safe", "0", "-i", listing, "-re", "-f", "lavfi", "-i",
                "anullsrc=r=48000:cl=stereo", "-t", str(seconds), "-map", "0:v", "-map", "1:a",
                "-vf", "fps=15,format=yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                "-profile:v", "high", "-b:v", "1310k", "-maxrate", "1310k", "-bufsize", "2620k",
                "-g", "30", "-keyint_min", "30", "-x264-params", "scenecut=0", "-threads", "4",
                "-c:a", "aac", "-b:a", "48k", "-ar", "48000", "-ac", "2", "-f", "flv",
                "-flvflags", "no_duration_filesize", env.play_url(live=True)]
        start = time.monotonic()
        p = subprocess.Popen(args)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.monotonic() - start
        if status != 0:
            raise RuntimeError("ffmpeg failed: %d" % status)
        return {"cpu_per_s": (usage.ru_utime + usage.ru_stime) / elapsed,
                "peak_mb": usage.ru_maxrss / 1024, "seconds": elapsed}
    finally:
        env.stop()


def main():
    build = sys.argv[1]
    seconds = 60
    if "--seconds" in sys.argv:
        seconds = int(sys.argv[sys.argv.index("--seconds") + 1])
    work = tempfile.mkdtemp(prefix="bench-broadcast-")
    print("bench broadcast: the demo deck live for %d s, a page every %d s; artefacts in %s"
          % (seconds, TURN, work), flush=True)
    o = ours(build, seconds, work)
    p = peer(build, seconds, work, os.path.join(build, "bin", "demo", "demo-lecture.pdf"))
    print("\nside     cpu/str_s   peak_MB   helpers_cpu/str_s   helpers_MB")
    print("ffmpeg   %9.3f %9.1f" % (p["cpu_per_s"], p["peak_mb"]))
    print("brivane  %9.3f %9.1f %19.3f %12.1f" % (o["cpu_per_s"], o["peak_mb"],
                                                  o["helpers_cpu_per_s"], o["helpers_rss_mb"]))
    print("\nratio brivane/ffmpeg CPU %.2f (goal <= 1.0), brivane peak %.0f MB (goal <= 250)"
          % (o["cpu_per_s"] / p["cpu_per_s"], o["peak_mb"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
