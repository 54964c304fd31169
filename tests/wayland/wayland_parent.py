#!/usr/bin/env python3
"""End to end under a headless sway: the preview made a child of another
client's window through xdg-foreign, from the handle that client exported
(a GTK 3 window exporting itself as GIMP 3 exports its image window), handed
to the plug-in by a host through the companion suite.

The tie is seen where sway shows it: with the parent made full screen, a
window tied to it stays visible above it, any other is hidden.

  the exported handle    no line; over the full-screen parent, the preview is
                         visible and on screen
                         asked for the front while the parent has the focus,
                         it gets the focus (xdg-activation; sway 1.10 marks it
                         urgent instead)
  a handle that names    one line says so; the preview opens as a window of
  no window              its own, hidden behind the full-screen window
Each preview is closed as the close box does, exit code 0.

  weston                 no xdg-foreign: one line says so, the preview opens
                         (SDL 2.26 cannot start there: the display's reason)

Usage: wayland_parent.py PARENT_RUN BUNDLE GTK_EXPORTER   (exit 77 where sway cannot start)
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sway import Sway, no_leak_check, start_weston  # noqa: E402

T0 = time.monotonic()
NOT_TIED = "could not be made the preview's parent"


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg), flush=True)


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    run, bundle, exporter = (os.path.abspath(a) for a in sys.argv[1:4])
    tmp = tempfile.mkdtemp(prefix="orbi-wayland-parent-")
    atexit.register(shutil.rmtree, tmp, True)
    base = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    base.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")

    with Sway(tmp) as sway:
        env = sway.client_env(base)
        parent = subprocess.Popen([exporter], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        atexit.register(parent.kill)
        handle = parent.stdout.readline().strip()
        if not handle.startswith("wayland:"):
            fail("the GTK window exported no handle: %r" % handle)
        log("the GTK window exported %s" % handle)

        for name, given, tied in (("the exported handle", handle, True),
                                  ("a handle that names no window", "wayland:orbi-none", False)):
            out_path = os.path.join(tmp, "run.out")
            proc = subprocess.Popen([run, bundle, given], env=env, stdout=open(out_path, "w"),
                                    stderr=subprocess.STDOUT)

            def stop(msg):
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                print(open(out_path).read())
                fail("%s: %s" % (name, msg))

            end = time.monotonic() + 30
            while "running modal loop..." not in open(out_path).read():
                if time.monotonic() > end or proc.poll() is not None:
                    stop("no preview")
                time.sleep(0.1)
            time.sleep(0.3)  # its first frames
            if (NOT_TIED in open(out_path).read()) == tied:
                stop("the line on the tie is %s" % ("there" if tied else "missing"))

            sway.msg("[pid=%d] fullscreen enable" % parent.pid)
            end = time.monotonic() + 10
            while time.monotonic() < end:
                windows = sway.windows(proc.pid)
                full = sway.windows(parent.pid)
                if windows and full and full[0]["fullscreen_mode"] and windows[0]["visible"] == tied:
                    break
                time.sleep(0.1)
            else:
                stop("over the full-screen parent the preview is %s" %
                     ("hidden" if tied else "visible"))
            if tied:
                # The document is grey 128; the GTK window's background is near
                # white. A busy sway may show the full-screen parent a moment
                # before it shows the preview above it again.
                r = windows[0]["rect"]
                end = time.monotonic() + 10
                while True:
                    centre = sway.shot(r["x"] + r["width"] // 2, r["y"] + r["height"] // 2, 1, 1).rgb(0, 0)
                    if max(abs(c - 128) for c in centre) <= 30:
                        break
                    if time.monotonic() > end:
                        stop("the preview's centre on screen is %s, not the grey document" % (centre,))
                    time.sleep(0.1)
            log("%s: %s over the full-screen parent" % (name, "visible" if tied else "hidden"))
            sway.msg("[pid=%d] fullscreen disable" % parent.pid)
            if tied:
                # Chosen again while GIMP's window has the focus: the preview
                # comes to the front (xdg-activation).
                sway.msg("[pid=%d] focus" % parent.pid)
                if sway.windows(proc.pid)[0]["focused"]:
                    stop("the preview kept the focus")
                os.kill(proc.pid, signal.SIGUSR1)
                end = time.monotonic() + 10
                while True:
                    w = sway.windows(proc.pid)[0]
                    # sway 1.10 gives a request without a serial from the
                    # focused client (SDL has none to give) the urgency
                    # instead of the focus: the compositor's choice.
                    if w["focused"] or w["urgent"]:
                        break
                    if time.monotonic() > end:
                        stop("asked for the front, the preview got neither the focus nor the urgency")
                    time.sleep(0.1)
                log("asked for the front: the preview is %s" % ("focused" if w["focused"] else "urgent"))
            sway.msg("[pid=%d] kill" % proc.pid)
            try:
                rc = proc.wait(20)
            except subprocess.TimeoutExpired:
                stop("the close did not end the preview")
            if rc != 0:
                stop("the run ended with %d" % rc)
        parent.stdin.close()
        parent.wait(10)

    # weston offers no xdg-foreign: one line says so (where SDL starts there
    # at all: SDL 2.26's Wayland driver dies on weston 10, and says why).
    if shutil.which("weston"):
        weston, run_dir = start_weston(tmp)
        env = no_leak_check({k: v for k, v in base.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")})
        env.update(WAYLAND_DISPLAY="orbi-weston", XDG_RUNTIME_DIR=run_dir)
        out_path = os.path.join(tmp, "weston.out")
        proc = subprocess.Popen([run, bundle, "wayland:orbi-none"], env=env, stdout=open(out_path, "w"),
                                stderr=subprocess.STDOUT)
        end = time.monotonic() + 30
        said = None
        while time.monotonic() < end and said is None:
            text = open(out_path).read()
            if "The compositor offers" in text and "running modal loop..." in text:
                said = [l for l in text.splitlines() if l.startswith("The compositor offers")][0]
            elif proc.poll() is not None:
                said = [l for l in text.splitlines() if "cannot be opened" in l][:1]
                said = said[0] if said and proc.returncode > 0 else ""
            time.sleep(0.1)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        weston.terminate()
        weston.wait(10)
        shutil.rmtree(run_dir, True)
        if not said:
            print(open(out_path).read())
            fail("weston: neither the line on xdg-foreign nor the display's reason (exit %s)" % proc.returncode)
        log("weston: %s" % said)
    return 0


if __name__ == "__main__":
    sys.exit(main())
