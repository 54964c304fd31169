#!/usr/bin/env python3
"""End to end: what a user meets when things are not as they should be.

One table of cases through the built host, each judged by its exit status,
its one line, and that it leaves nothing behind (no process of its session,
no window on the display, no stray file in its preferences folder):

  no display, a display that does not exist, a display that refuses us
  each of Start's own steps failing (ORBISPHERICON_FAULT)
  a PNG whose header lies, an image wider than the plug-in takes, a file
  that cannot be read (as a user other than root), formats we do not read
  alerts and the About box measured on the X display (xwininfo): a note of
  255 characters without a break and one of 200 lines, served on loopback;
  and the preferences folder that cannot be written, said once a run

Usage: e2e_failures.py HOST   (needs DISPLAY for the alerts; exit 77 without)
"""
import http.server
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HOST = os.path.abspath(sys.argv[1])
TMP = tempfile.mkdtemp(prefix="orbi-e2e-failures-")
FAILURES = []


def fail(case, msg):
    FAILURES.append(case)
    print("FAIL [%s]: %s" % (case, msg))


def base_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env["ORBISPHERICON_UPDATE_URLS"] = ""
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def session_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


def run(case, args, env, config=None, user=None, timeout=60, during=None):
    """The host in a session of its own; returns (status, stdout, stderr)."""
    config = config or tempfile.mkdtemp(dir=TMP, prefix="config-")
    env = dict(env, XDG_CONFIG_HOME=config)
    cmd = [HOST] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    if during:
        during(p)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        fail(case, "did not end in %d s:\n%s%s" % (timeout, out, err))
        return -1, out, err
    # Nothing of the run outlives it: no message-box child, no helper.
    for _ in range(20):
        if not session_alive(p.pid):
            break
        time.sleep(0.05)
    else:
        fail(case, "a process of its session is still running")
        os.killpg(p.pid, signal.SIGKILL)
    # Only the preferences themselves in the folder: no temporary file.
    for folder, _, files in os.walk(config):
        for f in files:
            if f != "Orbisphericon Preferences-Intel" and not (folder == config and f == "Orbisphericon"):
                fail(case, "left behind: %s" % os.path.join(folder, f))
    return p.returncode, out, err


def expect(case, status, out, err, code, lines, stderr_lines=None):
    if status != code:
        fail(case, "exit %d, not %d:\n%s%s" % (status, code, out, err))
    for line in lines:
        if line not in (out + err).splitlines():
            fail(case, "no line %r in:\n%s%s" % (line, out, err))
    got = [l for l in err.splitlines() if l.strip()]
    # A pattern stands for a library's own reason, whose words change between versions.
    def same(line, want):
        return want.fullmatch(line) if isinstance(want, re.Pattern) else line == want
    if stderr_lines is not None and (len(got) != len(stderr_lines) or
                                     not all(same(l, w) for l, w in zip(got, stderr_lines))):
        fail(case, "standard error is %r, not %r" % (got, stderr_lines))
    for bad in ("Sanitizer", "runtime error", "XDG_RUNTIME_DIR"):
        if bad in out + err:
            fail(case, "%r in:\n%s%s" % (bad, out, err))


# --- fixtures -------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, rows):
    """8-bit RGB rows (bytes) as a PNG."""
    raw = b"".join(b"\0" + r for r in rows)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def fixtures():
    f = {}
    # 65 bytes that claim 30000 x 30000 RGBA at 16 bits: 7.2 GB of samples.
    f["lying"] = os.path.join(TMP, "lying.png")
    with open(f["lying"], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 16, 6, 0, 0, 0)) +
                  png_chunk(b"IDAT", zlib.compress(b"")) + png_chunk(b"IEND", b""))
    f["wide"] = os.path.join(TMP, "wide.png")
    write_png(f["wide"], 40000, 2, [b"\x80" * 120000] * 2)
    f["small"] = os.path.join(TMP, "small.png")
    write_png(f["small"], 64, 32, [bytes((x * 4) % 256 for x in range(192))] * 32)
    # Readable by nobody but root; in a folder anyone may enter.
    f["unreadable"] = os.path.join(TMP, "unreadable.png")
    shutil.copy(f["small"], f["unreadable"])
    os.chmod(f["unreadable"], 0)
    heads = {
        "GIF": b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
        "BMP": b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + struct.pack("<IiiHHII", 40, 1, 1, 1, 24, 0, 4) + b"\0" * 20,
        "HEIF": b"\0\0\0\x18ftypheic\0\0\0\0mif1heic",
        "AVIF": b"\0\0\0\x1cftypavif\0\0\0\0avifmif1miaf",
        "SVG": b"<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>\n",
        "PDF": b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n",
    }
    for name, head in heads.items():
        f[name] = os.path.join(TMP, "image." + name.lower())
        with open(f[name], "wb") as out:
            out.write(head)
    return f


