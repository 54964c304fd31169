#!/usr/bin/env python3
"""End to end under a headless sway: the file host's preview on Wayland.

  only WAYLAND_DISPLAY   the preview opens on Wayland (no DISPLAY at all); its
                         frame equals --render of the start view
  a drag                 turns the view, which drifts on after the release
  F11                    fills the output; again: back to 800 x 600
  S, R                   the view saved as on screen; the image read again
  Space, the close box   end the preview, exit code 0
  both displays set      X11 first: with an X display that does not answer
                         beside it, or SDL_VIDEODRIVER=wayland, the preview
                         opens on Wayland
  an unreachable         WAYLAND_DISPLAY naming no socket, and weston's headless
  Wayland display        backend (SDL 2.26's Wayland driver dies starting on it):
                         one line says why, no crash (SDL 2.32 opens the
                         preview there)

Usage: wayland_preview.py HOST WL_INPUT   (exit 77 where sway cannot start)
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sway import HEIGHT, RGB, WIDTH, Input, Sway, difference, no_leak_check, start_weston  # noqa: E402
from e2e import read_png_rgb  # noqa: E402

W, H = 800, 600
T0 = time.monotonic()
KEY_SPACE, KEY_F11, KEY_S, KEY_R = 57, 87, 31, 19


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg), flush=True)


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


class Preview:
    """The host's run, its lines in a file."""

    def __init__(self, host, args, env, tmp, name):
        self.out = os.path.join(tmp, name + ".out")
        if os.environ.get("ORBI_WL_DEBUG"):
            env = dict(env, WAYLAND_DEBUG="1")
        self.proc = subprocess.Popen([host, "--no-update-check"] + args, env=env, stdout=open(self.out, "w"),
                                     stderr=subprocess.STDOUT)

    def text(self):
        return open(self.out).read()

    def stop(self, msg):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        print(self.text())
        fail(msg)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    host, wl_input = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    tmp = tempfile.mkdtemp(prefix="orbi-wayland-")
    atexit.register(shutil.rmtree, tmp, True)
    base = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    base.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="", ORBISPHERICON_VIDEO_MEMORY="64M")

    card, expected_path = os.path.join(tmp, "card.png"), os.path.join(tmp, "start.png")
    subprocess.run([host, "--test-card", card], check=True, timeout=60, stdout=subprocess.DEVNULL)
    subprocess.run([host, "--render", expected_path, "--size", "%dx%d" % (W, H), card], check=True, timeout=120,
                   env=base, stdout=subprocess.DEVNULL)
    expected = RGB(*read_png_rgb(expected_path))

    with Sway(tmp) as sway:
        log("sway started, %s" % sway.socket)
        env = sway.client_env(base)
        press = Input(wl_input, env)

        def window_of(preview, limit=30):
            end = time.monotonic() + limit
            while time.monotonic() < end:
                found = sway.windows(preview.proc.pid)
                if found and found[0]["rect"]["width"] > 0:
                    return found[0]
                if preview.proc.poll() is not None:
                    preview.stop("the host ended (%d) before its window appeared" % preview.proc.returncode)
                time.sleep(0.1)
            preview.stop("no preview window appeared")

        def frame(rect):
            return sway.shot(rect["x"], rect["y"], W, H)

        def settles(rect, want=None, limit=15.0):
            """Waits for the frame to equal want (or, without want, to stop
            changing); the frame and its difference from want."""
            end = time.monotonic() + limit
            last = None
            while time.monotonic() < end:
                now = frame(rect)
                if want is not None:
                    d = difference(now, want, W, H)
                    if d < 3.0:
                        return now, d
                elif last is not None and difference(now, last, W, H) < 0.05:
                    return now, 0.0
                last = now
                time.sleep(0.2)
            return now, difference(now, want, W, H) if want is not None else -1

        # Only WAYLAND_DISPLAY: the start view, as --render draws it.
        preview = Preview(host, [card], env, tmp, "wayland")
        win = window_of(preview)
        rect = win["rect"]
        if (rect["width"], rect["height"]) != (W, H):
            preview.stop("the window is %dx%d, not %dx%d" % (rect["width"], rect["height"], W, H))
        if win.get("shell") != "xdg_shell":
            preview.stop("the window is no Wayland one: %s" % win.get("shell"))
        start, d = settles(rect, expected)
        log("start view against --render: mean difference %.2f of 255" % d)
        if d >= 3.0:
            preview.stop("the preview's start view differs from --render by %.2f" % d)

        # A drag from the centre to the left turns the view; it drifts on.
        cx, cy = rect["x"] + W // 2, rect["y"] + H // 2
        press("move %d %d" % (cx, cy), "down")
        for i in range(1, 11):
            press("move %d %d" % (cx - 25 * i, cy))
            time.sleep(0.02)
        press("up")
        # A busy preview shows the drag late: the first frame turned by it.
        end = time.monotonic() + 10
        while True:
            a = frame(rect)
            moved = difference(a, start, W, H)
            if moved >= 10 or time.monotonic() > end:
                break
            time.sleep(0.05)
        time.sleep(0.3)
        b = frame(rect)
        drift = difference(a, b, W, H)
        log("after the drag: %.1f from the start view, %.1f between two frames 0.3 s apart" % (moved, drift))
        if moved < 10:
            preview.stop("the drag did not turn the view (%.1f)" % moved)
        if drift < 0.5:
            preview.stop("the view did not drift on after the release (%.2f)" % drift)

        # F11 fills the output, and again gives the window back. (Keys alone
        # wait for the drift to end: the drag loop runs until then.)
        settles(rect)
        for want, times in (((WIDTH, HEIGHT), 1), ((W, H), 2)):
            press("key %d" % KEY_F11)
            end = time.monotonic() + 10
            while time.monotonic() < end:
                r = window_of(preview)["rect"]
                if (r["width"], r["height"]) == want:
                    break
                time.sleep(0.1)
            else:
                preview.stop("F11 (%d) left the window %dx%d, not %dx%d" % (times, r["width"], r["height"], *want))
            log("F11 (%d): %dx%d" % (times, *want))

        # S saves the view on screen; R reads the image again.
        shown = settles(rect)[0]
        press("key %d" % KEY_S)
        saved = wait_line(preview, "view saved: ")
        if not saved:
            preview.stop("S saved no view")
        d = difference(RGB(*read_png_rgb(saved[len("view saved: "):])), shown, W, H)
        log("S: saved, %.2f from the frame on screen" % d)
        if d >= 3.0:
            preview.stop("the view S saved differs from the frame on screen by %.2f" % d)
        press("key %d" % KEY_R)
        if not wait_line(preview, "The document was read again."):
            preview.stop("R did not read the image again")
        log("R: read again")

        # Space ends it.
        press("key %d" % KEY_SPACE)
        try:
            rc = preview.proc.wait(20)
        except subprocess.TimeoutExpired:
            preview.stop("Space did not end the preview")
        if rc != 0:
            preview.stop("the host ended with %d" % rc)
        log("Space: the host ended, exit code 0")

        # Both displays set: X11 comes first, and where it cannot be opened
        # (or SDL_VIDEODRIVER asks for Wayland) the preview opens on Wayland.
        # The first is closed as the close box does, by the compositor.
        cases = [("an X display that does not answer", dict(DISPLAY=":73459"))]
        if os.environ.get("DISPLAY"):
            cases.append(("SDL_VIDEODRIVER=wayland beside a live X display",
                          dict(DISPLAY=os.environ["DISPLAY"], SDL_VIDEODRIVER="wayland")))
        for i, (name, extra) in enumerate(cases):
            preview = Preview(host, [], dict(env, **extra), tmp, "both")
            if settles(window_of(preview)["rect"], expected)[1] >= 3.0:
                preview.stop("%s: the preview does not show the start view" % name)
            if i == 0:
                sway.msg("[pid=%d] kill" % preview.proc.pid)  # the close box's request
            else:
                press("key %d" % KEY_SPACE)
            try:
                rc = preview.proc.wait(20)
            except subprocess.TimeoutExpired:
                preview.stop("%s: Space did not end the preview" % name)
            if rc != 0:
                preview.stop("%s: the host ended with %d" % (name, rc))
            log("%s: the preview opened on Wayland" % name)
        press.close()

    # No compositor behind WAYLAND_DISPLAY; and weston, whose headless
    # backend SDL's Wayland driver dies starting on (SDL 2.26): one line,
    # never a crash.
    cases = [("an unreachable Wayland display", None)]
    if shutil.which("weston"):
        cases.append(("weston", "weston"))
    for name, compositor in cases:
        env = no_leak_check({k: v for k, v in base.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")})
        env.update(WAYLAND_DISPLAY="orbi-none", XDG_RUNTIME_DIR=tmp)
        weston = None
        if compositor:
            weston, env["XDG_RUNTIME_DIR"] = start_weston(tmp)
            env["WAYLAND_DISPLAY"] = "orbi-weston"
        preview = Preview(host, [], env, tmp, "unreachable")
        end = time.monotonic() + 60
        while preview.proc.poll() is None and time.monotonic() < end:
            if compositor and "running modal loop..." in preview.text():
                break  # SDL starts on this one (SDL 2.32 under weston 14): nothing to say
            time.sleep(0.1)
        opened = preview.proc.poll() is None
        if opened:
            preview.proc.kill()
            preview.proc.wait()
        if weston:
            weston.terminate()
            weston.wait(10)
            shutil.rmtree(env["XDG_RUNTIME_DIR"], True)
        if opened and not compositor:
            preview.stop("%s: the host did not end" % name)
        text = preview.text()
        said = [l for l in text.splitlines() if l.startswith("orbisphericon: the preview needs a display")]
        if not opened and preview.proc.returncode < 0:
            fail("%s: the host died of signal %d\n%s" % (name, -preview.proc.returncode, text))
        if not opened and (preview.proc.returncode != 1 or len(said) != 1 or
                           "Wayland display %s cannot be opened" % env["WAYLAND_DISPLAY"] not in said[0]):
            fail("%s: %d\n%s" % (name, preview.proc.returncode, text))
        log("%s: %s" % (name, "the preview opened" if opened else said[0]))
    return 0


def wait_line(preview, start, limit=20):
    """The host's first line from start that begins with start ("" for none)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        for line in preview.text().splitlines():
            if line.startswith(start):
                return line
        time.sleep(0.1)
    return ""


if __name__ == "__main__":
    sys.exit(main())
