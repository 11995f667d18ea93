#!/usr/bin/python3
"""The whole program over a weak uplink, from outside.

The end-to-end environment (Xvfb, PulseAudio, nginx, the platform simulator, a fresh
installation), with a video file as the only camera (BRV_CAMERA_FILES: a moving, noisy
picture that asks for more than the room's 1310 kbit/s) and a token-bucket proxy between
the program and nginx: the simulator hands out the proxy's address. The speaker signs in,
puts the camera on the stage and goes live; after `before` seconds the path carries
`limit` kbit/s for `limited` seconds, then it is free for `after` seconds. A reader takes
the stream from nginx directly and notes when each FLV tag arrives.

Prints the frames per second and kbit/s at the server over the limit's last 20 s, when the
server got 1 Mbit/s again after the limit lifted, the room's labels while the rate was held
down (and a screenshot of them), and whether the connection label changed (a reconnect).

usage: outside.py BUILD_DIR ARTEFACT_DIR [--limit 700] [--before 15] [--limited 40]
                  [--after 30]
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from e2e_env import DEMO_CODE, STREAM, Environment, free_port, wait_for  # noqa: E402


class ThrottledProxy:
    """127.0.0.1:port -> nginx; what the client sends goes through at no more than
    `kbps` (0: unlimited), a bucket of 20 ms; the receive buffer facing the client is small,
    so a backlog stays with the sender, as on a weak link."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.rate = 0  # bytes per second
        self.lock = threading.Lock()
        self.tokens = 0.0
        self.refilled = time.monotonic()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def limit(self, kbps):
        with self.lock:
            self.rate = kbps * 1000 / 8
            self.tokens = 0.0
            self.refilled = time.monotonic()

    def _take(self, want):
        """Waits for tokens; how many bytes may be read now."""
        while True:
            with self.lock:
                if self.rate <= 0:
                    return want
                now = time.monotonic()
                depth = max(1024.0, self.rate * 0.02)
                self.tokens = min(depth, self.tokens + self.rate * (now - self.refilled))
                self.refilled = now
                if self.tokens >= 1024:
                    n = int(min(want, self.tokens))
                    self.tokens -= n
                    return n
                wait = (1024 - self.tokens) / self.rate
            time.sleep(wait)

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            server = socket.create_connection(("127.0.0.1", self.server_port))
            threading.Thread(target=self._pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client, False), daemon=True).start()

    def _pipe(self, src, dst, limited):
        try:
            while True:
                data = src.recv(self._take(65536) if limited else 65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class FlvReader:
    """The stream from nginx as FLV on a pipe: (arrival, bytes, is a picture) per tag."""

    def __init__(self, url):
        self.tags = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-rw_timeout", "20000000", "-i", url, "-c", "copy",
             "-flush_packets", "1", "-f", "flv", "-"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.proc.stdout.read(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _read(self):
        try:
            self._exact(13)  # header and the first previous-tag size
            while True:
                head = self._exact(11)
                kind, size = head[0], struct.unpack(">I", b"\0" + head[1:4])[0]
                body = self._exact(size + 4)
                picture = kind == 9 and size > 1 and body[1] == 1  # an AVC picture
                with self.lock:
                    self.tags.append((time.monotonic(), size + 15, picture))
        except EOFError:
            return

    def window(self, start, end):
        with self.lock:
            tags = [t for t in self.tags if start <= t[0] < end]
        return sum(1 for t in tags if t[2]), sum(t[1] for t in tags)

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


class ProxiedEnvironment(Environment):
    """The simulator hands out the proxy's address; readers go to nginx itself."""

    def _start_sim(self):
        self.proxy = ThrottledProxy(self.rtmp_port)
        nginx = self.rtmp_port
        self.rtmp_port = self.proxy.port
        try:
            super()._start_sim()
        finally:
            self.rtmp_port = nginx


def label_with(env, words):
    """The text of the showing control whose name holds `words`; None when none."""
    app = env._application()
    if app is None:
        return None
    try:
        for node in env._walk(app):
            if node.name and words in node.name and env._visible(node):
                return node.name
    except Exception:  # controls vanish while the tree is walked
        return None
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("artefacts")
    ap.add_argument("--limit", type=int, default=700)
    ap.add_argument("--before", type=float, default=15)
    ap.add_argument("--limited", type=float, default=40)
    ap.add_argument("--after", type=float, default=30)
    a = ap.parse_args()
    env = ProxiedEnvironment(a.build, a.artefacts)
    reader = None
    try:
        env.start()
        camera = os.path.join(env.tmp, "camera.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=15,noise=alls=14:allf=t", "-t", "180",
                        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", camera],
                       check=True, timeout=300)
        env.env["BRV_CAMERA_FILES"] = "uplink-camera=" + camera
        env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)
        env.find("音频设备检测", timeout=20)
        env.click("关闭并恢复原设置", role="push button", timeout=10)
        wait_for("the audio test to close", lambda: not env.exists("音频设备检测"), 10)
        env.click("摄像头", role="push button")
        env.click("确 定", timeout=20)
        time.sleep(2)
        env.click("开始直播")
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        reader = FlvReader(env.play_url(True))
        wait_for("the stream at the server", lambda: reader.window(0, 1e12)[0] > 15, 30)
        connection = label_with(env, "掉线次数")
        t0 = time.monotonic()
        time.sleep(a.before)
        env.proxy.limit(a.limit)
        limit_start = time.monotonic()
        told, quality, shot = None, None, False
        while time.monotonic() < limit_start + a.limited:
            video = label_with(env, "码率:") or ""
            if "已降低画质" in video:
                if told is None:
                    told = time.monotonic() - limit_start
                    print("told %.1f s after the limit began: %s" % (told, video), flush=True)
                quality = label_with(env, "网络上行:")
                if not shot and time.monotonic() > limit_start + 20:
                    env.screenshot("rate-held-down")
                    shot = True
            time.sleep(0.5)
        env.proxy.limit(0)
        lifted = time.monotonic()
        frames, size = reader.window(lifted - 20, lifted)
        climbed = None
        while time.monotonic() < lifted + a.after:
            time.sleep(0.5)
            now = time.monotonic()
            _, b = reader.window(now - 2, now)
            if climbed is None and b * 8 / 1000 / 2 >= 1000:
                climbed = now - lifted
        after_video = label_with(env, "码率:")
        steps = []
        t = t0
        while t + 5 <= time.monotonic():
            steps.append(reader.window(t, t + 5)[1] * 8 // 1000 // 5)
            t += 5
        print("limit %d kbit/s for %.0f s, from outside:" % (a.limit, a.limited))
        print("  over the limit's last 20 s: %.1f frames/s, %.0f kbit/s at the server"
              % (frames / 20, size * 8 / 1000 / 20))
        print("  1 Mbit/s at the server again: %s" %
              ("%.1f s after the limit lifted" % climbed if climbed is not None else "not within %.0f s" % a.after))
        print("  kbit/s at the server every 5 s: %s" % " ".join(str(k) for k in steps))
        print("  the speaker told: %s; network label then: %s" %
              ("%.1f s after the limit began" % told if told is not None else "never", quality))
        print("  connection label before: %s, after: %s" %
              (connection, label_with(env, "掉线次数")))
        print("  video label after: %s" % after_video, flush=True)
        return 0
    finally:
        if reader:
            reader.stop()
        env.stop()


if __name__ == "__main__":
    sys.exit(main())