# --- the X display ----------------------------------------------------------

def windows():
    """(id, title, width, height, x, y) of the root's children."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for m in re.finditer(r'^\s+(0x[0-9a-f]+) "([^"]*)":.*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out, re.M):
        found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6))))
    return found


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def dismiss_boxes(titles, measured, timeout=30):
    """A during-callback: waits for each box in turn, measures it, presses
    Return on it."""
    def during(p):
        for title in titles:
            end = time.monotonic() + timeout
            box = None
            while time.monotonic() < end and p.poll() is None and not box:
                box = next((w for w in windows() if w[1] == title), None)
                time.sleep(0.05)
            if not box:
                measured.append(None)
                return
            time.sleep(0.3)  # laid out and drawn
            box = next((w for w in windows() if w[0] == box[0]), box)
            measured.append(box)
            subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], capture_output=True)
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            # Gone before the next one is looked for.
            while time.monotonic() < end and any(w[0] == box[0] for w in windows()):
                time.sleep(0.05)
    return during


def refusing_display():
    """An Xvfb that wants a cookie nobody is given: (process, display)."""
    auth = os.path.join(TMP, "xauth")
    subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", os.urandom(16).hex()], check=True,
                   stderr=subprocess.DEVNULL)
    x = subprocess.Popen(["Xvfb", "-displayfd", "1", "-auth", auth, "-nolisten", "tcp"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    return x, ":" + x.stdout.readline().strip()


def has_network():
    # The update check needs an interface other than loopback that is up.
    for name in os.listdir("/sys/class/net"):
        if name == "lo":
            continue
        try:
            state = open("/sys/class/net/%s/operstate" % name).read().strip()
        except OSError:
            continue
        if state in ("up", "unknown"):
            return True
    return False


class UpdateData(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(UpdateData.body)))
        self.end_headers()
        self.wfile.write(UpdateData.body)

    def log_message(self, *args):
        pass


# --- the cases ---------------------------------------------------------------

def main():
    if not os.environ.get("DISPLAY"):
        print("SKIP: no DISPLAY")
        return 77
    f = fixtures()
    quiet = base_env()
    plain = ["--no-update-check"]

    # No display at all: one line from Start, and the host's exit line with
    # the same reason; nothing from SDL or libwayland.
    need = "the preview needs a display (X11 or Wayland), and neither DISPLAY nor WAYLAND_DISPLAY is set"
    status, out, err = run("no display", plain + [f["small"]],
                           base_env(DISPLAY=None, WAYLAND_DISPLAY=None, XDG_RUNTIME_DIR=None))
    expect("no display", status, out, err, 1, ["DoStart: " + need],
           ["orbisphericon: " + need + "; the filter returned -30100 (filterBadParameters)"])
    if "make window..." in out or "Compositing tiles..." in out:
        fail("no display", "Start went on:\n" + out)

    status, out, err = run("no server", plain + [f["small"]], base_env(DISPLAY=":73459", WAYLAND_DISPLAY=None))
    expect("no server", status, out, err, 1,
           ["DoStart: the preview needs a display (X11 or Wayland), and the X display :73459 cannot be opened"])

    x, display = refusing_display()
    try:
        status, out, err = run("refused", plain + [f["small"]],
                               base_env(DISPLAY=display, XAUTHORITY=os.path.join(TMP, "none"), WAYLAND_DISPLAY=None))
        lines = [l for l in out.splitlines() if l.startswith("DoStart: ")]
        want = "DoStart: the preview needs a display (X11 or Wayland), and the X display %s cannot be opened" % display
        if status != 1 or len(lines) != 1 or not lines[0].startswith(want):
            fail("refused", "exit %d:\n%s%s" % (status, out, err))
        if len([l for l in err.splitlines() if l.strip()]) != 1:
            fail("refused", "more than the host's line on standard error:\n" + err)
    finally:
        x.terminate()
        x.wait()

    # Each of Start's own steps failing: its line as before, an error in the
    # result word, the step named in the host's line, no preview.
    bad, mem = "-30100 (filterBadParameters)", "-108 (memFullErr)"
    steps = [
        ("create_window:1", "CreateNewWindow failed!  -108", "the preview window could not be made", bad),
        ("choose_pixel_format:1", "OGL_InitDrawContext: aglChoosePixelFormat failed!",
         "the preview's OpenGL context could not be made", bad),
        ("create_context:1", "OGL_InitDrawContext: aglCreateContext failed!",
         "the preview's OpenGL context could not be made", bad),
        ("install_handler:1", "InstallWindowEventHandler FAILED! -108",
         "the preview window's event handler could not be installed", bad),
        ("composite_alloc:1", "gCompositeImageBuffer malloc failed!",
         "out of memory for the composite image (64 x 32, 0.0 MB)", mem),
        ("gworld:1", "DoStart: QTNewGWorldFromPtr failed.  -108", "the composite image's offscreen could not be made",
         mem),
        ("atlas_alloc:1", "gCompositeImageBuffer malloc failed!", "out of memory for the texture atlas (", mem),
        ("section_alloc:5", "ChopEquirectangularIntoTextures: malloc failed!", "out of memory for the section textures (",
         mem),
    ]
    for fault, line, reason, code in steps:
        status, out, err = run(fault, plain + ["--tile", "16x16", f["small"]], base_env(ORBISPHERICON_FAULT=fault))
        expect(fault, status, out, err, 1, [line])
        host = [l for l in err.splitlines() if l.startswith("orbisphericon: ")]
        if len(host) != 1 or not host[0].startswith("orbisphericon: " + reason) or not host[0].endswith(
                "; the filter returned " + code):
            fail(fault, "host line %r, not the reason %r and %s" % (host, reason, code))
        if "running modal loop..." in out + err or "filterSelectorContinue" in out:
            fail(fault, "the preview ran after a failed Start")

    # Files: one line, exit 1, the plug-in never called. The lying PNG gets the
    # PNG reader's own reason ("vipspng: libpng read error" with libvips 8.14,
    # "pngload: IDAT stream too short" with 8.16).
    files = [
        ("lying PNG", [f["lying"]], re.compile(re.escape("orbisphericon: " + f["lying"]) + r": [^:]*png[^:]*: \S.*", re.I)),
        ("wide image", [f["wide"]], "the 40000 x 2 image is larger than 32767 pixels a side, the most the plug-in takes"),
        ("wide image, 16-bit rectangles", ["--no-big-document", f["wide"]],
         "the 40000 x 2 image is larger than 32767 pixels a side, the most the plug-in takes"),
    ] + [(name, [f[name]], f[name] + ": unsupported image format (%s); use JPEG, PNG, TIFF or WebP" % name)
         for name in ("GIF", "BMP", "HEIF", "AVIF", "SVG", "PDF")]
    for case, args, line in files:
        started = time.monotonic()
        status, out, err = run(case, plain + args, quiet)
        expect(case, status, out, err, 1, [], [line if isinstance(line, re.Pattern) else "orbisphericon: " + line])
        if "PluginMain" in out:
            fail(case, "the plug-in was called:\n" + out)
        print("%s: %.2f s" % (case, time.monotonic() - started))

    # Unreadable: the system's reason. Root reads anything, so the host runs
    # as nobody, from a copy anyone may run.
    if os.geteuid() == 0:
        bindir = tempfile.mkdtemp(dir=TMP, prefix="bin-")
        os.chmod(TMP, 0o755)
        os.chmod(bindir, 0o755)
        host_copy = os.path.join(bindir, "orbisphericon")
        shutil.copy(HOST, host_copy)
        config = tempfile.mkdtemp(dir=TMP, prefix="config-")
        os.chmod(config, 0o777)
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", host_copy] + plain +
                           [f["unreadable"]], capture_output=True, text=True,
                           # A sanitizer's files may lie where nobody can read them.
                           env=dict(quiet, XDG_CONFIG_HOME=config, ASAN_OPTIONS="detect_leaks=0", LSAN_OPTIONS=""))
        status, out, err = p.returncode, p.stdout, p.stderr
    else:
        status, out, err = run("unreadable", plain + [f["unreadable"]], quiet)
    expect("unreadable", status, out, err, 1, [], ["orbisphericon: " + f["unreadable"] + ": Permission denied"])

    # --version and --help.
    p = subprocess.run([HOST, "--version"], capture_output=True, text=True)
    if p.returncode != 0 or not re.fullmatch(r"orbisphericon \d+\.\d+\.\d+\n", p.stdout):
        fail("--version", repr(p.stdout))
    p = subprocess.run([HOST, "--help"], capture_output=True, text=True)
    for word in ("--version", "scroll wheel", "Space", "ORBISPHERICON_UPDATE_URLS", "ORBISPHERICON_VIDEO_MEMORY",
                 "XDG_CONFIG_HOME"):
        if word not in p.stdout:
            fail("--help", "no %r in:\n%s" % (word, p.stdout))

    # Alerts on screen: within the screen whatever their text.
    sw, sh = screen_size()

    def within(case, box):
        if not box:
            fail(case, "no box appeared")
            return
        _, _, w, h, x, y = box
        print("%s: %d x %d at %d,%d on %d x %d" % (case, w, h, x, y, sw, sh))
        if w > sw or h > sh or x < 0 or y < 0 or x + w > sw or y + h > sh:
            fail(case, "the box %d x %d at %d,%d is not within the %d x %d screen" % (w, h, x, y, sw, sh))

    measured = []
    status, out, err = run("About", ["--about"], quiet, during=dismiss_boxes(["About Orbisphericon"], measured))
    expect("About", status, out, err, 0, ["PluginMain - filterSelectorAbout"])
    within("About", measured[0] if measured else None)
    if measured and measured[0] and measured[0][2] > 800:
        fail("About", "wider than 800 pixels: %d" % measured[0][2])

    if not has_network():
        print("SKIP: the notes (no network interface but loopback: the update check does not run)")
    else:
        long_note = ("word " * 60)[:255]
        tall_note = "\r".join("line %d" % i for i in range(200))
        UpdateData.body = ("#$#$\r#NOTE0001%s#NOTE0002%s#TEND" % (long_note, tall_note)).encode()
        server = http.server.HTTPServer(("127.0.0.1", 0), UpdateData)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % server.server_port
        try:
            # The preferences folder's name taken by a plain file: no record can
            # be stored, so the notes come back, and it is said once a run.
            config = tempfile.mkdtemp(dir=TMP, prefix="config-")
            open(os.path.join(config, "Orbisphericon"), "w").write("not a folder")
            for attempt in (1, 2):
                case = "notes, run %d" % attempt
                measured = []
                status, out, err = run(case, [f["small"]],
                                       base_env(ORBISPHERICON_UPDATE_URLS=" ".join([base] * 3),
                                                ORBISPHERICON_FAULT="install_handler:1"),
                                       config=config, during=dismiss_boxes(["Orbisphericon", "Orbisphericon"], measured))
                expect(case, status, out, err, 1, [])
                if None in measured or len(measured) != 2:
                    fail(case, "the two notes were not both shown:\n%s%s" % (out, err))
                said = [l for l in out.splitlines() if "will check for updates again next time" in l]
                want = ("SavePrefs: the preview will check for updates again next time, because the preferences "
                        "folder %s/Orbisphericon cannot be written (Not a directory)" % config)
                if said != [want]:
                    fail(case, "said %r, not once %r" % (said, want))
                for name, box in zip(("255 characters", "200 lines"), measured + [None] * 2):
                    within("%s: %s" % (case, name), box)
                if len(measured) > 0 and measured[0] and measured[0][2] > 800:
                    fail(case, "the 255-character note is %d pixels wide" % measured[0][2])
        finally:
            server.shutdown()

    left = [w for w in windows() if w[1].startswith("Orbisphericon") or w[1].startswith("About")]
    if left:
        fail("display", "windows left: %r" % left)
    if FAILURES:
        print("%d failed: %s" % (len(FAILURES), ", ".join(FAILURES)))
        return 1
    print("all failure cases passed")
    return 0


if __name__ == "__main__":
    try:
        code = main()
    finally:
        subprocess.run(["chmod", "-R", "u+rwX", TMP])
        shutil.rmtree(TMP, ignore_errors=True)
    sys.exit(code)
