#!/usr/bin/python3
"""The whole program broadcasting the demo deck, against the ffmpeg command line pushing the
same pages at the same settings, in one run to the same local nginx.

Ours: brivane signed in by link, the demo slides opened, live, a page turned every 5 s, for
SECONDS. Measured from the moment it is live: the processor time of brivane per stream
second, with the X server's and the sound server's that it keeps busy (its browser helper
processes reported apart), its PSS and peak memory, and the mappings that hold most of its
PSS. The page turns are clicks at a place found before the measured window (no
accessibility walk inside it). The peer: ffmpeg pushing the same pages (rendered by mutool
at 128 dpi, 1280 x 720), each for 5 s, in a loop, each converted once, with the encoder
settings of the engine (bench_peer_args prints them from the program's own stream and x264
settings), recording the microphone ours records (its X server, idle, and its sound server
counted the same way). The microphone gives a 440 Hz tone on both sides, so both encode
real sound; transparent huge pages are off for both (our encoder turns them off for its
process; the peers are started with them off). Two peers: "ffmpeg" pushes only; "ffmpeg+play"
also decodes the published stream at the preview's size in a second ffmpeg, the whole job
ours does. Every stream is checked (codec, profile, B-frames, size, rate, frames, bit rate,
sound). The sides take turns ours, ffmpeg, ffmpeg+play, ffmpeg+play, ffmpeg, ours, ... for
ROUNDS each; run it pinned (taskset) so that all get the same cores.

usage: broadcast_bench.py BUILD_DIR [--seconds 60] [--rounds 2] [--turn 5] [--deck FILE.pdf] [--obs]
(--obs: OBS Studio as a fourth side, bench/broadcast/obs_side.py.)
(--deck: that deck instead of the demo one, for instance a long one for the memory; --turn 0:
the first page stays, a still slide.)
Each round runs in a process of its own (--round SIDE DIR: the accessibility connection of
a process stays with the first session bus it met).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from e2e_env import DEMO_CODE, Environment  # noqa: E402

import obs_side  # noqa: E402

import ctypes

TICK = os.sysconf("SC_CLK_TCK")
PAGES = 7  # of the deck shown; set by main
PREVIEW_SIZE = "376:212"  # the room's preview of the published stream
PR_SET_THP_DISABLE = 41


def thp_off():
    """In a child before exec: no transparent huge pages, as our encoder keeps its process."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0)


def peer_output_args(build, url):
    """The peers' ffmpeg output settings, from the program's own (bench_peer_args)."""
    out = subprocess.run([os.path.join(build, "bin", "bench_peer_args"), url],
                         capture_output=True, text=True, check=True, timeout=30)
    return out.stdout.splitlines()


def page_count(deck):
    out = subprocess.run(["mutool", "info", deck], capture_output=True, text=True, timeout=60)
    for line in out.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    raise RuntimeError("cannot count the pages of " + deck)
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


def pss_mb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def pss_by_mapping(pid, top=12):
    """The mappings holding most PSS: (MB, name); anonymous ones as [anon]/[heap]."""
    sums = {}
    name = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                fields = line.split()
                if not fields:
                    continue
                if "-" in fields[0] and not fields[0].endswith(":"):
                    name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
                elif fields[0] == "Pss:":
                    sums[name] = sums.get(name, 0) + int(fields[1])
    except OSError:
        return []
    return sorted(((kb / 1024, n) for n, kb in sums.items()), reverse=True)[:top]


def server_pids(env):
    """The X server and the sound server of an environment."""
    pids = []
    for p in env.procs:
        try:
            with open("/proc/%d/cmdline" % p.pid) as f:
                prog = os.path.basename(f.read().split("\0")[0])
        except OSError:
            continue
        if prog in ("Xvfb", "pulseaudio"):
            pids.append(p.pid)
    return pids


def servers_cpu(pids):
    total = 0.0
    for pid in pids:
        try:
            total += cpu_seconds(pid)
        except OSError:
            pass
    return total


def check_stream(env, url, tries=3):
    """Size, rate and frame count of 3 s of the stream, as a short text."""
    for _ in range(tries - 1):
        seen = probe_stream(url)
        if not seen.startswith("unreadable"):
            return seen
        time.sleep(2)
    return probe_stream(url)


