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

and the table of bad situations for the user's files (users_files): the
render onto its own image, a full disk, special files as the image and as
the preferences, closed output, damaged JPEG data, batch renders with a
dead display or a note due, update servers that trickle or send error
pages, with every file of the case's folder checked before and after

Usage: e2e_failures.py HOST [WRITE_FIXTURES]   (needs DISPLAY for the alerts; exit 77 without)
"""
import http.server
import os
import hashlib
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import png_chunk, write_png  # noqa: E402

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
    """Whether a process of the group still runs. One that has ended and
    waits for the system to reap it (a sanitizer's symbolizer, orphaned at
    the host's exit, where init reaps slowly) does not count."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] not in ("Z", "X"):
            return True
    return False


def run(case, args, env, config=None, user=None, timeout=60, during=None, output="pipe", limits=None):
    """The host in a session of its own; returns (status, stdout, stderr).
    output: "pipe"; "closed" (no standard output at all); "head" (its first
    line read, then the pipe closed, as | head -1 does). limits: resource
    limits {RLIMIT_...: value} for the host."""
    config = config or tempfile.mkdtemp(dir=TMP, prefix="config-")
    env = dict(env, XDG_CONFIG_HOME=config)
    cmd = [HOST] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd

    def prepare():
        for which, value in (limits or {}).items():
            resource.setrlimit(which, (value, value))
        if output == "closed":
            os.close(1)

    err_file = tempfile.TemporaryFile(mode="w+", dir=TMP)
    p = subprocess.Popen(cmd, env=env, stdout=None if output == "closed" else subprocess.PIPE, stderr=err_file,
                         text=True, start_new_session=True, preexec_fn=prepare)
    if during:
        during(p)
    out = ""
    if output == "head":
        out = p.stdout.readline()
        p.stdout.close()
    try:
        if output == "pipe":
            out, _ = p.communicate(timeout=timeout)
        else:
            p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        err_file.seek(0)
        err = err_file.read()
        fail(case, "did not end in %d s:\n%s%s" % (timeout, out, err))
        return -1, out, err
    err_file.seek(0)
    err = err_file.read()
    err_file.close()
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
    # Cut short, and a TIFF as libtiff leaves it before its first directory.
    for name, data in (("magic.png", b"\x89PNG\r\n\x1a\n"), ("writing.tif", b"II*\0\0\0\0\0" + b"\x80" * 600)):
        f[name] = os.path.join(TMP, name)
        with open(f[name], "wb") as out:
            out.write(data)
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


# --- the user's files --------------------------------------------------------

def snapshot(folder):
    """Every file under folder: its SHA-256, a link's target, or its kind."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[rel] = "link to " + os.readlink(path)
            elif stat.S_ISREG(os.lstat(path).st_mode):
                with open(path, "rb") as f:
                    found[rel] = hashlib.sha256(f.read()).hexdigest()
            else:
                found[rel] = "special %o" % stat.S_IFMT(os.lstat(path).st_mode)
    return found


def is_png(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return data.startswith(b"\x89PNG\r\n\x1a\n") and data.endswith(b"IEND\xaeB`\x82") and b"PluginMain" not in data


def decoded_png(data):
    """(width, height) of a whole 8-bit RGB PNG whose chunks check and whose
    rows all inflate; None for anything else."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    pos, idat, size = 8, b"", None
    try:
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if len(body) != length or struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0] != (
                    zlib.crc32(kind + body) & 0xFFFFFFFF):
                return None
            pos += 12 + length
            if kind == b"IHDR":
                size = struct.unpack(">II", body[:8])
            elif kind == b"IDAT":
                idat += body
            elif kind == b"IEND":
                rows = zlib.decompress(idat)
                return size if size and pos == len(data) and len(rows) == size[1] * (1 + 3 * size[0]) else None
    except (struct.error, zlib.error):
        pass
    return None


