"""The speaker's world for end-to-end tests, every part real and on loopback.

An Environment starts, each private to the test: an X server (Xvfb) with a session bus and
the accessibility bus, a PulseAudio server with a null speaker and microphone (or a
microphone that gives a tone), nginx with
the RTMP module, the platform simulator with the demo meeting, and a fresh installation of
the programs (cmake --install). It drives brivane as a speaker would: controls are found
through accessibility (AT-SPI) by their name and pressed with real pointer clicks
(xdotool); nothing calls into the program.

Runs on Debian's own python3 (/usr/bin/python3), which has pyatspi.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pyatspi

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO_CODE = "246810"
STREAM = "demo"


class StepFailed(AssertionError):
    pass


def wait_for(what, probe, timeout, interval=0.2):
    """Calls probe until it returns something true; that value, or StepFailed."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = probe()
        except Exception as e:  # AT-SPI objects vanish while windows change
            last = None
            err = e
        if last:
            return last
        time.sleep(interval)
    raise StepFailed("timed out after %.0f s waiting for %s" % (timeout, what))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class StreamWatcher:
    """Decodes a stream as it comes, each frame cropped and shrunk to a small grey picture,
    with the moment it was decoded: to see when a change reaches the audience."""
    W, H = 64, 36

    def __init__(self, url, crop):
        self.frames = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-rw_timeout", "10000000", "-fflags", "nobuffer",
             "-flags", "low_delay", "-i", url, "-an", "-vf",
             "crop=%s,scale=%d:%d:flags=area,format=gray" % (crop, self.W, self.H),
             "-f", "rawvideo", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        size = self.W * self.H
        while True:
            data = self.proc.stdout.read(size)
            if not data or len(data) < size:
                return
            with self.lock:
                self.frames.append((time.monotonic(), data))

    @classmethod
    def small(cls, png):
        out = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-vf",
                              "scale=%d:%d:flags=area,format=gray" % (cls.W, cls.H), "-f",
                              "rawvideo", "-"], capture_output=True, check=True, timeout=30)
        return out.stdout

    @staticmethod
    def distance(a, b):
        return sum((x - y) * (x - y) for x, y in zip(a, b)) / len(a)

    def first_nearer(self, after, target, other, timeout):
        """The moment of the first frame decoded after `after` that is nearer to `target`
        than to `other`."""
        def probe():
            with self.lock:
                frames = [f for f in self.frames if f[0] >= after]
            for at, data in frames:
                if self.distance(data, target) < self.distance(data, other):
                    return at
            return None
        return wait_for("the change in the stream", probe, timeout)

    def decoding(self):
        with self.lock:
            return len(self.frames) > 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)


