#!/usr/bin/python3
"""The speaker's whole path, driven through the screen as a speaker would.

Sign in from the URL scheme, open the demo slides, test broadcast with the QR dialog and
the preview, go live, check what the audience receives, turn a page, pause and continue,
survive an RTMP server restart, and end the meeting with "stopLiveOption". The simulator's
request log must hold the conversation in order. Screenshots of each step are kept in the
artefact folder.

usage: speaker_path_test.py BUILD_DIR ARTEFACT_DIR
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_env import DEMO_CODE, Environment, StepFailed, StreamWatcher, wait_for  # noqa: E402

STAGE_W, STAGE_H = 1280, 720


def step(title):
    print("step: " + title, flush=True)


def render_page(env, page, out):
    subprocess.run(["mutool", "draw", "-q", "-r", "128", "-o", out, env.deck, str(page)],
                   check=True, timeout=60)
    return out


INSET = 8  # pixels left out on every side: the source window keeps a margin around the page


def stage_crop(env):
    """Where the slide sits in the broadcast picture: (w, h, x, y) of the whole page."""
    stage = env.extents(env.find("直播画面"))
    slide = env.extents(env.find("幻灯片页面"))
    sx, sy = STAGE_W / stage[2], STAGE_H / stage[3]
    return (round(slide[2] * sx), round(slide[3] * sy), round((slide[0] - stage[0]) * sx),
            round((slide[1] - stage[1]) * sy))


def luma_rows(png):
    """The picture's grey levels as rows of bytes (1280 x 720)."""
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-vf",
                          "scale=%d:%d,format=gray" % (STAGE_W, STAGE_H), "-f", "rawvideo", "-"],
                         capture_output=True, check=True, timeout=30).stdout
    return [out[y * STAGE_W:(y + 1) * STAGE_W] for y in range(STAGE_H)]


def edge(values, start, stop):
    """Index in [start, stop) where the levels cross the midpoint between both ends."""
    step = 1 if stop > start else -1
    outside, inside = values[start], values[stop - step]
    mid = (outside + inside) / 2
    for i in range(start, stop, step):
        if (values[i] > mid) == (inside > mid):
            return i
    return stop - step