def picture_on_standard_output(f):
    """--render onto standard output, a real pipe (or the file it was sent
    to): a whole PNG there, and the plug-in's lines all on standard error."""
    for name in ("-", "/dev/stdout", "/proc/self/fd/1", "redirected.png"):
        case = "render to standard output as " + name
        d = tempfile.mkdtemp(dir=TMP, prefix="stdout-")
        redirected = os.path.join(d, name) if name.endswith(".png") else None
        sink = open(redirected, "wb") if redirected else subprocess.PIPE
        p = subprocess.Popen([HOST, "--render", redirected or name, "--as-preview", "--size", "64x32", f["small"]],
                             env=base_env(XDG_CONFIG_HOME=d), stdout=sink, stderr=subprocess.PIPE)
        out, err = p.communicate(timeout=60)
        if redirected:
            sink.close()
            out = open(redirected, "rb").read()
        err = err.decode(errors="replace")
        if p.returncode != 0 or decoded_png(out) != (64, 32):
            fail(case, "exit %d, %d bytes on standard output that are no whole 64 x 32 PNG:\n%s" %
                 (p.returncode, len(out), err))
        if "PluginMain - filterSelectorFinish" not in err.splitlines():
            fail(case, "the plug-in's lines are not on standard error:\n" + err)
        shutil.rmtree(d)


def damaged_jpeg(good, path):
    """The JPEG with an end marker in the middle of its scan: libjpeg only
    warns ("Corrupt JPEG data: premature end of data segment")."""
    data = open(good, "rb").read()
    scan = data.find(b"\xff\xda")
    middle = (scan + len(data)) // 2
    open(path, "wb").write(data[:middle] + b"\xff\xd9" + data[middle + 2:])


class Trickle(http.server.BaseHTTPRequestHandler):
    """Update data one byte every two seconds, for ever."""
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"#")
                self.wfile.flush()
                time.sleep(2)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class ErrorPage(UpdateData):
    """Update data with a note, under the status 500."""
    requests = 0

    def do_GET(self):
        ErrorPage.requests += 1
        body = b"#$#$\r#BVER 9.0.0\r#NOTE0001An error page is no note#TEND"
        self.send_response(500)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_port


def no_box_appears(found):
    """A during-callback: a box of ours that shows up is noted and closed."""
    def during(p):
        while p.poll() is None:
            box = next((w for w in windows() if w[1] == "Orbisphericon"), None)
            if box:
                found.append(box)
                subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], capture_output=True)
                subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            time.sleep(0.1)
    return during


def host_is_sanitized():
    image = open(HOST, "rb").read()
    return b"__asan_init" in image or b"__tsan_init" in image


