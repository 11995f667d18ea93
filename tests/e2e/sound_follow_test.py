#!/usr/bin/python3
"""The room's sound controls follow the sound server: volumes and mutes changed outside
the program (pactl, as the desktop's sound settings do) move the microphone's and the
loudspeaker's sliders and mute options, on screen and for a screen reader.

Driven from outside on Xvfb: pactl changes the private sound server's devices; the slider's
value and the option's state are read through accessibility (AT-SPI), the slider's place
from a screenshot; the slider that has the focus tells its new value, and Orca 43 (when it
can run here) says it. How long each change took to show is printed.

usage: sound_follow_test.py BUILD_DIR ARTEFACT_DIR
"""
import os
import subprocess
import sys
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_env import DEMO_CODE, Environment, StepFailed, wait_for  # noqa: E402
from screen_reader import Orca  # noqa: E402

THUMB = 12  # the room's volume sliders' thumb, in pixels
GROOVE = (0xDD, 0xE2, 0xE8)

VALUE_EVENTS = r"""
import sys, time
import pyatspi

def on(event):
    try:
        if event.source.getRoleName() == "slider":
            print("%s %s" % (event.source.name, event.source.queryValue().currentValue),
                  flush=True)
    except Exception:
        pass

pyatspi.Registry.registerEventListener(on, "object:property-change:accessible-value")
print("ready", flush=True)
pyatspi.Registry.start()
"""


def step(title):
    print("step: " + title, flush=True)


def pactl(env, *args):
    subprocess.run(["pactl"] + list(args), env=env.env, check=True, timeout=10)


def percent(node):
    return round(node.queryValue().currentValue)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def focused_name(env):
    for node in env._walk(env._application()):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node.name
        except Exception:
            continue
    return None


def drawn_fraction(env, slider, shot):
    """Where the slider's thumb is drawn in `shot`, 0 to 1: the groove begins at its right."""
    x, y, w, h = env.extents(slider)
    row = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", shot, "-vf",
                          "crop=%d:1:%d:%d" % (w, x, y + h // 2), "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, check=True, timeout=30).stdout
    pixels = [tuple(row[i:i + 3]) for i in range(0, len(row) - 2, 3)]
    near = [i for i, p in enumerate(pixels) if all(abs(a - b) <= 6 for a, b in zip(p, GROOVE))]
    if not near:
        return 1.0  # no groove left of the thumb: full
    return (near[0] - THUMB) / float(w - THUMB)


def follows(env, what, change, check, shown):
    """Makes the change outside and waits until it shows; the milliseconds it took."""
    began = time.monotonic()
    change()
    wait_for(what, check, 20, interval=0.01)
    ms = (time.monotonic() - began) * 1000
    shot = env.screenshot(what.replace(" ", "-").replace("%", ""))
    shown.append("%s: %.0f ms" % (what, ms))
    return shot


def main():
    build, artefacts = sys.argv[1], sys.argv[2]
    env = Environment(build, artefacts)
    orca = None
    ok = False
    shown = []
    try:
        env.start()
        env.start_client("quorvelbrivane://%s/" % DEMO_CODE)
        env.find("开始直播", timeout=60)
        # The audio test opens with the room; while it is open the room reads the devices
        # every second anyway.
        env.find("音频设备检测", timeout=20)
        time.sleep(1)
        env.key("Escape")
        wait_for("the audio test to close", lambda: not env.exists("音频设备检测"), 10)
        mic = env.find("麦克风音量", role="slider")
        mic_mute = env.find("麦克风静音")
        speaker = env.find("扬声器音量", role="slider")
        wait_for("the microphone at full volume", lambda: percent(mic) == 100, 20)

        events = subprocess.Popen([sys.executable, "-c", VALUE_EVENTS], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, env=env.env,
                                  start_new_session=True)
        env.procs.append(events)
        if events.stdout.readline().strip() != "ready":
            raise StepFailed("the event listener did not start")
        told = []
        threading.Thread(target=lambda: told.extend(line.strip() for line in events.stdout),
                         daemon=True).start()
        orca = Orca.start_or_skip(env)

        step("the microphone's slider has the focus; its volume is lowered outside")
        env.click("麦克风音量", role="slider", where=(0.97, 0.5))
        wait_for("the slider focused", lambda: focused_name(env) == "麦克风音量", 10)
        wait_for("the clicked volume shown", lambda: percent(mic) >= 90, 10)
        said = orca.mark() if orca else 0
        shot = follows(env, "microphone 30%", lambda: pactl(env, "set-source-volume", "mic", "30%"),
                       lambda: percent(mic) == 30, shown)
        drawn = drawn_fraction(env, mic, shot)
        print("drawn at %.2f of its length" % drawn)
        if abs(drawn - 0.30) > 0.06:
            raise StepFailed("the slider is drawn at %.2f of its length, not 0.30" % drawn)
        wait_for("the new value told to accessibility", lambda: "麦克风音量 30.0" in told, 20)
        if orca:
            orca.wait_spoken(said, "30")

        step("the microphone is muted and unmuted outside")
        follows(env, "microphone muted", lambda: pactl(env, "set-source-mute", "mic", "1"),
                lambda: checked(mic_mute), shown)
        follows(env, "microphone unmuted", lambda: pactl(env, "set-source-mute", "mic", "0"),
                lambda: not checked(mic_mute), shown)
        if percent(mic) != 30:
            raise StepFailed("the microphone's slider moved to %d" % percent(mic))

        step("the loudspeaker's volume is changed outside")
        follows(env, "speaker 40%", lambda: pactl(env, "set-sink-volume", "spk", "40%"),
                lambda: percent(speaker) == 40, shown)

        step("nothing was written back")
        volume = subprocess.run(["pactl", "get-source-volume", "mic"], env=env.env,
                                capture_output=True, text=True, timeout=10).stdout
        if " 30% " not in volume:
            raise StepFailed("the microphone's volume changed: %s" % volume)
        print("shown after: %s" % "; ".join(shown))
        if orca:
            print("Orca said: %s" % orca.spoken()[said:])

        step("a mute made outside while on air is said in the notice")
        env.click("测试直播")
        env.find("测试中", timeout=30)
        env.key("Escape")  # the QR dialog that opens with the test
        wait_for("the QR dialog to close", lambda: not env.exists("测试直播进行中"), 10)
        pactl(env, "set-source-mute", "mic", "1")
        env.find("麦克风已静音，观众听不到您的声音", timeout=10)
        env.screenshot("muted-on-air")
        pactl(env, "set-source-mute", "mic", "0")
        wait_for("the notice withdrawn",
                 lambda: not env.exists("麦克风已静音，观众听不到您的声音"), 10)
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
