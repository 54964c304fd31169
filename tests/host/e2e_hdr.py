#!/usr/bin/env python3
"""End to end: HDR panoramas through the built file host.

Files are written here with known linear values (0, and above 1.0):
Radiance, OpenEXR (scanline and tiled) and float TIFF, eight columns of
values. Each is drawn with --render at several exposures and view
transforms; the picture's centre (over a column of 2.0) and every column of
the composite the plug-in built are held against the transform computed
here, within one level. Then:

  automatic      --exposure auto on a view of the bright half and of the
                 dark half of a picture: each brought to middle grey
  8-bit          --exposure and --tone change nothing of an 8-bit picture
  live keys      a preview of an HDR file: ] and T show the new exposure in
                 the title and on screen (against --render of it); \ meters
                 the view, and again once it rests elsewhere; an 8-bit
                 file's preview: the keys do nothing
  damaged        cut-short files: one line, exit 1

Usage: e2e_hdr.py HOST   (needs DISPLAY; exit 77 without one)
"""
import atexit
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, png_bytes, png_rows, read_png_rgb  # noqa: E402

VALUES = [0.0, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 0.125]
W, H = 64, 32  # eight columns of eight pixels
T0 = time.monotonic()


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg))


def expected(v, ev, tone):
    """The exposure, the view transform and sRGB's encoding, to 8 bits."""
    x = v * 2.0 ** ev
    if tone == "filmic":
        x = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14)
    x = min(1.0, max(0.0, x))
    e = 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055
    return int(math.floor(255 * e + 0.5))


def pixel(x, y):
    v = VALUES[x * len(VALUES) // W]
    return v, v / 2, v / 2


def write_hdr(path, w, h, rgb):
    """Radiance RGBE, flat scanlines."""
    out = bytearray(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w))
    for y in range(h):
        for x in range(w):
            r, g, b = rgb(x, y)
            m = max(r, g, b)
            if m < 1e-32:
                out += b"\0\0\0\0"
                continue
            mant, e = math.frexp(m)
            s = mant * 256.0 / m
            out += bytes([int(r * s), int(g * s), int(b * s), e + 128])
    open(path, "wb").write(bytes(out))