def users_files(f, jpeg):
    """The table of bad situations through the real host: for each, its exit
    status, its one line, the time it took, and the files of its folder
    before and after (the user's unchanged, only what it should write new)."""
    root_only = os.geteuid() == 0
    network = has_network()
    cases = []

    def case(name, args, code, line, made=(), env=None, setup=None, teardown=None, where="stderr", skip=None,
             timeout=60, **run_options):
        cases.append(dict(name=name, args=args, code=code, line=line, made=made, env=env, setup=setup,
                          teardown=teardown, where=where, skip=skip, timeout=timeout, run_options=run_options))

    def mkfifo(name):
        return lambda d: os.mkfifo(os.path.join(d, name))

    def link(name, target, hard=False):
        return lambda d: (os.link if hard else os.symlink)(os.path.join(d, target) if hard else target,
                                                          os.path.join(d, name))

    def full_disk(d):
        disk = os.path.join(d, "disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], check=True)
        shutil.copy(f["small"], os.path.join(disk, "old.png"))
        try:  # to the brim
            with open(os.path.join(disk, "filler"), "wb") as out:
                while True:
                    out.write(os.urandom(4096))
                    out.flush()
        except OSError:
            pass

    def unmount(d):
        subprocess.run(["umount", os.path.join(d, "disk")], check=True)

    big = ["--size", "1600x1200"]  # a picture larger than the room left
    # Files that must never be lost.
    case("render onto its own image", ["--render", "v.png", "v.png"], 1,
         "orbisphericon: --render v.png would write over the image v.png itself: name another file")
    case("render onto its image through a link", ["--render", "link.png", "v.png"], 1,
         "orbisphericon: --render link.png would write over the image v.png itself: name another file",
         setup=link("link.png", "v.png"))
    case("render onto its image through a hard link", ["--render", "hard.png", "v.png"], 1,
         "orbisphericon: --render hard.png would write over the image v.png itself: name another file",
         setup=link("hard.png", "v.png", hard=True))
    case("render over a picture on a full disk", ["--render", "disk/old.png"] + big + ["v.png"], 1,
         "orbisphericon: disk/old.png: No space left on device", setup=full_disk, teardown=unmount,
         skip=None if root_only else "a tmpfs needs root")
    case("render a new picture on a full disk", ["--render", "disk/new.png"] + big + ["v.png"], 1,
         "orbisphericon: disk/new.png: No space left on device", setup=full_disk, teardown=unmount,
         skip=None if root_only else "a tmpfs needs root")
    case("render over a picture", ["--render", "old.png", "v.png"], 0, None, made=["old.png"],
         setup=lambda d: shutil.copy(f["small"], os.path.join(d, "old.png")))
    case("render through a link to a picture", ["--render", "to-old.png", "v.png"], 0, None, made=["old.png"],
         setup=lambda d: (shutil.copy(f["small"], os.path.join(d, "old.png")), link("to-old.png", "old.png")(d)))
    case("render into a folder", ["--render", "pictures", "v.png"], 1, "orbisphericon: pictures: Is a directory",
         setup=lambda d: os.mkdir(os.path.join(d, "pictures")))
    case("render into a folder that is not there", ["--render", "none/out.png", "v.png"], 1,
         "orbisphericon: none/out.png: No such file or directory")
    # Nothing hangs.
    case("a FIFO as the image", ["--render", "out.png", "fifo"], 1,
         "orbisphericon: fifo: is not a regular file (a FIFO, a device or a socket)", setup=mkfifo("fifo"))
    case("a device as the image", ["--render", "out.png", "/dev/zero"], 1,
         "orbisphericon: /dev/zero: is not a regular file (a FIFO, a device or a socket)")
    prefs = "config/Orbisphericon/Orbisphericon Preferences-Intel"
    case("a FIFO as the preferences", ["--render", "out.png", "--as-preview", "v.png"], 0,
         lambda d: "LoadPrefs: %s/%s is not a regular file: the preferences are neither read nor written" % (d, prefs),
         made=["out.png"], where="stdout",
         setup=lambda d: (os.makedirs(os.path.join(d, os.path.dirname(prefs))), os.mkfifo(os.path.join(d, prefs))))
    case("the leftover of a killed preferences save", ["--render", "out.png", "--as-preview", "v.png"], 0, None, made=["out.png"],
         setup=lambda d: (os.makedirs(os.path.join(d, os.path.dirname(prefs))),
                          open(os.path.join(d, prefs + ".Ab12Cd"), "w").write("cut short")))
    # Batch renders never wait, failures are not data.
    case("render with a display that does not answer", ["--render", "out.png", "--as-preview", "v.png"], 0, None, made=["out.png"],
         env=dict(DISPLAY=":73459"))
    case("render with standard output closed", ["--render", "out.png", "v.png"], 0, None, made=["out.png"],
         output="closed")
    case("render with standard output read to its first line", ["--render", "out.png", "v.png"], 0, None,
         made=["out.png"], output="head")
    case("a JPEG damaged in its scan", ["--render", "out.png", "bad.jpg"], 1,
         "orbisphericon: bad.jpg: Corrupt JPEG data: premature end of data segment",
         setup=lambda d: damaged_jpeg(jpeg, os.path.join(d, "bad.jpg")), skip=None if jpeg else "no JPEG fixture")
    case("an address-space limit", ["--render", "out.png", "v.png"], 1, re.compile(
        r"orbisphericon: the run needs .* of address space \(.*\), and the process may use only .* more "
        r"\(its address-space limit, ulimit -v\)"),
         limits={resource.RLIMIT_AS: 600 << 20},
         skip="the sanitizers reserve more address space" if host_is_sanitized() else None)
    # The command line.
    case("an image named like an option", ["--render", "out.png", "--", "-x.png"], 0, None, made=["out.png"],
         setup=lambda d: shutil.copy(f["small"], os.path.join(d, "-x.png")))
    case("an empty output name", ["--render", "", "v.png"], 2,
         "orbisphericon: --render wants the name of the PNG file to write, not an empty one")
    case("an output name of another format", ["--render", "out.jpg", "v.png"], 2,
         "orbisphericon: --render writes PNG files only: name it .png, not 'out.jpg'")
    # GPano metadata: shown as it is with one line, never a crash or a panorama the picture does not make.
    def pano(name, xmp):
        rows = [bytes((x + y) % 256 for x in range(1200)) for y in range(200)]
        return lambda d: write_png(os.path.join(d, name), 400, 200, rows, xmp=xmp)
    case("an XMP packet of 47 bytes", ["--render", "out.png", "x.png"], 0, re.compile(
        r"orbisphericon: x\.png: its XMP cannot be read \(XMP Toolkit error \d+: .+\); shown as it is"),
         made=["out.png"], setup=pano("x.png", 'a:b="http://ns.google.com/photos/1.0/panorama/"'))
    claim = ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
             "<rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'"
             " GPano:FullPanoWidthPixels='32767' GPano:FullPanoHeightPixels='32767'"
             " GPano:CroppedAreaImageWidthPixels='400' GPano:CroppedAreaImageHeightPixels='200'"
             " GPano:CroppedAreaLeftPixels='0' GPano:CroppedAreaTopPixels='8000'/></rdf:RDF></x:xmpmeta>")
    case("a 400 x 200 picture claiming a 32767 x 32767 panorama", ["--render", "out.png", "x.png"], 0,
         "orbisphericon: x.png: its GPano placement is ignored (the GPano panorama is 32767 x 32767, not twice as "
         "wide as high); shown as it is", made=["out.png"], setup=pano("x.png", claim))

    # A display whose only visual has 8 bits: no GL window can be made there.
    eight = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x8", "-nolisten", "tcp"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    eight_display = ":" + eight.stdout.readline().strip()
    case("a display of 8-bit colour", ["--no-update-check", "v.png"], 1,
         "orbisphericon: the preview window could not be made; the filter returned -30100 (filterBadParameters)",
         env=dict(DISPLAY=eight_display, WAYLAND_DISPLAY=None))

    # The update check, where it runs (a network interface but loopback).
    trickle, trickle_base = serve(Trickle)
    errors, errors_base = serve(ErrorPage)
    notes, notes_base = serve(UpdateData)
    UpdateData.body = b"#$#$\r#NOTE0001A note nobody must wait for#TEND"
    boxes = []
    fault = "install_handler:1"  # ends the run once Prepare is over
    case("an update server that sends a byte every two seconds", ["v.png"], 1, None, timeout=45,
         env=dict(ORBISPHERICON_UPDATE_URLS=" ".join([trickle_base] * 3), ORBISPHERICON_FAULT=fault),
         skip=None if network else "no network interface but loopback")
    case("an update server's error page", ["v.png"], 1, None, during=no_box_appears(boxes),
         env=dict(ORBISPHERICON_UPDATE_URLS=" ".join([errors_base] * 3), ORBISPHERICON_FAULT=fault),
         skip=None if network else "no network interface but loopback")
    case("render with a note due and a display", ["--render", "out.png", "--as-preview", "v.png"], 0, None, made=["out.png"],
         during=no_box_appears(boxes), env=dict(ORBISPHERICON_UPDATE_URLS=" ".join([notes_base] * 3)))

    try:
        for c in cases:
            if c["skip"]:
                print("SKIP [%s]: %s" % (c["name"], c["skip"]))
                continue
            d = tempfile.mkdtemp(dir=TMP, prefix="case-")
            os.chmod(d, 0o755)
            shutil.copy(f["small"], os.path.join(d, "v.png"))
            if c["setup"]:
                c["setup"](d)
            before = snapshot(d)
            config = os.path.join(d, "config")
            os.makedirs(config, exist_ok=True)
            cwd = os.getcwd()
            os.chdir(d)
            started = time.monotonic()
            try:
                status, out, err = run(c["name"], c["args"], base_env(**(c["env"] or {})), config=config,
                                       timeout=c["timeout"], **c["run_options"])
            finally:
                os.chdir(cwd)
            took = time.monotonic() - started
            after = snapshot(d)
            if c["teardown"]:
                c["teardown"](d)
            name = c["name"]
            if status != c["code"]:
                fail(name, "exit %d, not %d:\n%s%s" % (status, c["code"], out, err))
            said = [l for l in (err if c["where"] == "stderr" else out).splitlines() if l.strip()]
            host_lines = [l for l in err.splitlines() if l.strip()]
            want = c["line"](d) if callable(c["line"]) else c["line"]
            hit = []
            if c["where"] == "stderr" and c["code"] == 0 and host_lines and want is None:
                fail(name, "standard error is %r, not empty" % host_lines)
            if want is not None:
                if isinstance(want, str):
                    hit = [l for l in said if l == want]
                else:
                    hit = [l for l in said if want.fullmatch(l)]
                if len(hit) != 1 or (c["where"] == "stderr" and len(host_lines) != 1):
                    fail(name, "not the one line %r:\n%s%s" % (getattr(want, "pattern", want), out, err))
            for bad in ("Sanitizer", "runtime error", "Segmentation"):
                if bad in out + err:
                    fail(name, "%r in:\n%s%s" % (bad, out, err))
            # The user's files as they were; only the picture written new.
            for rel, sum_before in before.items():
                if rel in c["made"] or rel.startswith("config"):
                    continue
                if after.get(rel) != sum_before:
                    fail(name, "%s changed: %s, then %s" % (rel, sum_before, after.get(rel)))
            for rel in after:
                if rel not in before and rel not in c["made"] and not rel.startswith("config"):
                    fail(name, "left behind: %s" % rel)
            for rel in c["made"]:
                if not is_png(os.path.join(d, rel)):
                    fail(name, "%s is no whole PNG" % rel)
                elif before.get(rel) == after.get(rel):
                    fail(name, "%s was not written" % rel)
            print("%-55s exit %d  %5.2f s  %s" % (name, status, took, hit[0] if hit else ""))
        if boxes:
            fail("update alerts", "a box appeared: %r" % boxes)
        if network and ErrorPage.requests != 3:
            fail("an update server's error page", "%d of the 3 locations asked, not all" % ErrorPage.requests)
    finally:
        for server in (trickle, errors, notes):
            server.shutdown()
        eight.terminate()
        eight.wait()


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
        ("create_window:1", "CreateNewWindow failed!  -108", "the preview window could not be made", mem),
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
        ("a PNG of its signature alone", [f["magic.png"]],
         f["magic.png"] + ": the file ends early (8 bytes): cut short, or still being written"),
        ("a TIFF being written", [f["writing.tif"]],
         f["writing.tif"] + ": the file is being written: its TIFF header points to no image directory yet"),
    ] + [(name, [f[name]], f[name] + ": unsupported image format (%s); use JPEG, PNG, TIFF, WebP, Radiance HDR or OpenEXR" % name)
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

    # The table of bad situations and the user's files.
    jpeg = None
    if len(sys.argv) > 2:
        fixtures_dir = tempfile.mkdtemp(dir=TMP, prefix="fixtures-")
        subprocess.run([sys.argv[2], fixtures_dir], check=True)
        jpeg = os.path.join(fixtures_dir, "tall.jpg")
    users_files(f, jpeg)
    picture_on_standard_output(f)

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
