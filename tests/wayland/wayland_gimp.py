#!/usr/bin/env python3
"""End to end under a headless sway: GIMP 3 with its own windows (not a
batch), an image open in its window, the filter chosen there (a key bound to
it in the test's GIMP folder, pressed through the virtual keyboard), so that
GIMP hands the plug-in the handle of its image window's xdg-foreign export.

  the tie        no line that the handle could not be used; with GIMP's
                 window made full screen, the preview stays visible above it
                 (sway shows only a window tied to a full-screen one) and
                 shows the grey document
  Space          ends the preview: its window goes, the plug-in's Finish runs

Usage: wayland_gimp.py ORBISPHERICON_GIMP BUNDLE GIMP WL_INPUT
(GIMP: GIMP 3's program with its windows; exit 77 where sway cannot start)
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sway import Input, Sway  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import png_rows, write_png  # noqa: E402

T0 = time.monotonic()
TITLE = "Orbisphericon "
KEY_Q, KEY_SPACE = 16, 57  # Linux key codes


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg), flush=True)


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def gimp_folder(path, program, bundle, gimp):
    """GIMP's folder for the run: the plug-in installed as a user installs
    it, no welcome dialog, and Q bound to the filter."""
    for sub in ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes", "palettes", "patterns",
                "tool-presets", "plug-ins"):
        os.makedirs(os.path.join(path, sub))
    folder = os.path.join(path, "plug-ins", "orbisphericon-gimp")
    os.makedirs(folder)
    shutil.copy(program, os.path.join(folder, "orbisphericon-gimp"))
    os.symlink(os.path.abspath(bundle), os.path.join(folder, "Orbisphericon.plugin"))
    version = subprocess.run([gimp, "--version"], capture_output=True, text=True, timeout=60).stdout.split()[-1]
    with open(os.path.join(path, "gimprc"), "w") as f:
        # A folder of this release's: no "You installed GIMP" dialog.
        f.write('(show-welcome-dialog no)\n(config-version "%s")\n' % version)
    with open(os.path.join(path, "shortcutsrc"), "w") as f:
        f.write('(file-version 1)\n(action "plug-in-orbisphericon" "q")\n')


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    program, bundle, gimp, wl_input = (os.path.abspath(a) for a in sys.argv[1:5])
    tmp = tempfile.mkdtemp(prefix="orbi-wayland-gimp-")
    atexit.register(shutil.rmtree, tmp, True)
    config = os.path.join(tmp, "gimp")
    gimp_folder(config, program, bundle, gimp)
    picture = os.path.join(tmp, "grey.png")
    write_png(picture, 512, 256, png_rows(512, 256, lambda x, y: (128, 128, 128)), 2)

    base = {k: v for k, v in os.environ.items() if not k.startswith(("ORBISPHERICON_", "GIMP"))}
    base.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="", GIMP3_DIRECTORY=config,
                GDK_BACKEND="wayland")
    with Sway(tmp) as sway:
        env = sway.client_env(base)
        out_path = os.path.join(tmp, "gimp.out")
        proc = subprocess.Popen([gimp, "-n", "-s", "-d", "-f", picture], env=env, stdout=open(out_path, "w"),
                                stderr=subprocess.STDOUT)

        def stop(msg):
            text = open(out_path, errors="replace").read()
            print("\n".join(l for l in text.splitlines() if "WARNING" not in l)[-3000:])
            fail(msg)

        def end_gimp():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        atexit.register(end_gimp)

        end = time.monotonic() + 120
        while not any("grey" in (w.get("name") or "") for w in sway.windows(proc.pid)):
            if time.monotonic() > end or proc.poll() is not None:
                stop("GIMP showed no window of the image")
            time.sleep(0.2)
        image_window = [w for w in sway.windows(proc.pid) if "grey" in (w.get("name") or "")][0]
        log("GIMP's image window: %s" % image_window["name"])

        # Q until the preview shows: GIMP takes keys for its plug-ins' menu
        # entries only once it has read them, a while after the window shows.
        press = Input(wl_input, env)
        atexit.register(press.close)
        preview = None
        end = time.monotonic() + 90
        while not preview:
            if time.monotonic() > end or proc.poll() is not None:
                stop("Q in GIMP's image window opened no preview")
            sway.msg("[con_id=%d] focus" % image_window["id"])
            press("key %d" % KEY_Q)
            for _ in range(30):
                preview = [w for w in sway.windows() if (w.get("name") or "").startswith(TITLE)]
                if preview:
                    break
                time.sleep(0.1)
        log("the preview opened from GIMP's window")
        end = time.monotonic() + 30
        while "running modal loop..." not in open(out_path, errors="replace").read():
            if time.monotonic() > end:
                stop("the preview's loop did not start")
            time.sleep(0.1)
        time.sleep(0.3)  # its first frames
        text = open(out_path, errors="replace").read()
        for line in ("could not be made the preview's parent", "The compositor offers"):
            if line in text:
                stop("the preview was not tied to GIMP's window: %s" % line)

        sway.msg("[con_id=%d] fullscreen enable" % image_window["id"])
        end = time.monotonic() + 10
        while True:
            mine = [w for w in sway.windows() if (w.get("name") or "").startswith(TITLE)]
            full = [w for w in sway.windows(proc.pid) if w["id"] == image_window["id"]]
            if mine and full and full[0]["fullscreen_mode"] and mine[0]["visible"]:
                break
            if time.monotonic() > end:
                stop("over GIMP's full-screen window the preview is hidden: not its child")
            time.sleep(0.1)
        r = mine[0]["rect"]
        # Inside the preview but off GIMP's canvas, where its window shows
        # its docks: the preview's grey document.
        seen = sway.shot(r["x"] + 20, r["y"] + 20, 1, 1).rgb(0, 0)
        if max(abs(c - 128) for c in seen) > 30:
            stop("the preview's corner on screen is %s, not the grey document" % (seen,))
        log("over GIMP's full-screen window the preview is visible: its child")
        sway.msg("[con_id=%d] fullscreen disable" % image_window["id"])

        sway.msg("[con_id=%d] focus" % mine[0]["id"])
        press("key %d" % KEY_SPACE)
        end = time.monotonic() + 30
        while "PluginMain - filterSelectorFinish" not in open(out_path, errors="replace").read():
            if time.monotonic() > end:
                stop("Space did not end the preview")
            time.sleep(0.1)
        end = time.monotonic() + 10
        while any((w.get("name") or "").startswith(TITLE) for w in sway.windows()):
            if time.monotonic() > end:
                stop("the preview's window outlived its run")
            time.sleep(0.1)
        log("Space ended the preview")
        press.close()
        end_gimp()
    return 0


if __name__ == "__main__":
    sys.exit(main())