def write_exr(path, w, h, rgb, tile=0):
    """Uncompressed float B, G, R; scanline, or tile x tile tiles."""
    def attr(name, kind, value):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
    chans = b"".join(c + b"\0" + struct.pack("<iiii", 2, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    head = struct.pack("<II", 20000630, 2 | (0x200 if tile else 0))
    head += attr("channels", "chlist", chans) + attr("compression", "compression", b"\0")
    head += attr("dataWindow", "box2i", box) + attr("displayWindow", "box2i", box)
    head += attr("lineOrder", "lineOrder", b"\0") + attr("pixelAspectRatio", "float", struct.pack("<f", 1))
    head += attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
    head += attr("screenWindowWidth", "float", struct.pack("<f", 1))
    if tile:
        head += attr("tiles", "tiledesc", struct.pack("<IIB", tile, tile, 0))
    head += b"\0"

    def line(y, x0, x1):
        return b"".join(struct.pack("<%df" % (x1 - x0), *[rgb(x, y)[c] for x in range(x0, x1)]) for c in (2, 1, 0))
    blocks = []
    if not tile:
        for y in range(h):
            data = line(y, 0, w)
            blocks.append(struct.pack("<ii", y, len(data)) + data)
    else:
        for ty in range(0, h, tile):
            for tx in range(0, w, tile):
                data = b"".join(line(y, tx, min(w, tx + tile)) for y in range(ty, min(h, ty + tile)))
                blocks.append(struct.pack("<iiiii", tx // tile, ty // tile, 0, 0, len(data)) + data)
    at = len(head) + 8 * len(blocks)
    table = b""
    for b in blocks:
        table += struct.pack("<Q", at)
        at += len(b)
    open(path, "wb").write(head + table + b"".join(blocks))


def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(l.split(b" ", 1) for l in data[:end].split(b"\n")[1:-2])
    return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), data[end:]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="orbi-hdr-e2e-")
    atexit.register(shutil.rmtree, tmp, True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
    env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")

    def path(name):
        return os.path.join(tmp, name)

    write_hdr(path("pano.hdr"), W, H, pixel)
    write_exr(path("pano.exr"), W, H, pixel)
    write_exr(path("tiled.exr"), W, H, pixel, tile=16)
    subprocess.run(["vips", "rad2float", path("pano.hdr"), path("pano.tif")], check=True, timeout=60)

    # The preview's frame and the composite the plug-in read; or, exact, the
    # host's own view of the whole picture (no composite).
    def render(src, out, *args, view="0,0,85", size="64x48", exact=False):
        dump = path("composite.pam")
        r = subprocess.run([host, "--render", out, "--view", view, "--size", size] +
                           ([] if exact else ["--as-preview"]) + list(args) + [src],
                           env=dict(env, ORBISPHERICON_DUMP_COMPOSITE=dump), capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            fail("%s %s: exit %d\n%s%s" % (src, " ".join(args), r.returncode, r.stdout, r.stderr))
        return read_png_rgb(out), (None if exact else read_pam(dump))

    # The column of 2.0 (longitudes 180 to 225): its middle is at 202.5, yaw -67.5.
    cases = [("pano.hdr", ev, tone) for ev in (-2, 0, 2) for tone in ("clip", "filmic")]
    cases += [(name, ev, "filmic") for name in ("pano.exr", "tiled.exr", "pano.tif") for ev in (-2, 2)]
    for name, ev, tone in cases:
        what = "%s at EV %+d, %s" % (name, ev, tone)
        (w, h, px), (cw, ch, comp) = render(path(name), path("view.png"), "--exposure", str(ev), "--tone", tone,
                                            view="-67.5,0,10")
        centre = px[((h // 2) * w + w // 2) * 3:((h // 2) * w + w // 2) * 3 + 3]
        want = (expected(2.0, ev, tone), expected(1.0, ev, tone), expected(1.0, ev, tone))
        if any(abs(a - b) > 1 for a, b in zip(centre, want)):
            fail("%s: the picture's centre is %s, not %s" % (what, tuple(centre), want))
        (w, h, px), _ = render(path(name), path("exact.png"), "--exposure", str(ev), "--tone", tone,
                               view="-67.5,0,10", exact=True)
        exact = px[((h // 2) * w + w // 2) * 3:((h // 2) * w + w // 2) * 3 + 3]
        if any(abs(a - b) > 1 for a, b in zip(exact, want)):
            fail("%s: the exact picture's centre is %s, not %s" % (what, tuple(exact), want))
        if (cw, ch) != (W, H):
            fail("%s: a composite of %d x %d" % (what, cw, ch))
        for x in range(4, W, 8):
            a, r, g, b = comp[(H // 2 * W + x) * 4:(H // 2 * W + x) * 4 + 4]
            v = VALUES[x // 8]
            if abs(r - expected(v, ev, tone)) > 1 or abs(g - expected(v / 2, ev, tone)) > 1 or b != g:
                fail("%s: the composite holds %s for %g, not %s" % (what, (r, g, b), v,
                                                                     (expected(v, ev, tone), expected(v / 2, ev, tone))))
        log("%s: centre %s" % (what, tuple(centre)))

    # Automatic: a bright half (longitudes 0 to 180, 4.0) and a dark one (0.01).
    write_hdr(path("halves.hdr"), W, H, lambda x, y: (4.0,) * 3 if x < W // 2 else (0.01,) * 3)
    grey = expected(0.18, 0, "clip")
    for what, view in (("bright", "-180,0,60"), ("dark", "0,0,60")):
        (w, h, px), _ = render(path("halves.hdr"), path("auto.png"), "--exposure", "auto", view=view)
        centre = px[((h // 2) * w + w // 2) * 3]
        if abs(centre - grey) > 2:
            fail("automatic exposure on the %s half: %d, not middle grey %d" % (what, centre, grey))
        log("automatic exposure on the %s half: %d" % (what, centre))

    # An 8-bit picture: the exposure's options change nothing.
    open(path("card.png"), "wb").write(png_bytes(64, 32, png_rows(64, 32, lambda x, y: (x * 4, y * 8, 200))))
    plain, _ = render(path("card.png"), path("plain.png"))
    exposed, _ = render(path("card.png"), path("exposed.png"), "--exposure", "3", "--tone", "filmic")
    if plain != exposed:
        fail("--exposure changed the picture of an 8-bit image")

    # Damaged: one line, exit 1.
    for name in ("pano.hdr", "pano.exr"):
        data = open(path(name), "rb").read()
        cut = path("cut-" + name)
        open(cut, "wb").write(data[:len(data) // 2])
        r = subprocess.run([host, "--render", path("cut.png"), cut], env=env, capture_output=True, text=True,
                           timeout=60)
        errs = [l for l in r.stderr.splitlines() if l.startswith("orbisphericon: ")]
        if r.returncode != 1 or len(errs) != 1 or not errs[0].startswith("orbisphericon: " + cut + ": "):
            fail("cut-short %s: exit %d, %r" % (name, r.returncode, r.stderr))
        log("cut-short %s: %s" % (name, errs[0]))

    live_keys(host, env, path)
    print("PASS")
    return 0


def live_keys(host, env, path):
    """] and T on a live preview of the HDR file; the keys on an 8-bit one."""
    PW, PH = 800, 600
    # Four columns of 0.25, 0.5, 1.0 and 0.5: the start view (longitude 270)
    # sees 1.0 and 0.5, which a third of a stop up and the filmic curve change.
    write_hdr(path("live.hdr"), 256, 128, lambda x, y: ((0.25, 0.5, 1.0, 0.5)[x * 4 // 256],) * 3)
    screen = Screen()

    def run(image):
        out_path = path("host.out")
        out = open(out_path, "w")
        proc = subprocess.Popen([host, "--no-update-check", image], env=env, stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 60
        while True:
            # Once the modal loop runs: the window SDL made first may have been
            # made again for the GL context.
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
        wid = found[0]
        geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                        capture_output=True, text=True).stdout.split())
        return proc, wid, int(geo["X"]), int(geo["Y"]), out_path

    def key(wid, name):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], timeout=30)
        # Typed through XTEST to the focused window: sent to the window
        # itself, Escape's release would find it gone.
        subprocess.run(["xdotool", "key", name], check=True, timeout=30)

    def title(wid):
        return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()

    def wait_for(test, what, proc, out_path, limit=20.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if test():
                return
            time.sleep(0.1)
        proc.kill()
        fail("%s did not come:\n%s" % (what, open(out_path).read()))

    def difference(a, b):
        total = n = 0
        for y in range(0, PH, 8):
            for x in range(0, PW, 8):
                pa, i = a.rgb(x, y), (y * PW + x) * 3
                total += abs(pa[0] - b[i]) + abs(pa[1] - b[i + 1]) + abs(pa[2] - b[i + 2])
                n += 3
        return total / n

    def expected_view(ev, tone):
        out = path("expected.png")
        subprocess.run([host, "--render", out, "--size", "%dx%d" % (PW, PH), "--exposure", str(ev), "--tone", tone,
                        path("live.hdr")], env=env, check=True, timeout=120, capture_output=True)
        return read_png_rgb(out)[2]

    proc, wid, left, top, out_path = run(path("live.hdr"))
    for k, ev, tone, says in (("bracketright", 1 / 3, "clip", "EV +0.33, clip"),
                              ("t", 1 / 3, "filmic", "EV +0.33, filmic")):
        want = expected_view(ev, tone)
        key(wid, k)
        wait_for(lambda: says in title(wid), "the title's %r" % says, proc, out_path)
        wait_for(lambda: difference(screen.image(left, top, PW, PH), want) < 2.0, "the picture at " + says, proc,
                 out_path)
        log("%s: %r in the title, the picture at it on screen" % (k, says))
    # Automatic: the view metered, and again once it rests on another light
    # (the seam, between the columns of 0.5 and 0.25: a stop brighter).
    def metered():
        return [l for l in open(out_path).read().splitlines() if l.startswith("Exposure:") and "(auto)" in l]
    key(wid, "backslash")
    wait_for(lambda: len(metered()) == 1 and "(auto)" in title(wid), "the automatic exposure", proc, out_path)
    key(wid, "0")
    wait_for(lambda: len(metered()) == 2, "the view at the seam metered again", proc, out_path)
    evs = [float(l.split()[2].rstrip(",")) for l in metered()]
    if not 0.8 < evs[1] - evs[0] < 1.2:
        fail("metered at %s, then at the seam %s: not a stop apart" % tuple(evs))
    log("automatic: EV %+.2f, at the seam %+.2f" % tuple(evs))
    wait_for(lambda: "EV" not in title(wid), "the plain title again", proc, out_path, limit=10)
    if proc.poll() is not None:
        fail("the preview ended (%s):\n%s" % (proc.returncode, open(out_path).read()))
    key(wid, "Escape")
    proc.wait(timeout=30)

    # An 8-bit picture: no exposure, no re-read, the same frame.
    open(path("eight.png"), "wb").write(png_bytes(256, 128, png_rows(256, 128, lambda x, y: (x, y * 2, 90))))
    proc, wid, left, top, out_path = run(path("eight.png"))
    time.sleep(1.0)
    before = screen.image(left, top, PW, PH)
    for k in ("bracketleft", "bracketright", "backslash", "t"):
        key(wid, k)
    time.sleep(1.5)
    after = screen.image(left, top, PW, PH)
    text = open(out_path).read()
    if before != after or "Exposure" in text or "Reading the document again" in text or "EV" in title(wid):
        proc.kill()
        fail("the exposure keys acted on an 8-bit picture:\n" + text)
    # The keys did reach it: P changes the frame.
    key(wid, "p")
    wait_for(lambda: screen.image(left, top, PW, PH) != after, "P's new projection", proc, out_path)
    key(wid, "Escape")
    proc.wait(timeout=30)
    log("an 8-bit picture: the keys did nothing")


if __name__ == "__main__":
    sys.exit(main())
