#!/usr/bin/env python3
"""End to end: the preview's level mode in the file host.

The panorama's colour is its own direction (R, G, B from x, y, z), so that
every pixel of a frame says which direction of the document it shows. On a
live preview (xdotool):

  H          the title shows the level angles, all 0
  Alt-drag   down, then right: the panorama tilts and rolls, the title's
             pitch and roll follow the drag's signs (down: what was above
             comes to the centre, pitch < 0; right: the content turns
             clockwise, the camera's roll < 0), the view's own yaw and pitch
             stay (the frame is compared at the start view)
  Enter      nothing is written; one line with the --rotate command, its
             angles the title's; run, its output drawn with --render
             --as-preview at the same view matches the frame on screen (the
             horizon line's rows left out), and the document as it is does
             not (the check has teeth)
  H again    the plain title, and the frame of the document as it is; H
             once more: the angles back
  Alt late   pressed once a drag has begun: the rest of the drag tilts

Usage: e2e_level.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, png_bytes, png_rows, preview_window, read_png_rgb  # noqa: E402

PW, PH = 800, 600  # the preview window's content
T0 = time.monotonic()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg))


def direction_colour(w, h):
    def px(x, y):
        lon = 2 * math.pi * (x + 0.5) / w
        lat = math.pi / 2 - math.pi * (y + 0.5) / h
        d = (math.cos(lat) * math.cos(lon), math.sin(lat), math.cos(lat) * math.sin(lon))
        return tuple(int(round(127.5 + 127 * c)) for c in d)
    return px


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="orbi-level-e2e-")
    atexit.register(shutil.rmtree, tmp, True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")
    image = os.path.join(tmp, "pano.png")
    open(image, "wb").write(png_bytes(512, 256, png_rows(512, 256, direction_colour(512, 256))))
    screen = Screen()

    out_path = os.path.join(tmp, "host.out")
    out = open(out_path, "w")
    proc = subprocess.Popen([host, "--no-update-check", image], env=env, stdout=out, stderr=subprocess.STDOUT,
                            cwd=tmp)

    def stop(msg):
        proc.kill()
        proc.wait()
        fail("%s\n%s" % (msg, open(out_path).read()))

    end = time.monotonic() + 60
    while "running modal loop..." not in open(out_path).read():
        if time.monotonic() > end or proc.poll() is not None:
            stop("the preview did not start")
        time.sleep(0.1)
    found = preview_window(proc.pid, lambda: proc.poll() is not None)
    if not found:
        stop("no preview window")
    wid, left, top = found

    def key(name):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=30)
        subprocess.run(["xdotool", "key", name], check=True, timeout=30)

    def title():
        return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()

    def wait_for(test, what, limit=20.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if test():
                return
            time.sleep(0.1)
        stop("%s did not come (title %r)" % (what, title()))

    def angles():
        m = re.search(r"Level: pitch ([-+][0-9.]+), roll ([-+][0-9.]+), yaw ([-+][0-9.]+)", title())
        return m and tuple(float(v) for v in m.groups())

    def rendered(path):
        png = os.path.join(tmp, "render.png")
        subprocess.run([host, "--render", png, "--as-preview", "--view", "0,0,85", "--size", "%dx%d" % (PW, PH), path],
                       env=env, check=True, timeout=120, capture_output=True)
        return read_png_rgb(png)[2]

    def difference(shot, want):
        """The mean difference a sample, over a grid of pixels away from the
        horizon line (the middle rows at the start view's pitch 0)."""
        total = n = 0
        for y in range(4, PH, 8):
            if abs(y - PH // 2) < 8:
                continue
            for x in range(4, PW, 8):
                a, i = shot.rgb(x, y), (y * PW + x) * 3
                total += abs(a[0] - want[i]) + abs(a[1] - want[i + 1]) + abs(a[2] - want[i + 2])
                n += 3
        return total / n

    log("the preview is up")
    key("h")
    wait_for(lambda: angles() == (0.0, 0.0, 0.0), "the level title")
    # Alt held from before the press to after the release: a level drag.
    cx, cy = left + PW // 2, top + PH // 2
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy)], check=True, timeout=30)
    subprocess.run(["xdotool", "keydown", "alt"], check=True, timeout=30)
    time.sleep(0.2)
    subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=30)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy + 6 * step)], check=True, timeout=30)
        time.sleep(0.03)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(cx + 4 * step), str(cy + 60)], check=True, timeout=30)
        time.sleep(0.03)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=30)
    subprocess.run(["xdotool", "keyup", "alt"], check=True, timeout=30)
    # 60 px down and 40 across at 85 degrees over 600 px.
    wait_for(lambda: angles() and angles()[0] < -7.0 and angles()[1] < -4.0, "the tilt and roll in the title")
    pitch, roll, yaw = angles()
    if not (-9.0 < pitch < -8.0 and -6.2 < roll < -5.2 and abs(yaw) < 1.0):
        stop("after the drag: pitch %g, roll %g, yaw %g" % (pitch, roll, yaw))
    log("H, Alt-drag: pitch %+.2f, roll %+.2f, yaw %+.2f" % (pitch, roll, yaw))
    time.sleep(0.5)
    shot = screen.image(left, top, PW, PH)

    files = sorted(os.listdir(tmp))
    key("Return")
    wait_for(lambda: "level it with: " in open(out_path).read(), "the --rotate line")
    line = [l for l in open(out_path).read().splitlines() if l.startswith("level it with: ")][0]
    words = shlex.split(line[len("level it with: "):])
    if words[:2] != ["orbisphericon", "--rotate"] or words[3] != image or words[4] != "--output":
        stop("the line: " + line)
    if tuple(float(v) for v in words[2].split(",")) != (yaw, pitch, roll):
        stop("the line's angles %s, the title's yaw %g, pitch %g, roll %g" % (words[2], yaw, pitch, roll))
    levelled = words[5]
    if os.path.exists(levelled) or sorted(os.listdir(tmp)) != files:
        stop("applying wrote a file: %s" % sorted(os.listdir(tmp)))
    subprocess.run([host] + words[1:], env=env, check=True, timeout=120, capture_output=True)
    near, far = difference(shot, rendered(levelled)), difference(shot, rendered(image))
    if not (near < 1.5 and far > 4.0):
        stop("the frame against --rotate's output drawn: %.2f a sample, against the document: %.2f" % (near, far))
    log("Enter: %s; its output drawn is the frame (%.2f a sample; the document %.2f)" % (line, near, far))

    key("h")
    wait_for(lambda: "Level" not in title(), "the plain title")
    time.sleep(0.5)
    plain = difference(screen.image(left, top, PW, PH), rendered(image))
    if plain > 2.0:
        stop("off again, the frame differs from the document's by %.2f a sample" % plain)
    log("H again: the plain title, the document as it is (%.2f a sample)" % plain)
    key("h")
    wait_for(lambda: angles() == (pitch, roll, yaw), "the angles back with H")
    # Alt pressed once the drag has begun (where a window manager takes
    # Alt-press-drag for itself): from then on the panorama turns.
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy)], check=True, timeout=30)
    subprocess.run(["xdotool", "mousedown", "1"], check=True, timeout=30)
    for step in range(1, 5):
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy - 3 * step)], check=True, timeout=30)
        time.sleep(0.03)
    subprocess.run(["xdotool", "keydown", "alt"], check=True, timeout=30)
    time.sleep(0.2)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy - 12 - 6 * step)], check=True, timeout=30)
        time.sleep(0.03)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=30)
    subprocess.run(["xdotool", "keyup", "alt"], check=True, timeout=30)
    wait_for(lambda: angles() and angles()[0] > pitch + 5.0, "the tilt of a drag Alt joined")
    log("Alt pressed during a drag: pitch %+.2f" % angles()[0])

    key("Escape")
    proc.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
