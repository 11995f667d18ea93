#!/usr/bin/python3
"""What a screen reader says of the broadcast while the speaker's focus is on a button.

Driven from outside on Xvfb: the broadcast goes live, and with the focus on a bottom-bar
button its RTMP server goes away and comes back and the stage is blacked out. Each change
of the room's state, its recording mark, its notice and the black-screen status must reach
a reader as a notification shown with the new text (the event Orca presents wherever the
focus is), and Orca 43, run on the test's buses with its debug log, must say it. Nothing is
announced while nothing changes (the time on air ticks on screen meanwhile). When Orca
cannot start here its step is skipped with a message; the events are checked all the same.

usage: screen_reader_test.py BUILD_DIR ARTEFACT_DIR
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_env import DEMO_CODE, Environment, StepFailed, wait_for  # noqa: E402
from screen_reader import EventRecorder, Orca  # noqa: E402
from speaker_keys_test import focused, tab_to  # noqa: E402

CLOCK = re.compile(r"\d{1,2}:\d{2}(:\d{2})?")
BUTTON = "暂停直播"  # a bottom-bar button while live


def step(title):
    print("step: " + title, flush=True)


def heard(env, recorder, orca, mark, text):
    """Waits until `text` is announced (and said, with Orca) since the marks."""
    events, said = mark
    recorder.wait_announced(events, text)
    if orca:
        orca.wait_spoken(said, text)
    now = focused(env)
    if not now or now[0] != BUTTON:
        raise StepFailed("the focus left the button: %s" % (now,))


def main():
    build, artefacts = sys.argv[1], sys.argv[2]
    env = Environment(build, artefacts)
    orca = None
    ok = False
    try:
        env.start()
        recorder = EventRecorder(env)
        step("Orca on the test's buses")
        orca = Orca.start_or_skip(env)

        def marks():
            return recorder.mark(), orca.mark() if orca else 0

        env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)
        env.find("音频设备检测", timeout=20)
        time.sleep(1)
        env.key("Escape")
        wait_for("the audio test to close", lambda: not env.exists("音频设备检测"), 10)

        step("the broadcast goes live")
        mark = marks()
        env.click("开始直播")
        env.click("直接开始直播", timeout=20)
        env.find("直播中", timeout=30)
        recorder.wait_announced(mark[0], "直播中")
        if env.exists("● 录像"):  # the local recording (on unless turned off)
            recorder.wait_announced(mark[0], "● 录像")
        env.click("直播画面")  # the room has the keys; Tab goes on from the stage
        tab_to(env, BUTTON)

        step("the connection drops while the focus is on a button")
        mark = marks()
        env.stop_rtmp()
        heard(env, recorder, orca, mark, "直播中断")
        heard(env, recorder, orca, mark, "网络连接断开,请检查网络状况")
        env.screenshot("connection-lost")

        step("the connection comes back")
        mark = marks()
        env.start_rtmp()
        wait_for("the broadcast back", lambda: env.exists("直播中", role="notification"), 60)
        heard(env, recorder, orca, mark, "直播中")

        step("the black screen")
        mark = marks()
        blackout = mark[0]
        env.key("b")
        heard(env, recorder, orca, mark, "观众看到黑屏 · 按 B 键恢复画面")
        env.key("b")
        wait_for("the stage back", lambda: not env.exists("观众看到黑屏 · 按 B 键恢复画面"), 10)

        step("nothing ticks in the reader's ears")
        mark = marks()
        time.sleep(3)  # a clock on screen changes three times meanwhile
        quiet = recorder.announcements(mark[0])
        if quiet:
            raise StepFailed("announced with nothing changed: %s" % quiet)
        clocks = [a for a in recorder.announcements() if CLOCK.search(a)]
        if clocks:
            raise StepFailed("a clock is announced: %s" % clocks)
        if [a for a in recorder.announcements() if not a.strip()]:
            raise StepFailed("a notification without words (a reader says only its role)")
        black = [a for a in recorder.announcements(blackout) if "观众看到黑屏" in a]
        if len(black) != 1:
            raise StepFailed("the black screen was announced %d times" % len(black))

        print("announced: %s" % recorder.announcements())
        if orca:
            print("Orca said: %s" % orca.spoken())
        ok = True
    except StepFailed as e:
        print("FAILED: %s" % e, flush=True)
        try:
            env.screenshot("failure")
        except Exception:
            pass
    finally:
        if orca:
            orca.stop(artefacts)
        env.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
