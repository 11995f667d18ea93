"""A screen reader's ears for end-to-end tests.

EventRecorder records, in a process of its own, the accessibility events a screen reader
acts on (a control shown, a name changed) with the role and name of their control.
Orca runs Orca 43 on the test's buses with its debug log, in which it writes each thing it
would speak ("SPEECH OUTPUT: '...'"); no speech server is started.

Runs on Debian's own python3 (/usr/bin/python3), which has pyatspi.
"""
import json
import os
import re
import subprocess
import sys
import threading

from e2e_env import StepFailed, wait_for

ORCA = "/usr/bin/orca"

# The events, one JSON line each; "ready" once it listens.
LISTENER = r"""
import json, sys
import pyatspi

def on(event):
    try:
        app = event.host_application.name if event.host_application else ""
        row = {"type": event.type, "detail1": event.detail1, "app": app,
               "role": event.source.getRoleName(), "name": event.source.name or ""}
    except Exception:
        return
    print(json.dumps(row, ensure_ascii=False), flush=True)

pyatspi.Registry.registerEventListener(on, "object:state-changed:showing",
                                       "object:property-change:accessible-name")
print("ready", flush=True)
pyatspi.Registry.start()
"""

# Orca's own launcher without its look for other Orcas of this user (other tests on the
# machine may run one on their own buses) and under another process name, so that
# theirs do not take it for one of their own either. Its debug log is written line by
# line (Orca's own --debug-file holds lines back). argv: launcher, log, Orca's arguments.
ORCA_LAUNCHER = r"""
import sys
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[2], "w", buffering=1)
launcher = {"__name__": "orca_launcher", "__file__": sys.argv[1]}
with open(sys.argv[1]) as f:
    exec(compile(f.read(), sys.argv[1], "exec"), launcher)
launcher["otherOrcas"] = lambda: []
launcher["setProcessName"] = lambda name: None
sys.argv = ["orca"] + sys.argv[3:]
sys.exit(launcher["main"]())
"""


class EventRecorder:
    def __init__(self, env, app="brivane"):
        self.app = app
        self.rows = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen([sys.executable, "-c", LISTENER], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env.env,
                                     start_new_session=True)
        env.procs.append(self.proc)
        first = self.proc.stdout.readline().strip()
        if first != "ready":
            raise StepFailed("the event listener did not start: %r" % first)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                row = json.loads(line)
            except ValueError:
                continue
            if row.get("app") == self.app:
                with self.lock:
                    self.rows.append(row)

    def mark(self):
        with self.lock:
            return len(self.rows)

    def since(self, mark):
        with self.lock:
            return list(self.rows[mark:])

    def announcements(self, mark=0):
        """Names of the notifications shown since `mark`: what a reader announces."""
        return [r["name"] for r in self.since(mark)
                if r["type"] == "object:state-changed:showing" and r["detail1"] == 1 and
                r["role"] in ("notification", "alert")]

    def wait_announced(self, mark, text, timeout=20):
        return wait_for("'%s' announced" % text, lambda: text in self.announcements(mark),
                        timeout)


class Orca:
    """Orca 43 on the environment's buses. available() tells whether it can run here."""

    @staticmethod
    def available():
        return os.path.exists(ORCA)

    @staticmethod
    def start_or_skip(env):
        """Orca on `env`, or None when it is missing or cannot start here (said as a skip of
        Orca's step alone)."""
        if not Orca.available():
            print("SKIPPED (Orca's step): orca is not installed (bash scripts/setup)")
            return None
        try:
            return Orca(env)
        except StepFailed as e:
            print("SKIPPED (Orca's step): Orca cannot start here: %s" % e)
            return None

    def __init__(self, env):
        self.log = os.path.join(env.tmp, "orca-debug.out")
        home = os.path.join(env.tmp, "orca-home")
        os.makedirs(home)
        orca_env = dict(env.env, HOME=home, XDG_CONFIG_HOME=home + "/config",
                        XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                        GSETTINGS_BACKEND="memory", SPEECHD_CMD="/bin/false",
                        SPEECHD_ADDRESS="unix_socket:" + home + "/no-speech-server",
                        GTK_A11Y="none", NO_AT_BRIDGE="1", LANG="C.UTF-8")
        self.proc = env._spawn([sys.executable, "-c", ORCA_LAUNCHER, ORCA, self.log,
                                "--user-prefs", home + "/prefs", "--disable", "braille"],
                               "orca.out", env=orca_env)
        self.env = env
        try:
            wait_for("Orca to listen", lambda: self.proc.poll() is not None or
                     "ORCA: Starting ATSPI registry." in self.text(), 60, interval=0.5)
        except StepFailed:
            raise StepFailed("Orca did not start: %s" % self.text()[-2000:])
        if self.proc.poll() is not None:
            raise StepFailed("Orca ended at once: %s" % self.text()[-2000:])

    def text(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def spoken(self):
        """What Orca said, in order."""
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", self.text())

    def mark(self):
        return len(self.spoken())

    def wait_spoken(self, mark, text, timeout=20):
        """Waits until Orca said `text` as the whole of what it says of an object (after
        its role: "notification 直播中断.")."""
        said = re.compile(r"(^|\s)%s\.?$" % re.escape(text))
        return wait_for("Orca to say '%s'" % text,
                        lambda: any(said.search(s) for s in self.spoken()[mark:]), timeout)

    def stop(self, keep_in):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        if os.path.exists(self.log):
            with open(self.log, "rb") as src, \
                    open(os.path.join(keep_in, "orca-debug.out"), "wb") as dst:
                dst.write(src.read())
