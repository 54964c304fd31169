#!/usr/bin/env python3
"""End to end: the file host's preview shows the exact view at rest.

On a picture of one-pixel noise (detail the sections cannot hold), the
window at rest must come to show the host's exact view of that view (as
--render --at-rest draws it), and its detail; the frames during a real drag (xdotool) must be the
sections' (little of that detail); at rest again, the exact view; D turns it
off (the sections' frame, as --render --as-preview draws it) and on again.
Another picture saved over the file is followed: the picture at rest is made
again from it (the last one kept fails).

Usage: e2e_sharp.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, preview_window, read_png_rgb, write_png  # noqa: E402

W, H = 800, 600
T0 = time.monotonic()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg))


class Rendered:
    """A --render PNG with the Image interface of a screenshot."""

    def __init__(self, path):
        w, h, self.px = read_png_rgb(path)
        assert (w, h) == (W, H)

    def rgb(self, x, y):
        i = (y * W + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]


def difference(a, b):
    """Mean absolute difference of the green of two pictures, 0..255."""
    total, n = 0, 0
    for y in range(0, H, 3):
        for x in range(0, W, 3):
            total += abs(a.rgb(x, y)[1] - b.rgb(x, y)[1])
            n += 1
    return total / n


def detail(a):
    """The mean squared step between neighbours across, of the green."""
    total, n = 0, 0
    for y in range(100, H - 100, 5):
        for x in range(100, W - 100, 2):
            d = a.rgb(x + 1, y)[1] - a.rgb(x, y)[1]
            total += d * d
            n += 1
    return total / n


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="orbi-sharp-e2e-")
    atexit.register(shutil.rmtree, tmp, True)  # after the host has ended, pass or fail
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")

    rnd = random.Random(29)
    pw, ph = 2048, 1024
    image = os.path.join(tmp, "noise.png")
    write_png(image, pw, ph, [bytes(rnd.getrandbits(8) for _ in range(pw * 3)) for _ in range(ph)])
    exact, sections = os.path.join(tmp, "exact.png"), os.path.join(tmp, "sections.png")
    for out, extra in ((exact, ["--at-rest"]), (sections, ["--as-preview"])):
        subprocess.run([host, "--render", out, "--size", "%dx%d" % (W, H)] + extra + [image], check=True,
                       timeout=120, env=env, stdout=subprocess.DEVNULL)
    # The picture saved over the file later, and its exact view.
    saved = os.path.join(tmp, "saved.png")
    write_png(saved, pw, ph, [bytes(rnd.getrandbits(8) for _ in range(pw * 3)) for _ in range(ph)])
    exact_saved = os.path.join(tmp, "exact-saved.png")
    subprocess.run([host, "--render", exact_saved, "--at-rest", "--size", "%dx%d" % (W, H), saved], check=True,
                   timeout=120, env=env, stdout=subprocess.DEVNULL)
    exact, sections, exact_saved = Rendered(exact), Rendered(sections), Rendered(exact_saved)
    sharp, soft = detail(exact), detail(sections)
    log("detail: the exact view %.0f, the sections' frame %.0f" % (sharp, soft))
    if sharp < 3 * soft:
        fail("the fixture does not tell the exact view from the sections' frame")

    out_path = os.path.join(tmp, "host.out")
    out = open(out_path, "w")
    proc = subprocess.Popen([host, "--no-update-check", image], env=env, stdout=out, stderr=subprocess.STDOUT)
    screen = Screen()

    def stop(msg):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        print(open(out_path).read())
        fail(msg)

    found = preview_window(proc.pid, lambda: proc.poll() is not None)
    if not found:
        stop("no preview window appeared")
    wid, left, top = found

    def xdo(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30)

    def grab():
        return screen.image(left, top, W, H)

    def comes_to(expected, what, limit=20.0):
        start, best = time.monotonic(), 1e9
        while time.monotonic() - start < limit:
            d = difference(grab(), expected)
            best = min(best, d)
            if d < 3.0:
                return time.monotonic() - start
            time.sleep(0.05)
        stop("the window did not come to show %s (closest: %.1f)" % (what, best))

    try:
        log("at rest: the exact view after %.2f s" % comes_to(exact, "the exact view at rest"))
        # Saved over: read again at the same view, and its exact view shown.
        shutil.copyfile(saved, image + ".new")
        os.replace(image + ".new", image)
        log("saved over: its exact view after %.2f s" % comes_to(exact_saved, "the exact view of the file saved"))
        if "The document was read again." not in open(out_path).read().splitlines():
            stop("the file saved over was not read again")
        # A real drag: press, move in steps, release; every frame taken while
        # the view moves is the sections'.
        xdo("mousemove", left + W // 2, top + H // 2)
        xdo("windowfocus", "--sync", wid)
        xdo("mousedown", "1")
        moving = []
        for step in range(12):
            xdo("mousemove", left + W // 2 + 8 * (step + 1), top + H // 2)
            time.sleep(0.05)
            moving.append(detail(grab()))
        xdo("mouseup", "1")
        log("detail while dragged: %s" % ", ".join("%.0f" % d for d in moving))
        if max(moving) > 0.5 * sharp:
            stop("a frame during the drag had the exact view's detail (%.0f of %.0f)" % (max(moving), sharp))
        # At rest again (after the drift), the exact view of where it stopped.
        start = time.monotonic()
        while detail(grab()) < 0.8 * sharp:
            if time.monotonic() - start > 20:
                stop("the exact view did not come back once the view stood still")
            time.sleep(0.05)
        log("at rest again: sharp after %.2f s" % (time.monotonic() - start))

        # D: off, the sections' frame; on, the exact view.
        xdo("mousemove", left + W // 2, top + H // 2)
        xdo("windowfocus", "--sync", wid)
        xdo("key", "d")
        start = time.monotonic()
        while detail(grab()) > 0.5 * sharp:
            if time.monotonic() - start > 10:
                stop("D did not turn the exact view off")
            time.sleep(0.05)
        time.sleep(0.5)
        if detail(grab()) > 0.5 * sharp:
            stop("the exact view came back while it was off")
        xdo("key", "d")
        start = time.monotonic()
        while detail(grab()) < 0.8 * sharp:
            if time.monotonic() - start > 10:
                stop("D did not turn the exact view on again")
            time.sleep(0.05)
        log("D: off and on")
        text = open(out_path).read()
        for line in ("the exact view at rest: off", "the exact view at rest: on"):
            if line not in text.splitlines():
                stop("no line '%s'" % line)
        xdo("key", "space")
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
