#!/usr/bin/env python3
"""End to end: the value under the pointer (I) in the file host's preview.

Pictures made here whose every pixel's value tells where it lies (an 8-bit
and a 16-bit PNG, an OpenEXR of values up to 4.0 exact in half precision):
the pointer put at the window's centre and at a point off it, I pressed, and
the line the preview says held against this script's own ray through that
pixel of the start view (yaw, pitch, the document's pixel) and the file's
value there, exactly (16-bit: within 1, as the host holds them); the label shows beside the pointer and goes with I
again. The built-in test card (no file: the host gives no values) says it
shows the screen's 8-bit value.

Usage: e2e_readout.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_hdr import write_exr  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, png_bytes, png_rows  # noqa: E402

W, H = 256, 128
PW, PH = 800, 600  # the preview's window
FOV = 85.0         # its start view's, looking at yaw 0, pitch 0
T0 = time.monotonic()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg), flush=True)


def rgb8(x, y):
    return (x, y, (3 * x + y) % 256)


def rgb16(x, y):
    return (x * 256 + 7, y * 500 + 3, 65535 - 97 * x)


def rgbf(x, y):
    return (x / 64.0, 2.0 + y / 64.0, 0.0)


def aimed(mx, my):
    """The direction and pixel of window point (mx, my) in the start view:
    a ray through the pixel's centre of a camera FOV degrees high, looking
    at longitude 270 on the equator."""
    f = (PH / 2) / math.tan(math.radians(FOV / 2))
    ex, ey, ez = mx + 0.5 - PW / 2, PH / 2 - my - 0.5, -f
    lon = math.atan2(ez, ex) % (2 * math.pi)
    lat = math.asin(ey / math.sqrt(ex * ex + ey * ey + ez * ez))
    yaw = (math.degrees(lon) - 270 + 180) % 360 - 180
    return yaw, -math.degrees(lat), int(lon / (2 * math.pi) * W), int((0.5 - lat / math.pi) * H)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="orbi-readout-e2e-")
    atexit.register(shutil.rmtree, tmp, True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")

    def path(name):
        return os.path.join(tmp, name)

    open(path("rgb8.png"), "wb").write(png_bytes(W, H, png_rows(W, H, rgb8), 2))
    open(path("rgb16.png"), "wb").write(png_bytes(W, H, png_rows(W, H, rgb16, 16), 2, 16))
    write_exr(path("float.exr"), W, H, rgbf)
    screen = Screen()

    for name, values, kind, shown in (("rgb8.png", rgb8, "8-bit", "%d"), ("rgb16.png", rgb16, "16-bit", "%d"),
                                      ("float.exr", rgbf, "linear", "%.4g")):
        proc, wid, left, top, out_path = start(host, env, path(name), path("host.out"))
        try:
            for mx, my in ((PW // 2, PH // 2), (610, 140)):
                subprocess.run(["xdotool", "mousemove", str(left + mx), str(top + my)], check=True, timeout=30)
                time.sleep(0.3)
                before = screen.image(left, top, PW, PH)
                said = press_i(wid, out_path, proc)
                yaw, pitch, x, y = aimed(mx, my)
                got = re.match(r"Value under the pointer: yaw (\S+), pitch (\S+), pixel \((\d+), (\d+)\), "
                               r"R (\S+) G (\S+) B (\S+)(?: A \S+)? \((.*)\)$", said)
                if not got:
                    fail("%s: the readout %r" % (name, said))
                if abs(float(got[1]) - yaw) > 0.06 or abs(float(got[2]) - pitch) > 0.06:
                    fail("%s at %d, %d: yaw, pitch %s, %s, not %.1f, %.1f" % (name, mx, my, got[1], got[2], yaw, pitch))
                if (int(got[3]), int(got[4])) != (x, y):
                    fail("%s at %d, %d: pixel (%s, %s), not (%d, %d)" % (name, mx, my, got[3], got[4], x, y))
                want = tuple(shown % v for v in values(x, y))
                # The host holds 16-bit samples in the editor's range 0..32768:
                # back in 0..65535 they are within 1 of the file's.
                near = kind == "16-bit" and all(abs(int(a) - int(b)) <= 1 for a, b in zip(got.group(5, 6, 7), want))
                if (got.group(5, 6, 7) != want and not near) or got[8] != kind:
                    fail("%s: pixel (%d, %d) read %s (%s), not %s (%s)" % (name, x, y, got.group(5, 6, 7), got[8],
                                                                            want, kind))
                # The label, below right of the pointer; gone with I again.
                if not settles(lambda: changed(screen, before, left, top, mx, my) >= 40):
                    fail("%s: no label beside the pointer" % name)
                press_i(wid, out_path, proc, off=True)
                if not settles(lambda: changed(screen, before, left, top, mx, my) == 0):
                    fail("%s: the label stayed after I again" % name)
                log("%s at %d, %d: %s" % (name, mx, my, said))
        finally:
            quit_preview(proc, wid)

    # No file: the built-in test card, whose values the host does not give.
    proc, wid, left, top, out_path = start(host, env, None, path("card.out"))
    try:
        subprocess.run(["xdotool", "mousemove", str(left + PW // 2), str(top + PH // 2)], check=True, timeout=30)
        said = press_i(wid, out_path, proc)
        if not re.search(r"pixel \(\d+, \d+\), R \d+ G \d+ B \d+ \(as shown, 8-bit: the host gives no values\)$",
                         said):
            fail("the test card's readout %r" % said)
        log("test card: %s" % said)
    finally:
        quit_preview(proc, wid)
    print("all readout checks passed")
    return 0


def start(host, env, image, out_path):
    out = open(out_path, "w")
    proc = subprocess.Popen([host, "--no-update-check"] + ([image] if image else []), env=env, stdout=out,
                            stderr=subprocess.STDOUT)
    end = time.monotonic() + 60
    while True:
        running = "running modal loop..." in open(out_path).read()
        found = running and subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "--onlyvisible", "--name",
                                            "^Orbisphericon"], capture_output=True, text=True,
                                           timeout=30).stdout.split()
        if found:
            break
        if time.monotonic() > end or proc.poll() is not None:
            proc.kill()
            fail("no preview window appeared:\n" + open(out_path).read())
        time.sleep(0.1)
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]],
                                                    capture_output=True, text=True).stdout.split())
    return proc, found[0], int(geo["X"]), int(geo["Y"]), out_path


def press_i(wid, out_path, proc, off=False):
    """I pressed; the readout line it said (none when it turns it off)."""
    count = open(out_path).read().count("Value under the pointer: ")
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=30)
    subprocess.run(["xdotool", "key", "i"], check=True, timeout=30)
    if off:
        return None
    end = time.monotonic() + 20
    while time.monotonic() < end:
        lines = [l for l in open(out_path).read().splitlines() if l.startswith("Value under the pointer: ")]
        if len(lines) > count:
            return lines[-1]
        time.sleep(0.1)
    proc.kill()
    fail("I said no value:\n" + open(out_path).read())


def settles(cond, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.1)
    return False


def changed(screen, before, left, top, mx, my):
    """Pixels that differ from before in the rows of the label below the
    pointer (on its right, or its left near the window's edge)."""
    now = screen.image(left, top, PW, PH)
    n = 0
    for y in range(my + 20, min(PH, my + 60), 2):
        for x in range(0, PW, 2):
            if now.rgb(x, y) != before.rgb(x, y):
                n += 1
    return n


def quit_preview(proc, wid):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=30)
    subprocess.run(["xdotool", "key", "space"], timeout=30)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("the preview did not close on Space")


if __name__ == "__main__":
    sys.exit(main())
