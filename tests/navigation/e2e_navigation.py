#!/usr/bin/env python3
"""End to end: the host on the built-in test panorama, driven by xdotool.

Each step is judged from screenshots of the preview window against a view of
the test panorama computed here from the camera arithmetic (eye at the centre,
looking at longitude 270 + yaw, vertical field of view fov, aspect 4:3):

  initial view   yaw 0, fov 85, the whole picture as predicted
  drag right     while the button is held the frames change and the view
                 turns east, on at the velocity V reached (0.36 degrees per
                 second per pixel) while the mouse is held still; after
                 release it turns on by V/12 to V/4 degrees and comes to
                 rest; the same stroke three times turns it alike
  Control held   the field of view widens; Shift held: it narrows
  Command held   the white meridians of the grid (every 22.5 degrees) appear
  at rest        covering and uncovering the window, and resizing it,
                 bring back the view
  Space          ends the run; the second run (--runs 2) opens on the view
                 the first left, and Space then ends the host with status 0

Usage: e2e_navigation.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, read_png_rgb  # noqa: E402

W, H = 800, 600
T0 = time.monotonic()
ASPECT = W / H


# Hosts started here, killed on any way out so none is left on the display.
HOSTS = []


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


# --- the test panorama, read from the host's PNG -------------------------

class Card:
    def __init__(self, path):
        self.w, self.h, self.px = read_png_rgb(path)

    def at(self, lon, lat):
        x = min(self.w - 1, int((lon % 360.0) / 360.0 * self.w))
        y = min(self.h - 1, max(0, int((90.0 - lat) / 180.0 * self.h)))
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]


# --- the view the camera arithmetic predicts -------------------------------

def direction(x, y, lon_c, fov):
    """Longitude and latitude seen at window pixel (x, y), pitch 0."""
    t = math.tan(math.radians(fov) / 2)
    dx = (2 * (x + 0.5) / W - 1) * t * ASPECT
    dy = (1 - 2 * (y + 0.5) / H) * t
    yaw = math.radians(lon_c - 270.0)
    # World = Ry(-yaw) applied to the eye direction (dx, dy, -1).
    wx = dx * math.cos(yaw) + math.sin(yaw)
    wz = dx * math.sin(yaw) - math.cos(yaw)
    lon = math.degrees(math.atan2(wz, wx)) % 360.0
    lat = math.degrees(math.atan2(dy, math.hypot(wx, wz)))
    return lon, lat


def row_at_latitude(x, lat, fov):
    """Window row of latitude lat in column x (pitch 0)."""
    t = math.tan(math.radians(fov) / 2)
    dx = (2 * (x + 0.5) / W - 1) * t * ASPECT
    dy = math.tan(math.radians(lat)) * math.hypot(dx, 1.0)
    return int(round((1 - dy / t) * H / 2 - 0.5))


def close(a, b, tol):
    return max(abs(a[i] - b[i]) for i in range(3)) <= tol


# The sections hold the panorama at a fraction of its size, filtered: a
# sample on or beside one of its thin lines shows a mix of the line and what
# is around it. A sample matches where it is the panorama's colour in its
# direction, or the mean of the panorama's colours within BLUR_DEG of it
# (a texel of the smallest sections is about 0.35 degrees).
BLUR_DEG = 0.5


def blurred(card, lon, lat):
    steps = [BLUR_DEG * (k / 2.0 - 1) for k in range(5)]
    cs = [card.at(lon + dl, lat + dt) for dl in steps for dt in steps]
    return tuple(sum(c[i] for c in cs) / len(cs) for i in range(3))


def match_score(img, card, lon_c, fov):
    """Fraction of sample pixels whose colour is the panorama's there."""
    hits = total = 0
    for y in range(15, H - 15, 24):
        for x in range(12, W - 12, 24):
            lon, lat = direction(x, y, lon_c, fov)
            total += 1
            c = img.rgb(x, y)
            hits += close(c, card.at(lon, lat), 40) or close(c, blurred(card, lon, lat), 40)
    return hits / total


SAMPLE_LAT = -7.5  # clear of the equator band, the labels (north) and the 15-degree parallel


def sector_colours(card):
    return [card.at(45 * s + 22.5, SAMPLE_LAT) for s in range(8)]


