"""A headless sway for the Wayland tests: its own runtime folder, run as an
unprivileged user when the tests run as root (sway refuses nothing as root,
but a compositor has no business there), on wlroots' headless backend with
the pixman renderer, so that no GPU, seat or DRM device is needed.

    with Sway(tmp) as sway:      # SystemExit(77) with the reason when it cannot start
        sway.env                 # WAYLAND_DISPLAY and XDG_RUNTIME_DIR for a client
        sway.msg("-t", "get_tree")
        sway.shot(x, y, w, h)    # an Image of the output, through grim
    press = Input(ORBI_WL_INPUT, sway.client_env(os.environ))
    press("move 10 20", "key 57")  # a virtual pointer and keyboard (wl_input.cpp)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import read_png_rgb  # noqa: E402

WIDTH, HEIGHT = 1280, 1024
NOBODY = 65534

CONFIG = """
output HEADLESS-1 resolution %dx%d position 0 0
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
focus_on_window_activation focus
""" % (WIDTH, HEIGHT)


def no_leak_check(env):
    """env with LeakSanitizer's check at exit off (in the sanitizer pass),
    AddressSanitizer's other checks kept. On Wayland SDL's GL is Mesa's EGL,
    whose vendor library libglvnd unloads at exit with the blocks it still
    holds: they then read as leaks of an unknown module, which no
    suppression can name (kept loaded, it shows none)."""
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":detect_leaks=0"
    return env


def skip(reason):
    print("SKIP:", reason)
    sys.exit(77)


class RGB:
    """R G B bytes, w pixels a row, read by pixel."""

    def __init__(self, w, h, px):
        self.w, self.h, self.px = w, h, px

    def rgb(self, x, y):
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]


def difference(a, b, w, h):
    """Mean absolute difference of two pictures' RGB, 0..255, every 4th pixel."""
    total, n = 0, 0
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            pa, pb = a.rgb(x, y), b.rgb(x, y)
            total += abs(pa[0] - pb[0]) + abs(pa[1] - pb[1]) + abs(pa[2] - pb[2])
            n += 3
    return total / n


class Sway:
    def __init__(self, tmp):
        for tool in ("sway", "swaymsg", "grim"):
            if not shutil.which(tool):
                skip("%s is not installed" % tool)
        self.tmp = tmp
        # Its own folder, beside the test's (which its user may not enter).
        self.dir = tempfile.mkdtemp(prefix="orbi-sway-")
        self.prefix = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                skip("sway would run as root: no setpriv to run it as another user")
            os.chown(self.dir, NOBODY, NOBODY)
            self.prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(CONFIG)
        self.log = os.path.join(tmp, "sway.log")
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                   WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_HEADLESS_OUTPUTS="1")
        self.proc = subprocess.Popen(self.prefix + ["sway", "-c", config], cwd=self.dir, env=env,
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        end = time.monotonic() + 20
        self.socket = self.ipc = None
        while time.monotonic() < end and self.proc.poll() is None:
            names = os.listdir(self.dir)
            sockets = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipcs = [n for n in names if n.startswith("sway-ipc.")]
            if sockets and ipcs:
                self.socket, self.ipc = sockets[0], os.path.join(self.dir, ipcs[0])
                if self.msg_ok("-t", "get_version"):
                    break
            time.sleep(0.1)
        else:
            tail = open(self.log).read().strip().splitlines()[-3:]
            self.close()
            skip("the headless sway did not start: %s" % " / ".join(tail))
        self.env = dict(WAYLAND_DISPLAY=self.socket, XDG_RUNTIME_DIR=self.dir)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, True)

    def client_env(self, base):
        env = {k: v for k, v in base.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        env.update(self.env)
        return no_leak_check(env)

    def msg_ok(self, *args):
        return subprocess.run(["swaymsg", "-s", self.ipc] + list(args), capture_output=True,
                              timeout=30).returncode == 0

    def msg(self, *args):
        p = subprocess.run(["swaymsg", "-r", "-s", self.ipc] + list(args), capture_output=True, text=True,
                           timeout=30)
        return json.loads(p.stdout) if p.stdout.strip() else None

    def windows(self, pid=None):
        """The tree's windows (of pid, if given), each sway's node."""
        found = []

        def walk(node):
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                if child.get("pid") and (pid is None or child["pid"] == pid):
                    found.append(child)
                walk(child)

        walk(self.msg("-t", "get_tree"))
        return found

    def shot(self, x, y, w, h):
        """The output's pixels in a rectangle, through wlroots' screen copy."""
        out = os.path.join(self.tmp, "shot.png")
        subprocess.run(["grim", "-t", "png", "-l", "0", "-g", "%d,%d %dx%d" % (x, y, w, h), out],
                       env=self.client_env(os.environ), check=True, timeout=30)
        pw, ph, px = read_png_rgb(out)
        os.unlink(out)
        return RGB(pw, ph, px)


class Input:
    """orbi-wl-input: a virtual pointer and keyboard on sway's seat."""

    def __init__(self, program, env):
        self.proc = subprocess.Popen([program, str(WIDTH), str(HEIGHT)], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("FAIL: orbi-wl-input did not start")

    def __call__(self, *commands):
        for c in commands:
            self.proc.stdin.write(c + "\n")
            self.proc.stdin.flush()
            if self.proc.stdout.readline().strip() != "ok":
                raise SystemExit("FAIL: orbi-wl-input failed on %r" % c)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def start_weston(tmp):
    """weston's headless backend on a socket of its own, as nobody when root."""
    run = tempfile.mkdtemp(prefix="orbi-weston-")
    prefix = []
    if os.geteuid() == 0:
        os.chown(run, NOBODY, NOBODY)
        prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
    proc = subprocess.Popen(prefix + ["weston", "--backend=headless-backend.so", "--socket=orbi-weston",
                                      "--shell=desktop-shell.so", "--no-config"],
                            cwd=run, env=dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=run,
                                              XDG_RUNTIME_DIR=run),
                            stdout=open(os.path.join(tmp, "weston.log"), "w"), stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    end = time.monotonic() + 20
    while not os.path.exists(os.path.join(run, "orbi-weston")) and time.monotonic() < end:
        if proc.poll() is not None:
            raise SystemExit("FAIL: weston did not start: %s" % open(os.path.join(tmp, "weston.log")).read()[-300:])
        time.sleep(0.05)
    time.sleep(0.3)  # its shell binds its globals
    return proc, run