def probe_stream(url):
    """What the server gives a reader over 3 s: codec, profile, B-frames, size, rate, frames,
    video bit rate, and the sound's codec, rate and channels."""
    base = ["ffprobe", "-v", "error", "-rw_timeout", "5000000", "-read_intervals", "%+3"]
    out = subprocess.run(base + ["-count_frames", "-show_streams", "-show_entries",
                                 "packet=size,stream_index,pts_time", "-of", "json", url],
                         capture_output=True, text=True, timeout=30)
    try:
        info = json.loads(out.stdout)
        streams = info["streams"]
        v = [x for x in streams if x["codec_type"] == "video"][0]
        a = [x for x in streams if x["codec_type"] == "audio"]
        vp = [p for p in info.get("packets", []) if p["stream_index"] == v["index"]]
        times = [float(p["pts_time"]) for p in vp if "pts_time" in p]
        span = max(times) - min(times) if len(times) > 1 else 0
        kbps = sum(int(p["size"]) for p in vp) * 8 / span / 1000 if span else 0
        sound = ("%s %s Hz %sch" % (a[0]["codec_name"], a[0]["sample_rate"], a[0]["channels"])
                 if a else "no sound")
        return "%s %s bf%s %sx%s %s fps %s frames/3s %.0f kbit/s | %s" % (
            v["codec_name"], v.get("profile", "?"), v.get("has_b_frames", "?"), v["width"],
            v["height"], v["r_frame_rate"], v.get("nb_read_frames", "?"), kbps, sound)
    except (ValueError, KeyError, IndexError):
        why = (out.stderr.strip().splitlines() or ["no answer"])[-1]
        return "unreadable (%s)" % why[:80]


