#!/usr/bin/python3
"""The speaker's hands: the keyboard, a presenter remote's keys and a screen reader.

Driven from outside on Xvfb: keys go in with xdotool, what is focused, named and shown is
read through accessibility (AT-SPI), what the audience gets is read from the test stream.
Escape closes the audio test; no control of the room is named by an identifier; Tab goes
into the comment page and out of it to the title bar, Shift+Tab back; with the demo slides on
the stage and the focus on a bottom-bar button, Page Down, Page Up, End and Home turn the
pages and B blacks the stage out; letters typed there change nothing; in the page's text
the letters are the page's, on its button Page Down turns; the
settings menu opens and is walked from the keyboard and Escape closes the dialog it
opened; the test broadcast shows neither a caret nor the camera button. Screenshots of the
focus are kept in the artefact folder.

usage: speaker_keys_test.py BUILD_DIR ARTEFACT_DIR
"""
import os
import re
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_env import DEMO_CODE, Environment, StepFailed, wait_for  # noqa: E402

STAGE_W, STAGE_H = 1280, 720
IDENTIFIER = re.compile(r"^([a-z]+[A-Z][A-Za-z0-9]*|[A-Za-z0-9]+(_[A-Za-z0-9]+)+)$")
USABLE = {"push button", "toggle button", "check box", "radio button", "slider", "combo box",
          "text", "menu item", "list"}


def step(title):
    print("step: " + title, flush=True)