def estimate_view(img, card, fov_guess=85.0):
    """(centre longitude, fov) from where the 45-degree sector borders fall
    along latitude -7.5, or None. Borders must follow in eastward order."""
    refs = sector_colours(card)
    fov = fov_guess
    result = None
    for _ in range(3):
        classes = []
        for x in range(W):
            y = row_at_latitude(x, SAMPLE_LAT, fov)
            if not 0 <= y < H:
                classes.append(None)
                continue
            c = img.rgb(x, y)
            d = [sum(abs(c[i] - r[i]) for i in range(3)) for r in refs]
            best = min(range(8), key=lambda s: d[s])
            classes.append(best if d[best] <= 60 else None)
        borders = []  # (x, longitude of the border)
        last, last_x = None, None
        for x, s in enumerate(classes):
            if s is None:
                continue
            if last is not None and s != last:
                if s != (last + 1) % 8:
                    return None  # out of order: mirrored or not the panorama
                borders.append(((last_x + x) / 2.0, 45.0 * s))
            last, last_x = s, x
        if not borders:
            return None

        def centres(fv):
            t = math.tan(math.radians(fv) / 2) * ASPECT
            return [lon - math.degrees(math.atan((2 * (bx + 0.5) / W - 1) * t)) for bx, lon in borders]

        def unwrap(cs):
            return [cs[0] + ((c - cs[0] + 180) % 360 - 180) for c in cs]

        if len(borders) >= 2:
            best = None
            for i in range(1000, 15001, 5):
                fv = i / 100.0
                cs = unwrap(centres(fv))
                m = sum(cs) / len(cs)
                err = sum((c - m) ** 2 for c in cs)
                if best is None or err < best[0]:
                    best = (err, fv, m)
            _, fov, lon_c = best
        else:
            lon_c = centres(fov)[0]
        result = (lon_c % 360.0, fov)
    return result


# --- driving the host -------------------------------------------------------

