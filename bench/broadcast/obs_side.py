"""OBS Studio as the program a speaker would otherwise pick: the same slide as an image
source (the same pages as a slide show when they turn), the microphone ours records, 1280 x 720 at 15 fps, x264 veryfast at the room's bit
rate and key-frame interval, pushed to the same local nginx, started with
--startstreaming. It runs without a GPU here: its compositor draws with Mesa's software
renderer (llvmpipe), which a speaker's machine with a GPU does not pay.

Used by broadcast_bench.py (--obs); Debian's obs-studio (scripts/setup).
"""
import json
import os
import subprocess

SCENE = "Lecture"
PROFILE = "Bench"


def write_config(home, pages, turn, rtmp_app_url, key, video_kbps, audio_kbps, gop_seconds):
    """An OBS configuration in `home`/.config/obs-studio with one profile and one scene: the
    one page, or the pages as a slide show of `turn` seconds each, in a loop."""
    root = os.path.join(home, ".config", "obs-studio")
    prof = os.path.join(root, "basic", "profiles", PROFILE)
    scenes = os.path.join(root, "basic", "scenes")
    os.makedirs(prof, exist_ok=True)
    os.makedirs(scenes, exist_ok=True)
    with open(os.path.join(root, "global.ini"), "w") as f:
        f.write("[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\n"
                "ConfirmOnExit=false\nWarnBeforeStartingStream=false\n"
                "WarnBeforeStoppingStream=false\n\n"
                "[Basic]\nProfile=%s\nProfileDir=%s\nSceneCollection=%s\n"
                "SceneCollectionFile=%s\nConfigOnNewProfile=false\n" % (
                    PROFILE, PROFILE, SCENE, SCENE))
    with open(os.path.join(prof, "basic.ini"), "w") as f:
        f.write("[General]\nName=%s\n\n"
                "[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\nFPSType=1\n"
                "FPSInt=15\nScaleType=bilinear\nColorFormat=NV12\n\n"
                "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n\n"
                "[Output]\nMode=Advanced\n\n"
                "[AdvOut]\nEncoder=obs_x264\nTrackIndex=1\nTrack1Bitrate=%d\n"
                "ApplyServiceSettings=false\nRescale=false\n" % (PROFILE, audio_kbps))
    with open(os.path.join(prof, "streamEncoder.json"), "w") as f:
        json.dump({"rate_control": "CBR", "bitrate": video_kbps, "buffer_size": 2 * video_kbps,
                   "use_bufsize": True, "keyint_sec": gop_seconds, "preset": "veryfast",
                   "profile": "high", "tune": "", "x264opts": "bframes=0 scenecut=0"}, f)
    with open(os.path.join(prof, "service.json"), "w") as f:
        json.dump({"type": "rtmp_custom", "settings": {
            "server": rtmp_app_url, "key": key, "use_auth": False, "bwtest": False}}, f)
    scene = {
        "name": SCENE, "current_scene": SCENE, "current_program_scene": SCENE,
        "scene_order": [{"name": SCENE}],
        "sources": [
            {"id": "scene", "versioned_id": "scene", "name": SCENE, "enabled": True,
             "settings": {"id_counter": 1, "items": [
                 {"name": "Slide", "id": 1, "visible": True, "locked": False,
                  "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0,
                  "align": 5, "bounds_type": 2, "bounds": {"x": 1280.0, "y": 720.0},
                  "bounds_align": 0}]}},
            {"id": "image_source", "versioned_id": "image_source", "name": "Slide",
             "enabled": True, "settings": {"file": pages[0], "unload": False}}
            if len(pages) == 1 else
            {"id": "slideshow", "versioned_id": "slideshow", "name": "Slide", "enabled": True,
             "settings": {"files": [{"value": p, "selected": False, "hidden": False}
                                    for p in pages],
                          "slide_time": turn * 1000, "transition": "cut", "loop": True,
                          "playback_behavior": "always_playing", "use_custom_size": "1280x720"}},
        ],
        "AuxAudioDevice1": {"id": "pulse_input_capture", "versioned_id": "pulse_input_capture",
                            "name": "Mic", "enabled": True, "settings": {"device_id": "mic"}},
        "transitions": [], "groups": [], "quick_transitions": [],
    }
    with open(os.path.join(scenes, SCENE + ".json"), "w") as f:
        json.dump(scene, f)


def start(env, work, pages, turn, play_url):
    """OBS streaming `pages` to `play_url` (rtmp://host:port/app/key) in env's X server and
    sound server; the process."""
    app_url, key = play_url.rsplit("/", 1)
    home = os.path.join(work, "obs-home")
    write_config(home, pages, turn, app_url, key, 1310, 48, 2)
    run_env = dict(env.env, HOME=home, LIBGL_ALWAYS_SOFTWARE="1",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"))
    log = open(os.path.join(work, "obs.log"), "w")
    return subprocess.Popen(
        ["obs", "--startstreaming", "--disable-updater", "--disable-shutdown-check",
         "--minimize-to-tray", "--profile", PROFILE, "--collection", SCENE],
        env=run_env, cwd=home, stdout=log, stderr=subprocess.STDOUT)