class Environment:
    def __init__(self, build_dir, artefacts, mic_tone=False):
        # mic_tone: the microphone gives a 440 Hz tone instead of silence (benchmarks, so
        # that the sound is really encoded)
        self.mic_tone = mic_tone
        self.build_dir = os.path.abspath(build_dir)
        self.bin = os.path.join(self.build_dir, "bin")
        self.artefacts = artefacts
        os.makedirs(artefacts, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="brv-e2e-")
        self.procs = []
        self.env = dict(os.environ)
        self.rtmp_dir = os.path.join(self.tmp, "rtmp")
        self.rtmp_port = None
        self.server = None
        self.app = None
        self.shot_no = 0

    # ----- start-up -------------------------------------------------------------------
    def start(self):
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                  "QT_QPA_PLATFORM", "AT_SPI_BUS"):
            self.env.pop(k, None)
        xdg = os.path.join(self.tmp, "xdg")
        os.makedirs(xdg, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = xdg
        self._start_x()
        self._start_buses()
        self._start_pulse()
        self.start_rtmp()
        self._start_sim()
        self._install()

    def _spawn(self, args, log, **kw):
        f = open(os.path.join(self.tmp, log), "wb")
        p = subprocess.Popen(args, stdout=f, stderr=subprocess.STDOUT, env=kw.pop("env", self.env),
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                              "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        os.close(w)
        self.procs.append(p)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise StepFailed("Xvfb did not start")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def _start_buses(self):
        address = "unix:path=" + os.path.join(self.tmp, "session-bus")
        self._spawn(["dbus-daemon", "--session", "--nofork", "--address=" + address], "dbus.log")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address  # for pyatspi in this process
        os.environ["DISPLAY"] = self.display
        wait_for("the session bus", lambda: os.path.exists(address[len("unix:path="):]), 10)
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True).returncode == 0, 10)

    def _start_pulse(self):
        d = os.path.join(self.tmp, "pulse")
        for sub in ("run", "state", "home"):
            os.makedirs(os.path.join(d, sub))
        env = dict(self.env, PULSE_RUNTIME_PATH=d + "/run", PULSE_STATE_PATH=d + "/state",
                   HOME=d + "/home")
        mic = ("module-sine-source source_name=mic rate=48000 frequency=440" if self.mic_tone
               else "module-null-source source_name=mic")
        self._spawn(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                     "-L", "module-null-sink sink_name=spk", "-L", mic,
                     "-L", "module-native-protocol-unix"], "pulse.log", env=env)
        self.env["PULSE_SERVER"] = "unix:" + d + "/run/native"
        wait_for("the sound server", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True).returncode == 0, 15)

    def start_rtmp(self):
        args = ["bash", os.path.join(SOURCE_DIR, "scripts/rtmp-server"), "start", self.rtmp_dir,
                str(self.rtmp_port or 0)]
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise StepFailed("the RTMP server did not start: " + out.stderr)
        self.rtmp_port = int(out.stdout.strip().splitlines()[-1])

    def stop_rtmp(self):
        subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts/rtmp-server"), "stop",
                        self.rtmp_dir], env=self.env, capture_output=True, timeout=30)

    def _start_sim(self):
        self.request_log = os.path.join(self.tmp, "requests.jsonl")
        p = subprocess.Popen([os.path.join(self.bin, "platform-sim"), "--port", "0",
                              "--exit-with-parent", "--fixture",
                              os.path.join(SOURCE_DIR, "tools/platform-sim/demo.json"),
                              "--rtmp-base", "rtmp://127.0.0.1:%d/live" % self.rtmp_port,
                              "--request-log", self.request_log],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env=self.env)
        self.procs.append(p)
        line = p.stdout.readline()
        m = re.match(r"listening on (\S+)", line)
        if not m:
            raise StepFailed("the platform simulator did not start")
        self.server = m.group(1)

    def _install(self):
        self.install_dir = os.path.join(self.tmp, "install")
        subprocess.run(["cmake", "--install", self.build_dir, "--prefix", self.install_dir],
                       check=True, capture_output=True, timeout=120)
        self.deck = os.path.join(self.install_dir, "demo-lecture.pdf")
        shutil.copy(os.path.join(self.bin, "demo", "demo-lecture.pdf"), self.deck)
        with open(os.path.join(self.install_dir, "Live.json"), "w", encoding="utf-8") as f:
            json.dump({"common": {"server": self.server}}, f)

    # ----- the client -----------------------------------------------------------------
    def start_client(self, *args):
        env = dict(self.env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", BRV_UI_OPEN_FILE=self.deck,
                   QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.client = self._spawn([os.path.join(self.install_dir, "brivane")] + list(args),
                                  "brivane.out", cwd=self.install_dir, env=env)
        return self.client

    def client_output(self):
        with open(os.path.join(self.tmp, "brivane.out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log_text(self):
        path = os.path.join(self.install_dir, "vistrel.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("gb18030", "replace")

    def settings(self):
        with open(os.path.join(self.install_dir, "Live.json"), encoding="utf-8") as f:
            return json.load(f)

    # ----- accessibility --------------------------------------------------------------
    def _application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "brivane":
                return a
        return None

    def _walk(self, node):
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from self._walk(child)

    def _matches(self, node, name, role):
        if role and node.getRoleName() != role:
            return False
        names = {node.name, node.description}
        return name in names

    def _visible(self, node):
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)

    def find(self, name, role=None, timeout=20):
        """The showing control whose accessible name or description is `name`."""
        def probe():
            app = self._application()
            if app is None:
                return None
            for node in self._walk(app):
                if self._matches(node, name, role) and self._visible(node):
                    return node
            return None
        return wait_for("control '%s'" % name, probe, timeout)

    def exists(self, name, role=None):
        try:
            self.find(name, role, timeout=0.5)
            return True
        except StepFailed:
            return False

    def extents(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click(self, name, role=None, timeout=20, where=(0.5, 0.5)):
        node = self.find(name, role, timeout)
        x, y, w, h = self.extents(node)
        if w <= 0 or h <= 0:
            raise StepFailed("control '%s' has no size" % name)
        px, py = int(x + w * where[0]), int(y + h * where[1])
        # no --sync: it waits forever when the pointer is already there
        subprocess.run(["xdotool", "mousemove", str(px), str(py), "sleep", "0.1", "click", "1"],
                       env=self.env, check=True, timeout=10)
        return node

    def key(self, *keys):
        subprocess.run(["xdotool", "key"] + list(keys), env=self.env, check=True, timeout=10)

    def text_of(self, name):
        node = self.find(name)
        try:
            t = node.queryText()
            value = t.getText(0, t.characterCount)
            if value:
                return value
        except Exception:
            pass
        return node.name

    def wait_text(self, name, expected, timeout=30):
        """Waits until the control shows a text containing `expected`."""
        return wait_for("'%s' in %s" % (expected, name),
                        lambda: expected in (self.text_of(name) or "") and self.text_of(name),
                        timeout)

    # ----- what the user and the audience see -----------------------------------------
    def screenshot(self, step):
        self.shot_no += 1
        path = os.path.join(self.artefacts, "%02d-%s.png" % (self.shot_no, step))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        "1920x1080", "-i", self.display, "-frames:v", "1", path],
                       env=self.env, timeout=30)
        return path

    def play_url(self, live):
        return "rtmp://127.0.0.1:%d/live/%s%s" % (self.rtmp_port, STREAM, "" if live else "-test")

    def probe_stream(self, url, timeout=20):
        """Width, height, frame rate and codecs of a published stream."""
        def probe():
            out = subprocess.run(["ffprobe", "-v", "error", "-rw_timeout", "5000000", "-show_streams",
                                  "-of", "json", url], capture_output=True, text=True,
                                 timeout=15)
            if out.returncode != 0:
                return None
            streams = json.loads(out.stdout).get("streams", [])
            return streams if len(streams) >= 2 else None
        return wait_for("the stream at " + url, probe, timeout, interval=1)

    def grab_frame(self, url, path, skip_seconds=0):
        """One decoded frame of the stream, as PNG, at least `skip_seconds` into it."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-rw_timeout", "5000000", "-i", url,
                        "-vf", "select=gte(t\\,%g)" % skip_seconds, "-frames:v", "1", path],
                       timeout=40, check=True)
        return path

    def psnr(self, a, b, crop=None):
        """PSNR in dB of picture a against b (b scaled to a's size; `crop` w:h:x:y of a)."""
        graph = "[1:v][0:v]scale2ref[ref][main];[main][ref]psnr"
        if crop:
            graph = ("[0:v]crop=%s[c];[1:v][c]scale2ref[ref][main];[main][ref]psnr" % crop)
        out = subprocess.run(["ffmpeg", "-loglevel", "info", "-i", a, "-i", b, "-lavfi", graph,
                              "-f", "null", "-"], capture_output=True, text=True, timeout=30)
        m = re.search(r"average:([0-9.]+|inf)", out.stderr)
        if not m:
            raise StepFailed("psnr failed: " + out.stderr[-400:])
        return float("inf") if m.group(1) == "inf" else float(m.group(1))

    def requests(self):
        """The simulator's request log: (method, path) in order of arrival."""
        rows = []
        if os.path.exists(self.request_log):
            with open(self.request_log, encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if line:
                        rows.append(json.loads(line))
        return rows

    # ----- the end --------------------------------------------------------------------
    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except (ProcessLookupError, PermissionError):
                    p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        self.stop_rtmp()
        for name in ("brivane.out", "requests.jsonl", "pulse.log"):
            src = os.path.join(self.tmp, name)
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.artefacts, name))
        log = os.path.join(getattr(self, "install_dir", ""), "vistrel.log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(self.artefacts, "vistrel.log"))
        shutil.rmtree(self.tmp, ignore_errors=True)
