#!/usr/bin/env python3
"""End to end: the file host's preview follows its file as it is saved over.

The preview is opened on a picture and zoomed with the wheel (to a field of
view of 82 degrees); each save is then judged from screenshots of the window
against the host's own offscreen rendering (--render) of the file saved, at
that view:

  rename-over     a new picture written beside and renamed over the file
  in place        written in two halves with a pause between: while it is
                  half-written the window keeps the last picture
  torn write      a save cut off half-way: the last picture stays, one line
                  says why; the complete save then shows
  unreadable      bytes that are no picture: the last picture stays, one line
  R               reads the file again at any time

Usage: e2e_follow.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, preview_window, png_bytes, png_rows, read_png_rgb  # noqa: E402

W, H = 800, 600
FOV = 82  # 85 narrowed by ten wheel steps of 0.3 degrees
T0 = time.monotonic()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg))


def difference(a, b):
    """Mean absolute difference of two screenshots' RGB, 0..255."""
    total, n = 0, 0
    for y in range(0, H, 4):
        for x in range(0, W, 4):
            pa, pb = a.rgb(x, y), b.rgb(x, y)
            total += abs(pa[0] - pb[0]) + abs(pa[1] - pb[1]) + abs(pa[2] - pb[2])
            n += 3
    return total / n


class Rendered:
    """A --render PNG with the Image interface of a screenshot."""

    def __init__(self, path):
        w, h, self.px = read_png_rgb(path)
        assert (w, h) == (W, H)

    def rgb(self, x, y):
        i = (y * W + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="orbi-follow-e2e-")
    atexit.register(shutil.rmtree, tmp, True)  # after the host has ended, pass or fail
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")

    pictures = {}
    subprocess.run([host, "--test-card", os.path.join(tmp, "card.png")], check=True, timeout=60)
    pictures["card"] = open(os.path.join(tmp, "card.png"), "rb").read()
    pictures["checks"] = png_bytes(512, 256, png_rows(512, 256,
                                                      lambda x, y: (255 * (x // 32 % 2), 90, 255 * (y // 32 % 2))))
    pictures["bands"] = png_bytes(512, 256, png_rows(512, 256, lambda x, y: (40 + y % 200, 200, 40 + x % 200)))

    expected = {}
    for name, data in pictures.items():
        src, out = os.path.join(tmp, name + ".png"), os.path.join(tmp, name + "-view.png")
        open(src, "wb").write(data)
        subprocess.run([host, "--render", out, "--as-preview", "--view", "0,0,%d" % FOV, "--size", "%dx%d" % (W, H), src],
                       check=True, timeout=120, env=env, stdout=subprocess.DEVNULL)
        expected[name] = Rendered(out)

    image = os.path.join(tmp, "pano.png")
    open(image, "wb").write(pictures["card"])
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

    def lines(text):
        return [l for l in open(out_path).read().splitlines() if text in l]

    found = preview_window(proc.pid, lambda: proc.poll() is not None)
    if not found:
        stop("no preview window appeared")
    wid, left, top = found

    def xdo(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30)

    def grab():
        return screen.image(left, top, W, H)

    def showing(name, limit=20.0):
        """Waits until the window shows the picture at the view; the seconds it took."""
        start = time.monotonic()
        best = 1e9
        while time.monotonic() - start < limit:
            d = difference(grab(), expected[name])
            best = min(best, d)
            if d < 4.0:
                return time.monotonic() - start
            time.sleep(0.05)
        stop("the window did not come to show %s at the view (closest: %.1f)" % (name, best))

    def stays(frame, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            d = difference(grab(), frame)
            if d > 1.0:
                stop("%s: the window changed (%.1f)" % (what, d))
            time.sleep(0.05)

    def kept_after_failed_read(frame, failures, what):
        """The read of a bad save ends in its one line, and the last picture
        then stays. (While it reads, a slow machine shows the progress bar:
        the read before took longer than the bar's delay.)"""
        end = time.monotonic() + 20
        while len(lines("could not be read again")) < failures:
            if time.monotonic() > end:
                stop("%s: no line said the reading failed" % what)
            time.sleep(0.05)
        end = time.monotonic() + 5
        while difference(grab(), frame) > 1.0:
            if time.monotonic() > end:
                stop("%s: the window did not show the last picture again (%.1f)" % (what, difference(grab(), frame)))
            time.sleep(0.05)
        stays(frame, 1.0, what)

    def write_in_place(data):
        with open(image, "r+b") as f:
            f.truncate(0)
            f.write(data)

    try:
        # Every run of the preview is read the same way: wait for the first
        # frame, then zoom.
        time.sleep(1.0)
        xdo("mousemove", left + W // 2, top + H // 2)
        xdo("windowfocus", "--sync", wid)
        for _ in range(10):
            xdo("click", "4")
        showing("card")
        log("the card at fov %d" % FOV)

        reads = len(lines("Reading the document again"))
        with open(image + ".new", "wb") as f:
            f.write(pictures["checks"])
        os.replace(image + ".new", image)
        log("rename-over: the checks shown after %.2f s" % showing("checks"))
        if len(lines("Reading the document again")) != reads + 1:
            stop("the rename-over was read %d times, not once" % (len(lines("Reading the document again")) - reads))

        before = grab()
        data = pictures["bands"]
        with open(image, "r+b") as f:
            f.truncate(0)
            f.write(data[:len(data) // 2])
            f.flush()
            stays(before, 1.5, "half-written in place")
            f.write(data[len(data) // 2:])
        log("in place: the bands shown after %.2f s" % showing("bands"))

        before = grab()
        failed = len(lines("could not be read again"))
        write_in_place(pictures["card"][:len(pictures["card"]) // 2])
        kept_after_failed_read(before, failed + 1, "torn write")
        if len(lines("could not be read again")) != failed + 1:
            stop("the torn write was not said in one line")
        log("torn write: " + lines("could not be read again")[-1])
        write_in_place(pictures["card"])
        log("completed: the card shown after %.2f s" % showing("card"))

        before = grab()
        write_in_place(b"this is no picture\n" * 100)
        kept_after_failed_read(before, failed + 2, "unreadable save")
        if len(lines("could not be read again")) != failed + 2:
            stop("the unreadable save was not said in one line")
        log("unreadable: " + lines("could not be read again")[-1])

        open(image, "wb").write(pictures["checks"])
        showing("checks")
        reads = len(lines("Reading the document again"))
        done = len(lines("was read again")) + len(lines("could not be read again"))
        xdo("key", "r")
        end = time.monotonic() + 20
        while len(lines("was read again")) + len(lines("could not be read again")) == done:
            if time.monotonic() > end:
                stop("R did not read the file again")
            time.sleep(0.05)
        if len(lines("Reading the document again")) != reads + 1 or len(lines("could not be read again")) != failed + 2:
            stop("R did not read the file again, once and whole")
        showing("checks")
        log("R read it again")

        xdo("key", "space")
        try:
            status = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop("Space did not end the host")
        if status != 0:
            stop("the host ended with status %d" % status)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