def focused(env):
    """The name and role of the control that has the keyboard focus, or None."""
    app = env._application()
    if app is None:
        return None
    for node in env._walk(app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node.name, node.getRoleName()
        except Exception:
            continue
    return None


def item_focused(env, name):
    """True when the menu item `name` is shown and has the keyboard focus."""
    node = env.find(name, role="menu item", timeout=5)
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def tab_to(env, name, key="Tab", limit=40):
    """Presses Tab until the control named `name` has the focus."""
    for _ in range(limit):
        now = focused(env)
        if now and now[0] == name:
            return
        env.key(key)
        time.sleep(0.15)
    raise StepFailed("Tab never reached '%s' (focus on %s)" % (name, focused(env)))


def path_of(node):
    parts = []
    while node is not None and len(parts) < 8:
        parts.append("%s:%s" % (node.getRoleName(), node.name))
        node = node.parent
    return " < ".join(parts)


def names_of_room(env, paths=False):
    """Every shown node of the application: (role, name[, where])."""
    out = []
    for node in env._walk(env._application()):
        try:
            if env._visible(node):
                row = (node.getRoleName(), node.name or "")
                out.append(row + ((path_of(node),) if paths else ()))
        except Exception:
            continue
    return out


def caption(env):
    for role, name in names_of_room(env):
        if name.startswith("demo-lecture - "):
            return name
    return None


def stage_text(env, prompt):
    """The text of the stage's field named by its prompt."""
    env.find(prompt, timeout=10)
    for node in env._walk(env._application()):
        if node.name == prompt:
            try:
                t = node.queryText()
                return t.getText(0, t.characterCount)
            except Exception:
                continue
    raise StepFailed("no text in '%s'" % prompt)


def grey(png, crop):
    """The grey levels of the part `crop` (w:h:x:y) of a picture."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-vf",
                           "crop=%s,format=gray" % crop, "-f", "rawvideo", "-"],
                          capture_output=True, check=True, timeout=30).stdout


def main():
    build, artefacts = sys.argv[1], sys.argv[2]
    env = Environment(build, artefacts)
    ok = False
    try:
        env.start()
        env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)

        step("Escape closes the audio test")
        env.find("音频设备检测", timeout=20)
        time.sleep(1)
        env.key("Escape")
        wait_for("the audio test to close", lambda: not env.exists("音频设备检测"), 10)

        step("no control of the room is named by an identifier")
        bad = [(r, n, where) for r, n, where in names_of_room(env, paths=True)
               if IDENTIFIER.match(n) or (r in USABLE and not n)]
        if bad:
            raise StepFailed("controls named by identifiers or not at all: %s" % bad)

        step("Tab goes through the comment page and on, both ways")
        # The page opened without taking the focus: the audio test gave it back to the
        # room, where Tab starts from.
        tab_to(env, "麦克风音量")
        for n in range(3):  # the page's text and button, then round to the title bar
            env.key("Tab")
            time.sleep(0.3)
            if n == 0:
                env.screenshot("focus-in-comment-page")
        wait_for("the focus out of the page", lambda: focused(env)[0] == "设置", 10)
        env.screenshot("focus-after-comment-page")
        for n in range(3):
            env.key("shift+Tab")
            time.sleep(0.3)
        wait_for("the focus back before the page", lambda: focused(env)[0] == "麦克风音量", 10)

        step("the demo slides, the focus on a bottom-bar button")
        env.click("PDF文档")
        env.find("demo-lecture - 1/7", timeout=60)
        # A click on the stage (its caption, which does nothing) gives it the keys, as a
        # speaker's click does; Tab goes on from there.
        env.click("demo-lecture - 1/7")
        tab_to(env, "开始直播")
        time.sleep(0.5)
        env.screenshot("focus-on-start")

        step("a presenter remote's keys turn the pages")
        for key, page in (("Next", 2), ("Next", 3), ("Prior", 2), ("End", 7), ("Home", 1),
                          ("Right", 2), ("Left", 1)):
            env.key(key)
            wait_for("page %d after %s" % (page, key),
                     lambda: caption(env) == "demo-lecture - %d/7" % page, 10)
        if focused(env)[0] != "开始直播":
            raise StepFailed("the focus moved: %s" % (focused(env),))

        step("letters typed there change nothing on the stage")
        before = [stage_text(env, p) for p in ("直播主题", "主讲人", "职称")]
        subprocess.run(["xdotool", "type", "--delay", "30", "xyzq"], env=env.env, check=True,
                       timeout=20)
        time.sleep(0.5)
        after = [stage_text(env, p) for p in ("直播主题", "主讲人", "职称")]
        if before != after or caption(env) != "demo-lecture - 1/7":
            raise StepFailed("typing changed the stage: %s -> %s" % (before, after))

        step("B blacks the stage out and back")
        env.key("b")
        env.find("观众看到黑屏 · 按 B 键恢复画面", timeout=10)
        env.screenshot("blacked-out")
        env.key("b")
        wait_for("the stage back", lambda: not env.exists("观众看到黑屏 · 按 B 键恢复画面"), 10)

        step("from the comment page: its text keeps the keys, else Page Down turns")
        tab_to(env, "麦克风音量")
        env.key("Tab")  # the page's text
        time.sleep(0.5)
        env.key("b", "period")
        time.sleep(0.5)
        if env.exists("观众看到黑屏 · 按 B 键恢复画面") or caption(env) != "demo-lecture - 1/7":
            raise StepFailed("letters typed in the page's text reached the stage")
        env.key("Tab")  # the page's button
        # The page tells a moment later that the text lost the focus: a Page Down before
        # that is the text's, so it is pressed again until the stage turns.
        for _ in range(5):
            env.key("Next")
            try:
                wait_for("a turn from the page", lambda: caption(env) != "demo-lecture - 1/7", 3)
                break
            except StepFailed:
                continue
        else:
            raise StepFailed("Page Down on the page's button turned no page")
        tab_to(env, "开始直播")
        env.key("Home")
        wait_for("page 1 again", lambda: caption(env) == "demo-lecture - 1/7", 10)

        step("the settings menu from the keyboard")
        tab_to(env, "设置", key="shift+Tab")
        env.screenshot("focus-on-settings")
        env.key("Return")
        env.find("设备设置", role="menu item", timeout=10)
        try:
            wait_for("the first item chosen", lambda: item_focused(env, "设备设置"), 10)
        except StepFailed:
            raise StepFailed("the first item has no focus (focus: %s)" % (focused(env),))
        env.key("Down")
        wait_for("the second item chosen", lambda: item_focused(env, "直播信息设置"), 10)
        env.screenshot("settings-menu")
        env.key("Return")
        env.find("请输入直播主题", timeout=20)
        env.screenshot("live-info")
        env.key("Escape")
        wait_for("the live information to close", lambda: not env.exists("请输入直播主题"), 10)

        step("Tab goes round the room in the order of its layout")
        tab_to(env, "设置")
        stops = []
        for _ in range(30):
            env.key("Tab")
            time.sleep(0.15)
            now = focused(env)
            if now and now[0] == "设置":
                break
            stops.append(now)
        print("Tab stops after 设置: %s" % stops)
        names = [s[0] for s in stops if s]
        expected = ["最小化", "最大化/还原", "退出直播间", "打开摄像头", "测试直播", "开始直播",
                    "关闭内容", "扬声器静音", "扬声器音量", "麦克风静音", "麦克风音量"]
        if [n for n in names if n in expected] != expected:
            raise StepFailed("Tab is out of the layout's order: %s" % names)
        if any(s is None or s[1] == "frame" for s in stops):
            raise StepFailed("Tab stopped on a window itself or on nothing: %s" % stops)

        step("the broadcast holds no caret and no camera button")
        x, y, w, h = env.extents(env.find("直播画面"))
        sx, sy = STAGE_W / w, STAGE_H / h

        def crop_of(name):
            cx, cy, cw, ch = env.extents(env.find(name))
            return "%d:%d:%d:%d" % (round(cw * sx), round(ch * sy), round((cx - x) * sx),
                                    round((cy - y) * sy))
        button_crop, name_crop = crop_of("打开摄像头"), crop_of("主讲人")
        env.click("测试直播")
        env.find("测试中", timeout=30)
        env.key("Escape")  # the QR dialog that opens with the test
        wait_for("the QR dialog to close", lambda: not env.exists("测试直播进行中"), 10)
        url = env.play_url(live=False)
        resting = env.grab_frame(url, os.path.join(artefacts, "test-frame.png"), skip_seconds=1)
        # The speaker edits the name with its caret blinking on the screen.
        env.click("主讲人")
        env.key("End")
        time.sleep(0.3)
        env.screenshot("editing-the-name")
        editing = env.grab_frame(url, os.path.join(artefacts, "test-frame-editing.png"),
                                 skip_seconds=2)
        a, b = grey(resting, name_crop), grey(editing, name_crop)
        changed = sum(1 for p, q in zip(a, b) if abs(p - q) > 60)
        print("pixels of the name's place that changed while editing: %d of %d"
              % (changed, len(a)))
        if changed > 20 or len(a) != len(b) or not a:
            raise StepFailed("editing the name shows in the broadcast")
        env.key("Escape")
        rgb = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", resting, "-vf",
                              "crop=%s,format=rgb24" % button_crop, "-f", "rawvideo", "-"],
                             capture_output=True, check=True, timeout=30).stdout
        pixels = [rgb[i:i + 3] for i in range(0, len(rgb) - 2, 3)]
        blue = sum(1 for p in pixels
                   if abs(p[0] - 0x2F) + abs(p[1] - 0x80) + abs(p[2] - 0xED) < 60)
        print("camera button pixels in the broadcast: %d of %d" % (blue, len(pixels)))
        if blue > len(pixels) // 20:
            raise StepFailed("the camera button is in the broadcast")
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
