#!/usr/bin/env python3
"""Drives a program through accessibility (AT-SPI), as a screen reader user would.

Usage: atspi_driver.py APP_NAME COMMAND...   (each command one argument)
  wait:NAME      wait until a shown control whose name starts with NAME exists
  gone:NAME      wait until no shown control of that name is left
  press:NAME     press the shown control whose name starts with NAME
  sleep:SECONDS  wait
  shot:FILE      save a picture of the whole screen ($DISPLAY) as FILE
Every wait is bounded (30 s); the first command that fails ends the script with 1.
"""
import os
import subprocess
import sys
import time

import pyatspi

TIMEOUT = 30.0


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def shown(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(app_name, name):
    app = application(app_name)
    if app is None:
        return None
    found = []

    def walk(node, depth):
        if node is None or depth > 40 or found:
            return
        try:
            if node.name and node.name.startswith(name) and shown(node):
                found.append(node)
                return
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            return

    walk(app, 0)
    return found[0] if found else None


def until(check, what):
    end = time.time() + TIMEOUT
    while time.time() < end:
        result = check()
        if result:
            return result
        time.sleep(0.2)
    print("atspi: timed out: " + what, file=sys.stderr)
    sys.exit(1)


def press(node):
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in ("press", "Press", "click", "toggle"):
            actions.doAction(i)
            return True
    return False


def shot(path):
    subprocess.run(["timeout", "20", "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab",
                    "-i", os.environ["DISPLAY"], "-frames:v", "1", path], check=True)


def main():
    app_name = sys.argv[1]
    for command in sys.argv[2:]:
        verb, _, arg = command.partition(":")
        print("atspi: " + command, flush=True)
        if verb == "wait":
            until(lambda: find(app_name, arg), command)
        elif verb == "gone":
            until(lambda: find(app_name, arg) is None, command)
        elif verb == "press":
            node = until(lambda: find(app_name, arg), command)
            if not press(node):
                print("atspi: cannot press " + arg, file=sys.stderr)
                sys.exit(1)
        elif verb == "sleep":
            time.sleep(float(arg))
        elif verb == "shot":
            shot(arg)
        else:
            print("atspi: unknown command " + command, file=sys.stderr)
            sys.exit(2)


if __name__ == "__main__":
    main()