def find_page(frame_png, rect, reach=12):
    """The page's exact place in a broadcast picture, near `rect` (the place the window
    layout gives; the page sits inside it with a margin)."""
    rows = luma_rows(frame_png)
    w, h, x, y = rect
    row = rows[y + h // 2]
    column = [rows[i][x + w // 2] for i in range(STAGE_H)]
    left = edge(row, max(x - reach, 0), x + reach)
    right = edge(row, min(x + w + reach, STAGE_W - 1), x + w - reach)
    top = edge(column, max(y - reach, 0), y + reach)
    bottom = edge(column, min(y + h + reach, STAGE_H - 1), y + h - reach)
    return (right - left + 1, bottom - top + 1, left, top)


def inner(rect):
    """The ffmpeg crop of the page without its edges, in the broadcast picture."""
    w, h, x, y = rect
    return "%d:%d:%d:%d" % (w - 2 * INSET, h - 2 * INSET, x + INSET, y + INSET)


def scaled_ref(env, page_png, rect, tag):
    """The page as the stage shows it: scaled to the page's place, without its edges."""
    ref = os.path.join(env.tmp, "ref-%s.png" % tag)
    w, h = rect[0], rect[1]
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", page_png, "-vf",
                    "scale=%d:%d:flags=area,crop=%d:%d:%d:%d" % (w, h, w - 2 * INSET,
                                                                 h - 2 * INSET, INSET, INSET),
                    ref], check=True, timeout=30)
    return ref


def page_in_stream(env, url, page_png, rect, tag, other_png=None, timeout=30):
    """Waits until a decoded frame of the stream shows the page: above 30 dB PSNR, or, with
    `other_png`, clearly nearer to the page than to the other one. Its PSNR."""
    best = [0.0]

    def probe():
        frame = os.path.join(env.artefacts, "stream-%s.png" % tag)
        env.grab_frame(url, frame)
        place = find_page(frame, rect)
        ref = scaled_ref(env, page_png, place, tag)
        other = scaled_ref(env, other_png, place, tag + "-other") if other_png else None
        crop = inner(place)
        value = env.psnr(frame, ref, crop)
        best[0] = max(best[0], value)
        if other:
            return value if value > 20 and value > env.psnr(frame, other, crop) + 3 else None
        return value if value > 30 else None

    try:
        return wait_for("page %s in the stream" % tag, probe, timeout, interval=0.5)
    except StepFailed:
        raise StepFailed("the stream does not show %s (best PSNR %.1f dB)" % (tag, best[0]))


def api_calls(env):
    """The platform calls in the order they arrived: the part after liveCode/."""
    out = []
    for r in env.requests():
        path = r.get("path", "")
        marker = "/liveCode/"
        if marker in path:
            parts = path.split(marker, 1)[1].split("/")
            # pauseMeeting carries its state: 1 paused, 0 going on
            out.append(parts[0] + ("/" + parts[2] if parts[0] == "pauseMeeting" else ""))
    return out


def in_order(calls, expected):
    """True when `expected` appears in `calls` as a subsequence."""
    it = iter(calls)
    return all(any(c == e for c in it) for e in expected)


def main():
    build, artefacts = sys.argv[1], sys.argv[2]
    env = Environment(build, artefacts)
    ok = False
    try:
        env.start()
        step("sign in from the URL scheme")
        client = env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)
        env.find("直播主题:高血压的规范化诊疗")
        # the audio test opens by itself two seconds later; the speaker closes it
        env.find("音频设备检测", timeout=20)
        env.screenshot("live-room")
        env.click("关闭并恢复原设置", role="push button", timeout=10)
        wait_for("the audio test to close", lambda: not env.exists("音频设备检测"), 10)

        step("open the demo slides")
        env.click("PDF文档")
        env.find("demo-lecture - 1/7", timeout=60)
        time.sleep(1)
        env.screenshot("slides-open")
        page1 = render_page(env, 1, os.path.join(env.tmp, "page1.png"))
        page2 = render_page(env, 2, os.path.join(env.tmp, "page2.png"))

        step("test broadcast")
        env.click("测试直播")
        env.find("测试中", timeout=30)
        env.screenshot("testing")
        streams = env.probe_stream(env.play_url(live=False))
        video = [s for s in streams if s["codec_type"] == "video"][0]
        audio = [s for s in streams if s["codec_type"] == "audio"][0]
        if (video["codec_name"], video["width"], video["height"]) != ("h264", 1280, 720) or \
                audio["codec_name"] != "aac":
            raise StepFailed("unexpected test stream: %s" % streams)

        step("the QR dialog")
        env.click("手机扫码观看")
        env.find("测试直播进行中", timeout=20)
        env.screenshot("qr-dialog")
        env.click("关闭", role="push button", timeout=10)

        step("the preview plays")
        px, py, pw, ph = env.extents(env.find("直播预览画面"))
        test_frame = env.grab_frame(env.play_url(live=False),
                                    os.path.join(env.artefacts, "stream-test.png"))

        def preview_shows_stream():
            shot = env.screenshot("preview")
            value = env.psnr(shot, test_frame, "%d:%d:%d:%d" % (pw, ph, px, py))
            return value if value > 18 else None
        print("the preview shows the test stream: PSNR %.1f dB"
              % wait_for("the preview to show the test stream", preview_shows_stream, 40,
                         interval=2))

        step("go live")
        env.click("结束测试")
        env.find("开始直播", timeout=20)
        env.click("开始直播")
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        env.screenshot("live")
        rect = stage_crop(env)
        live = env.play_url(live=True)
        psnr1 = page_in_stream(env, live, page1, rect, "page1")
        print("page 1 in the live stream: PSNR %.1f dB" % psnr1)

        step("turn a page")
        watcher = StreamWatcher(live, inner(rect))
        try:
            wait_for("the stream decoding", watcher.decoding, 20)
            time.sleep(1)
            turned = time.monotonic()
            env.click("幻灯片页面", where=(0.75, 0.5))
            env.find("demo-lecture - 2/7", timeout=10)
            seen = watcher.first_nearer(turned,
                                        StreamWatcher.small(scaled_ref(env, page2, rect, "w2")),
                                        StreamWatcher.small(scaled_ref(env, page1, rect, "w1")),
                                        timeout=20)
            print("page 2 reached a reader of the stream %.2f s after the click" % (seen - turned))
        finally:
            watcher.stop()
        psnr2 = page_in_stream(env, live, page2, rect, "page2", other_png=page1)
        print("page 2 in the live stream: PSNR %.1f dB" % psnr2)
        env.screenshot("page-2")

        step("the time on air counts beside the state")
        clock = env.find("直播时长", timeout=10)
        first = clock.name
        print("time on air %s, then %s" % (first, wait_for(
            "the time on air to count", lambda: clock.name > first and clock.name, 10)))

        step("pause and continue")
        env.click("暂停直播")
        env.find("继续直播", timeout=20)
        env.screenshot("paused")
        env.click("继续直播")
        env.find("直播中", timeout=30)

        step("the RTMP server restarts")
        env.stop_rtmp()
        # The speaker is told in the room, with nothing to confirm; the room says interrupted.
        env.find("网络连接断开,请检查网络状况", timeout=30)
        env.find("直播中断", timeout=10)
        env.screenshot("connection-lost")
        frozen = env.find("直播时长").name
        time.sleep(2)
        if env.find("直播时长").name != frozen:
            raise StepFailed("the time on air counted while the connection was lost")
        env.start_rtmp()
        back = time.monotonic()
        env.find("掉线次数1", timeout=30)
        env.probe_stream(live, timeout=40)
        print("the stream was readable again %.1f s after the server answered (reader included)"
              % (time.monotonic() - back))
        env.screenshot("after-restart")

        step("end the meeting")
        env.click("退出直播间")
        env.click("结束直播", role="radio button", timeout=20)
        env.click("确定", timeout=10)
        env.click("确定结束", timeout=20)
        code = client.wait(timeout=60)
        if code != 0:
            raise StepFailed("brivane ended with %s" % code)

        step("the conversation with the platform")
        calls = api_calls(env)
        print("platform calls: " + " ".join(calls))
        expected = ["queryInfo", "getPushflowInfo", "joinMeeting", "startMeeting", "startPushflow",
                    "pauseMeeting/1", "stopPushflow", "pauseMeeting/0", "startMeeting",
                    "startPushflow", "hangUpMeeting"]
        # after the hang-up only the report of the push that the leaving removed may follow
        tail = calls[calls.index("hangUpMeeting") + 1:] if "hangUpMeeting" in calls else None
        if not in_order(calls, expected) or tail is None or set(tail) - {"stopPushflow"}:
            raise StepFailed("platform calls out of order: %s" % calls)
        ok = True
    except StepFailed as e:
        print("FAILED: %s" % e, flush=True)
        try:
            env.screenshot("failure")
        except Exception:
            pass
    finally:
        env.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