def wait_exists(env, name, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if env.exists(name):
            return True
        time.sleep(0.5)
    return False


def threads_cpu(pid):
    """Processor seconds of each thread of a process: {tid: (name, seconds)}."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
            name = text[text.index("(") + 1:text.rindex(")")]
            # threads started by libraries (x264's, libVLC's) take the process's name
            if tid == str(pid):
                name += " (UI thread)"
            fields = text.rsplit(")", 1)[1].split()
            out[tid] = (name, (int(fields[11]) + int(fields[12])) / TICK)
        except (OSError, ValueError):
            pass
    return out


def threads_per_s(before, after, elapsed, top=10):
    """CPU-s per second by thread name over a window, the largest first."""
    sums = {}
    for tid, (name, cpu) in after.items():
        sums[name] = sums.get(name, 0) + cpu - before.get(tid, (name, 0))[1]
    return sorted(((v / elapsed, n) for n, v in sums.items()), reverse=True)[:top]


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


def ours(build, seconds, work, deck):
    env = Environment(build, work, mic_tone=True)
    try:
        env.start()
        env.deck = os.path.join(env.install_dir, os.path.basename(deck))
        shutil.copy(deck, env.deck)
        title = os.path.splitext(os.path.basename(deck))[0]
        client = env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)
        # the audio test opens by itself soon after the room; over the stage it would
        # take the page turns' clicks
        if wait_exists(env, "音频设备检测", 20):
            env.click("关闭并恢复原设置", role="push button", timeout=10)
        env.click("PDF文档", timeout=60)
        env.find("%s - 1/%d" % (title, PAGES), timeout=120)
        # a long deck is still being prepared (its progress dialog holds the clicks)
        for attempt in range(12):
            env.click("开始直播", timeout=60)
            if env.exists("直接开始直播") or wait_exists(env, "直接开始直播", 10):
                break
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        stream = check_stream(env, env.play_url(live=True))
        # where the page turns click, found before the measured window
        x, y, w, h = env.extents(env.find("surfaceControl"))
        forward = (str(int(x + w * 0.75)), str(int(y + h * 0.5)))
        back = (str(int(x + w * 0.25)), str(int(y + h * 0.5)))

        def turn(at):
            subprocess.run(["xdotool", "mousemove", at[0], at[1], "click", "1"], env=env.env,
                           check=True, timeout=10)

        pid = client.pid
        servers = server_pids(env)
        start, cpu0, helpers0 = time.monotonic(), cpu_seconds(pid), helpers_cpu(pid)
        servers0 = servers_cpu(servers)
        threads0 = threads_cpu(pid)
        page, next_turn = 1, start + TURN
        while time.monotonic() - start < seconds:
            if TURN and time.monotonic() >= next_turn:
                # a click on the right half turns forward, on the left half back
                if page == PAGES:
                    for _ in range(PAGES - 1):
                        turn(back)
                    page = 1
                else:
                    turn(forward)
                    page += 1
                next_turn += TURN
            time.sleep(0.1)
        elapsed = time.monotonic() - start
        result = {
            "cpu_per_s": (cpu_seconds(pid) - cpu0) / elapsed,
            "servers_cpu_per_s": (servers_cpu(servers) - servers0) / elapsed,
            "helpers_cpu_per_s": (helpers_cpu(pid) - helpers0) / elapsed,
            "peak_mb": status_kb(pid, "VmHWM") / 1024,
            "pss_mb": pss_mb(pid),
            "mappings": pss_by_mapping(pid),
            "threads": threads_per_s(threads0, threads_cpu(pid), elapsed),
            "helpers_rss_mb": helpers_rss_mb(pid),
            "seconds": elapsed,
            "stream": stream,
        }
        env.screenshot("broadcasting")
        return result
    finally:
        env.stop()


def peer(build, seconds, work, deck, play, obs=False):
    env = Environment(build, work, mic_tone=True)
    try:
        env.start()
        pages = []
        shown = min(PAGES, seconds // TURN + 1) if TURN else 1
        for i in range(1, shown + 1):
            png = os.path.join(work, "page%d.png" % i)
            subprocess.run(["mutool", "draw", "-q", "-r", "128", "-o", png, deck, str(i)],
                           check=True, timeout=60)
            pages.append(png)
        # Each page is decoded and converted once, then repeated at 15 fps for its turn (the
        # loop filter hands on the same frame), as ours converts only what changed; the pages
        # follow each other in a loop. The microphone is the one ours records, from the same
        # sound server, in 50 ms fragments.
        each = TURN * 15 if TURN else 1
        sources = ["movie=%s,format=yuv420p,loop=loop=%d:size=1:start=0[p%d]"
                   % (png, each - 1, k) for k, png in enumerate(pages)]
        graph = ";".join(sources) + ";" + "".join("[p%d]" % k for k in range(shown)) + \
            "concat=n=%d:v=1:a=0,loop=loop=-1:size=%d:start=0,setpts=N/(15*TB)" % (
                shown, each * shown)
        args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                "-i", graph, "-f", "pulse", "-sample_rate", "48000",
                "-channels", "1", "-fragment_size", "4800", "-i", "mic",
                "-t", str(seconds + 30), "-map", "0:v", "-map", "1:a"] + \
            peer_output_args(env.build_dir, env.play_url(live=True))
        # Measured as ours: a window of `seconds` from the moment the stream is on the server,
        # its start-up before and its end after left out.
        if obs:
            p = obs_side.start(env, work, pages, TURN, env.play_url(live=True))
        else:
            p = subprocess.Popen(args, env=env.env, preexec_fn=thp_off)
        stream = check_stream(env, env.play_url(live=True), tries=10)
        procs = [p]
        if play:
            # the preview's job: one decoder thread, video only, at the preview's size, in
            # the colours a window draws
            procs.append(subprocess.Popen(
                ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rw_timeout",
                 "10000000", "-threads", "1", "-i", env.play_url(live=True), "-an", "-vf",
                 "scale=%s,format=bgra" % PREVIEW_SIZE, "-f", "null", "-"],
                env=env.env, preexec_fn=thp_off))
            time.sleep(3)  # its start-up (connect, first key frame) is left out as ours is
        servers = server_pids(env)
        start, cpu0 = time.monotonic(), sum(cpu_seconds(q.pid) for q in procs)
        servers0 = servers_cpu(servers)
        while time.monotonic() - start < seconds and all(q.poll() is None for q in procs):
            time.sleep(0.1)
        for q in procs:
            if q.poll() is not None:
                raise RuntimeError("ffmpeg ended before its window: %d" % q.returncode)
        elapsed = time.monotonic() - start
        result = {"cpu_per_s": (sum(cpu_seconds(q.pid) for q in procs) - cpu0) / elapsed,
                  "servers_cpu_per_s": (servers_cpu(servers) - servers0) / elapsed,
                  "peak_mb": sum(status_kb(q.pid, "VmHWM") for q in procs) / 1024,
                  "pss_mb": sum(pss_mb(q.pid) for q in procs), "seconds": elapsed,
                  "stream": stream}
        for q in procs:
            q.terminate()
        for q in procs:
            q.wait(timeout=30)
        return result
    finally:
        env.stop()


def one_round(build, seconds, side, where, deck):
    global PAGES
    PAGES = page_count(deck)
    r = (ours(build, seconds, where, deck) if side == "ours"
         else peer(build, seconds, where, deck, play=side == "ffmpeg+play", obs=side == "obs"))
    with open(os.path.join(where, "result.json"), "w") as f:
        json.dump(r, f)
    return 0


def main():
    global TURN
    build = sys.argv[1]
    if "--turn" in sys.argv:
        TURN = max(0, int(sys.argv[sys.argv.index("--turn") + 1]))
    if "--round" in sys.argv:
        i = sys.argv.index("--round")
        seconds = int(sys.argv[sys.argv.index("--seconds") + 1])
        return one_round(build, seconds, sys.argv[i + 1], sys.argv[i + 2],
                         sys.argv[sys.argv.index("--deck") + 1])
    seconds, rounds = 60, 2
    if "--seconds" in sys.argv:
        seconds = int(sys.argv[sys.argv.index("--seconds") + 1])
    if "--rounds" in sys.argv:
        rounds = max(1, int(sys.argv[sys.argv.index("--rounds") + 1]))
    work = tempfile.mkdtemp(prefix="bench-broadcast-")
    deck = os.path.abspath(os.path.join(build, "bin", "demo", "demo-lecture.pdf"))
    if "--deck" in sys.argv:
        deck = os.path.abspath(sys.argv[sys.argv.index("--deck") + 1])
    pace = "a page every %d s" % TURN if TURN else "the first page only"
    print("bench broadcast: %s (%d pages) live for %d s, %s, %d rounds a side; artefacts in %s"
          % (os.path.basename(deck), page_count(deck), seconds, pace, rounds, work), flush=True)
    print("\nround side         cpu/str_s  +servers   total   PSS_MB  peak_MB  stream")
    order = ["ours", "ffmpeg", "ffmpeg+play"] + (["obs"] if "--obs" in sys.argv else [])
    n = len(order)
    sums = {side: [0.0, 0.0] for side in order}
    last = None
    for i in range(n * rounds):
        # ours, ffmpeg, ffmpeg+play (, obs), then the other way round: each side's mean
        # moment is the same
        k = i % (2 * n)
        side = order[k] if k < n else order[2 * n - 1 - k]
        where = os.path.join(work, "%d-%s" % (i + 1, side.replace("+", "-")))
        subprocess.run([sys.executable, os.path.abspath(__file__), build, "--seconds",
                        str(seconds), "--turn", str(TURN), "--round", side, where, "--deck",
                        deck], check=True)
        with open(os.path.join(where, "result.json")) as f:
            r = json.load(f)
        total = r["cpu_per_s"] + r["servers_cpu_per_s"]
        sums[side][0] += total * r["seconds"]
        sums[side][1] += r["seconds"]
        print("%5d %-12s %10.3f %9.3f %7.3f %8.1f %8.1f  %s" % (
            i // n + 1, side, r["cpu_per_s"], r["servers_cpu_per_s"], total, r["pss_mb"],
            r["peak_mb"], r["stream"]), flush=True)
        if side == "ours":
            print("      (browser helpers %.3f CPU-s/s, %.0f MB RSS)" % (
                r["helpers_cpu_per_s"], r["helpers_rss_mb"]), flush=True)
            last = r
    def mean(side):
        return sums[side][0] / sums[side][1]
    print("\nCPU-s per stream second with their servers: brivane %.3f, ffmpeg %.3f, "
          "ffmpeg+play %.3f" % (mean("ours"), mean("ffmpeg"), mean("ffmpeg+play")))
    print("ratio brivane/ffmpeg (push only) %.2f; brivane/ffmpeg+play (the whole job) %.2f"
          % (mean("ours") / mean("ffmpeg"), mean("ours") / mean("ffmpeg+play")))
    if "obs" in sums:
        print("OBS Studio (software rendering, no GPU) %.3f; ratio brivane/OBS %.2f"
              % (mean("obs"), mean("ours") / mean("obs")))
    if last:
        print("\nbrivane's threads in its last round (CPU-s per second):")
        for v, name in last["threads"]:
            print("  %8.3f  %s" % (v, name))
        print("\nbrivane's PSS by mapping at the end of its last round (MB):")
        for mb, name in last["mappings"]:
            print("  %8.1f  %s" % (mb, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
