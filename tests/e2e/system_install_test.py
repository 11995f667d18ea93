"""A system install used by an ordinary user, from outside.

Installed by root with `cmake --install` into a folder of its own, the program is used by a
user made for the test, with a home of their own: the launcher is registered for the
quorvelbrivane:// links with xdg-desktop-menu and xdg-mime, and `xdg-open
quorvelbrivane://CODE/` from another folder signs in and reaches the live room. The
installation stays untouched; the user's settings and log are theirs alone (0600 in 0700
folders) under their home.

Needs root (to install and to make the user) and setpriv; skipped (code 77) otherwise.
Usage: system_install_test.py BUILD_DIR ARTEFACTS_DIR
"""
import hashlib
import json
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CODE = "246810"


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


def wait_for(what, probe, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.3)
    raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))


def tree(folder):
    """Every entry under `folder` with its mode, owner and contents' digest."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            digest = ""
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, folder)] = (st.st_mode, st.st_uid, digest)
    return out


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def main():
    build_dir = sys.argv[1]
    if os.geteuid() != 0:
        skip("needs root to install and to make a user")
    for tool in ("useradd", "userdel", "setpriv", "xdg-open", "xdg-mime", "xdg-desktop-menu"):
        if not shutil.which(tool):
            skip("no %s (scripts/setup installs it)" % tool)

    tmp = tempfile.mkdtemp(prefix="brv-sysinst-")
    os.chmod(tmp, 0o755)
    user = "brv%d" % os.getpid()
    procs = []
    try:
        prefix = os.path.join(tmp, "opt", "brivane")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                       capture_output=True, timeout=120)
        with open(os.path.join(build_dir, "bin", "platform-sim"), "rb"):
            pass
        sim = subprocess.Popen([os.path.join(build_dir, "bin", "platform-sim"), "--port", "0",
                                "--exit-with-parent", "--fixture",
                                os.path.join(SOURCE_DIR, "tools/platform-sim/demo.json"),
                                "--request-log", os.path.join(tmp, "requests.jsonl")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(sim)
        server = re.match(r"listening on (\S+)", sim.stdout.readline()).group(1)
        # The administrator's defaults.
        with open(os.path.join(prefix, "Live.json"), "w", encoding="utf-8") as f:
            json.dump({"common": {"server": server}}, f)
        os.chmod(os.path.join(prefix, "Live.json"), 0o644)
        installed = tree(prefix)

        home = os.path.join(tmp, "home")
        subprocess.run(["useradd", "--no-create-home", "--home-dir", home, "--shell", "/bin/sh",
                        user], check=True, capture_output=True, timeout=30)
        pw = pwd.getpwnam(user)
        os.mkdir(home, 0o700)
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        elsewhere = os.path.join(tmp, "elsewhere")  # the folder the link is followed from
        os.mkdir(elsewhere, 0o755)
        for path in (home, runtime):
            os.chown(path, pw.pw_uid, pw.pw_gid)
        env = {"HOME": home, "USER": user, "LOGNAME": user, "PATH": "/usr/bin:/bin",
               "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "offscreen",
               "QT_QUICK_BACKEND": "software",
               # xdg-open hands links to their handler only on a desktop; the program itself
               # runs on Qt's offscreen platform.
               "DISPLAY": ":99",
               # The browser engine's sandbox needs namespaces this test machine may not give.
               "QTWEBENGINE_DISABLE_SANDBOX": "1", "BRV_UI_MESSAGEBOX": "ok"}
        as_user = ["setpriv", "--reuid", str(pw.pw_uid), "--regid", str(pw.pw_gid),
                   "--init-groups", "--"]

        def run(*args):
            return subprocess.run(as_user + list(args), env=env, cwd=elsewhere, timeout=60,
                                  capture_output=True, text=True)

        r = run("xdg-desktop-menu", "install", "--novendor",
                os.path.join(prefix, "brivane.desktop"))
        assert r.returncode == 0, r.stderr
        r = run("xdg-mime", "default", "brivane.desktop", "x-scheme-handler/quorvelbrivane")
        assert r.returncode == 0, r.stderr
        r = run("xdg-mime", "query", "default", "x-scheme-handler/quorvelbrivane")
        assert r.stdout.strip() == "brivane.desktop", r.stdout + r.stderr

        out = open(os.path.join(tmp, "xdg-open.out"), "w")
        opener = subprocess.Popen(as_user + ["xdg-open", "quorvelbrivane://%s/" % CODE],
                                  env=env, cwd=elsewhere, stdout=out, stderr=subprocess.STDOUT)
        procs.append(opener)

        settings = os.path.join(home, ".config", "brivane", "Live.json")
        log = os.path.join(home, ".local", "state", "brivane", "vistrel.log")

        def requests():
            path = os.path.join(tmp, "requests.jsonl")
            if not os.path.exists(path):
                return []
            with open(path, encoding="utf-8") as f:
                return [json.loads(line)["path"] for line in f if line.strip()]

        # Signed in from the link, then the live room asks for its push addresses.
        wait_for("the sign-in and the live room's first call",
                 lambda: any("getPushflowInfo" in p for p in requests()), 90)

        with open(settings, encoding="utf-8") as f:
            doc = json.load(f)
        assert doc["common"]["livecode"] == CODE, doc
        assert doc["common"]["server"] == server, doc
        for path, expected in ((settings, 0o600), (os.path.dirname(settings), 0o700),
                               (log, 0o600), (os.path.dirname(log), 0o700)):
            assert os.stat(path).st_uid == pw.pw_uid, path
            assert mode(path) == expected, "%s is %o" % (path, mode(path))
        with open(log, "rb") as f:
            text = f.read().decode("gb18030", "replace")
        assert "update check off" in text and "system install" in text, text
        assert os.listdir(elsewhere) == [], os.listdir(elsewhere)
        assert tree(prefix) == installed, "the installation changed"
        print("PASS: signed in through xdg-open as %s; settings %s 0600" % (user, settings))
    finally:
        # Only what this test started: the programs of its own user, and its own children.
        try:
            uid = pwd.getpwnam(user).pw_uid
            for pid in subprocess.run(["pgrep", "-u", str(uid)], capture_output=True,
                                      text=True).stdout.split():
                os.kill(int(pid), signal.SIGKILL)
        except KeyError:
            pass
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        time.sleep(0.5)
        subprocess.run(["userdel", user], capture_output=True, timeout=30)
        artefacts = sys.argv[2] if len(sys.argv) > 2 else None
        if artefacts:
            os.makedirs(artefacts, exist_ok=True)
            for name in ("xdg-open.out", "requests.jsonl"):
                if os.path.exists(os.path.join(tmp, name)):
                    shutil.copy(os.path.join(tmp, name), artefacts)
            logfile = os.path.join(tmp, "home", ".local", "state", "brivane", "vistrel.log")
            if os.path.exists(logfile):
                shutil.copy(logfile, artefacts)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