def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="orbi-nav-e2e-")
    atexit.register(shutil.rmtree, tmp, True)  # after the host has ended, pass or fail
    card_path = os.path.join(tmp, "card.png")
    subprocess.run([host, "--test-card", card_path], check=True, timeout=60)
    card = Card(card_path)
    screen = Screen()

    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp)
    # Two filter runs with the plug-in kept loaded: the second starts from the
    # view the first left.
    proc = subprocess.Popen([host, "--no-update-check", "--runs", "2"], env=env)
    HOSTS.append(proc)

    def stop(msg):
        if proc.poll() is None:
            proc.kill()
        fail(msg)

    win = {}

    def find_window(old=None):
        """The visible preview window (not old), focused, pointer at its centre."""
        end = time.monotonic() + 60
        while True:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orbisphericon"],
                                 capture_output=True, text=True, timeout=30).stdout.split()
            out = [w for w in out if w != old]
            if out:
                break
            if time.monotonic() > end or proc.poll() is not None:
                stop("no preview window appeared")
            time.sleep(0.1)
        wid = out[0]
        geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                        capture_output=True, text=True).stdout.split())
        win.update(wid=wid, left=int(geo["X"]), top=int(geo["Y"]))
        if (int(geo["WIDTH"]), int(geo["HEIGHT"])) != (W, H):
            stop("preview window is %sx%s, not 800x600" % (geo["WIDTH"], geo["HEIGHT"]))
        xdo("mousemove", win["left"] + W // 2, win["top"] + H // 2)
        xdo("windowfocus", "--sync", wid)

    def grab():
        return screen.image(win["left"], win["top"], W, H)

    def wait_for(cond, what, limit=120.0):
        # The limit only keeps a broken run from hanging.
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r = cond()
            if r:
                return r
            time.sleep(0.1)
        stop("gave up waiting for " + what)

    def at_rest():
        a = grab()
        time.sleep(0.25)
        b = grab()
        return b if a == b else None

    def view(img, fov_guess, what):
        v = estimate_view(img, card, fov_guess)
        if v is None:
            stop(what + ": the sector borders of the panorama are not where a view of it puts them")
        score = match_score(img, card, v[0], v[1])
        print("%6.2f s  %s: centre longitude %.2f, fov %.2f, match %.3f" % (time.monotonic() - T0, what, v[0], v[1], score))
        if score < 0.85:
            stop(what + ": the picture does not match the predicted view (%.3f)" % score)
        return v

    # The first view: longitude 270 at the centre, fov 85.
    def initial():
        img = at_rest()
        if img is None:
            return None
        v = estimate_view(img, card)
        if v and abs(v[0] - 270.0) < 0.75 and abs(v[1] - 85.0) < 0.75:
            return img
        return None

    find_window()
    img = wait_for(initial, "the initial view (longitude 270, fov 85)")
    lon0, fov0 = view(img, 85.0, "initial")
    if match_score(img, card, 300.0, 85.0) > 0.8:
        stop("the match score does not tell views 30 degrees apart")

    def turned(a, b):
        return (b - a + 180) % 360 - 180

    # One scripted stroke: press, a 2-pixel nudge that starts the drag loop
    # (it takes the mouse position then), D pixels to the right in warped
    # steps over a quarter of a second, then the mouse held still. Warped
    # motion sends no raw input events, which is what the drag must not rely
    # on. V = 0.36 degrees per second per pixel of the stroke.
    D, STEPS, HOLD = 80, 8, 1.0

    def stroke(n, lon_before):
        cx, cy = win["left"] + W // 2, win["top"] + H // 2
        xdo("mousemove", cx, cy)
        xdo("mousedown", 1)
        xdo("mousemove", cx + 2, cy)
        time.sleep(0.2)
        t0 = time.monotonic()
        for i in range(1, STEPS + 1):
            xdo("mousemove", cx + 2 + D * i // STEPS, cy)
            time.sleep(max(0.0, t0 + 0.25 * i / STEPS - time.monotonic()))
        # Held still: frames keep changing, the view turning east at V. The
        # release comes at the same time after the press in every stroke.
        frames = []
        release = t0 + 0.25 + HOLD
        while time.monotonic() < release - 0.25:
            frames.append((time.monotonic(), grab()))
            time.sleep(0.15)
        time.sleep(max(0.0, release - time.monotonic()))
        # Freeze the host with the button still down, look, release, thaw.
        proc.send_signal(signal.SIGSTOP)
        time.sleep(0.3)
        held = grab()
        xdo("mouseup", 1)
        proc.send_signal(signal.SIGCONT)
        for (_, a), (_, b) in zip(frames, frames[1:]):
            if a == b:
                stop("stroke %d: two frames of the held drag are the same" % n)
        lons = [view(img, fov0, "stroke %d held" % n)[0] for _, img in frames]
        steps = [turned(a, b) for a, b in zip(lons, lons[1:])]
        if turned(lon_before, lons[0]) <= 0.5 or min(steps) <= 0:
            stop("stroke %d: dragging right did not turn the view east while held" % n)
        rate = turned(lons[0], lons[-1]) / (frames[-1][0] - frames[0][0])
        v_lo, v_hi = 0.36 * D, 0.36 * (D + 2)
        print("stroke %d: held still, turning at %.2f deg/s (V %.2f..%.2f)" % (n, rate, v_lo, v_hi))
        if not 0.85 * v_lo <= rate <= 1.15 * v_hi:
            stop("stroke %d: held still, the view turns at %.2f deg/s, not V" % (n, rate))
        lon_hold, _ = view(held, fov0, "stroke %d at release" % n)
        rest = wait_for(at_rest, "the view to come to rest")
        lon_rest, fov_rest = view(rest, fov0, "stroke %d rest" % n)
        coast = turned(lon_hold, lon_rest)
        print("stroke %d: turned %.2f in all, after release %.2f (expected %.2f..%.2f)" %
              (n, turned(lon_before, lon_rest), coast, v_lo / 12, v_hi / 4))
        if not (v_lo / 12 - 0.75 <= coast <= v_hi / 4 + 0.75):
            stop("stroke %d: the drift after release is %.2f degrees, not V/12..V/4" % (n, coast))
        if abs(fov_rest - fov0) > 0.5:
            stop("the drag changed the field of view")
        return lon_rest, fov_rest

    lon_rest, angles = lon0, []
    for n in (1, 2, 3):
        lon_next, fov_rest = stroke(n, lon_rest)
        angles.append(turned(lon_rest, lon_next))
        lon_rest = lon_next
    mean = sum(angles) / len(angles)
    print("one stroke three times: %s degrees" % ", ".join("%.2f" % a for a in angles))
    if max(angles) - min(angles) > 0.1 * mean:
        stop("the same stroke turned the view by %s degrees" % ", ".join("%.2f" % a for a in angles))
    if not 0.5 < (lon_rest - lon0) % 360.0 < 180:
        stop("the centre did not come to rest east of where it started")

    def hold_key(key, seconds):
        xdo("keydown", key)
        time.sleep(seconds)
        xdo("keyup", key)

    # Control widens, Shift narrows; 20 degrees per second while held.
    t0 = time.monotonic()
    hold_key("ctrl", 0.6)
    held_for = time.monotonic() - t0
    img = wait_for(at_rest, "the view to settle after Control")
    lon_c, fov_c = view(img, fov_rest + 10, "after Control")
    if not 1.0 < fov_c - fov_rest <= 20 * (held_for + 0.2) + 0.5:
        stop("Control changed the fov by %.2f in %.2f s" % (fov_c - fov_rest, held_for))
    if abs(((lon_c - lon_rest + 180) % 360) - 180) > 0.5:
        stop("zooming turned the view")
    t0 = time.monotonic()
    hold_key("shift", 0.3)
    held_for = time.monotonic() - t0
    img = wait_for(at_rest, "the view to settle after Shift")
    _, fov_s = view(img, fov_c - 5, "after Shift")
    if not 1.0 < fov_c - fov_s <= 20 * (held_for + 0.2) + 0.5:
        stop("Shift changed the fov by %.2f in %.2f s" % (fov_s - fov_c, held_for))

    # Command held: white meridians every 22.5 degrees, drawn over the panorama.
    def grid_columns(lon_c, fov):
        t = math.tan(math.radians(fov) / 2) * ASPECT
        cols = []
        for k in range(16):
            a = (22.5 * k - lon_c + 180) % 360 - 180
            if abs(a) < 40:  # near the centre, where an error in the fov moves them least
                x = (math.tan(math.radians(a)) / t + 1) * W / 2 - 0.5
                if 5 <= x < W - 5 and k % 2 == 1:  # the odd ones lie on no border of the panorama
                    cols.append(int(round(x)))
        return cols

    lon_s = lon_c
    cols = grid_columns(lon_s, fov_s)
    if not cols:
        stop("no grid meridian expected in view")

    def white_rows(img):
        # Rows clear of the white equator band and the labels.
        rows = list(range(40, H // 2 - 60, 7)) + list(range(H // 2 + 60, H - 40, 7))
        found = 0
        for x in cols:
            for y in rows:
                if any(min(img.rgb(xx, y)) >= 235 for xx in range(x - 3, x + 4)):
                    found += 1
        return found / (len(cols) * len(rows))

    before = white_rows(img)
    xdo("keydown", "super")
    gridded = wait_for(lambda: (lambda g: g if white_rows(g) > 0.9 else None)(grab()),
                       "the grid while Command is held", 30)
    xdo("keyup", "super")
    print("grid columns %s: white %.2f before, %.2f with Command" % (cols, before, white_rows(gridded)))
    if before > 0.1:
        stop("white columns where the grid meridians go before Command was held")
    wait_for(lambda: white_rows(grab()) < 0.1, "the grid to go with Command released", 30)

    # At rest the host draws nothing, yet what it showed comes back when the
    # window was covered, and a new size gets a frame of its own.
    def mean_diff(a, b, w, h, scale=1):
        """Mean colour difference of a (w x h) and b sampled at scale."""
        total = n = 0
        for y in range(1, h - 1, 3):
            for x in range(1, w - 1, 3):
                p, q = a.rgb(x, y), b.rgb(x * scale, y * scale)
                total += sum(abs(p[i] - q[i]) for i in range(3))
                n += 3
        return total / n

    still = wait_for(at_rest, "the view to rest before covering it")
    screen.cover(win["left"] + 100, win["top"] + 100, 300, 200, 0.3)
    uncovered = wait_for(at_rest, "the view to rest after uncovering it")
    d = mean_diff(uncovered, still, W, H)
    print("covered and uncovered: mean difference %.2f" % d)
    if d > 1.0:
        stop("the window was not drawn again after it was uncovered (%.2f)" % d)
    xdo("windowsize", win["wid"], W // 2, H // 2)

    def small_at_rest():
        a = screen.image(win["left"], win["top"], W // 2, H // 2)
        time.sleep(0.25)
        b = screen.image(win["left"], win["top"], W // 2, H // 2)
        return b if a == b else None

    small = wait_for(small_at_rest, "the view to rest at half size")
    to_scaled, to_crop = mean_diff(small, still, W // 2, H // 2, 2), mean_diff(small, still, W // 2, H // 2)
    print("at half size: mean difference %.2f to the view scaled, %.2f to its corner" % (to_scaled, to_crop))
    if not to_scaled < min(15.0, to_crop / 3):
        stop("the window was not drawn again at half size")
    xdo("windowsize", win["wid"], W, H)
    regrown = wait_for(at_rest, "the view to rest at full size again")
    d = mean_diff(regrown, still, W, H)
    print("back at full size: mean difference %.2f" % d)
    if d > 1.0:
        stop("the window was not drawn again at full size (%.2f)" % d)

    # Space ends the first run; the second opens on the same view.
    first = win["wid"]
    xdo("key", "space")
    find_window(old=first)
    img = wait_for(at_rest, "the second run's view")
    lon_2, fov_2 = view(img, fov_s, "second run")
    if abs(((lon_2 - lon_s + 180) % 360) - 180) > 0.3 or abs(fov_2 - fov_s) > 0.3:
        stop("the second run did not start from the view the first left")

    # Space ends the last run and the host.
    xdo("key", "space")
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        stop("Space did not end the run")
    if rc != 0:
        fail("the host exited with %d after Space" % rc)
    print("PASS")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        for p in HOSTS:
            if p.poll() is None:
                p.kill()
                p.wait()
