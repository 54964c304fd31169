#!/usr/bin/env python3
"""orbisphericon-gimp on a 32-bit float image, in the GIMP console the plug-in
is built for (batch, a throw-away GIMP folder): a PFM file made here with
known linear values (0, below and above 1.0) loaded as GIMP's float linear
image and previewed; the composite the plug-in built (ORBISPHERICON_DUMP_COMPOSITE)
at EV 0, then after [ six times (EV -2) and ] twelve times (EV +2), against
this script's own exposure, clip and sRGB encoding, every pixel within 1
level; the title's exposure line for each. Then I with the pointer at the
window's centre: the pixel the start view looks at (three quarters across,
half way down) and its linear value; Alt+click there: a horizontal and a
vertical guide through that pixel in the image, as GIMP reports them after
the preview closes.

Usage: gimp_float.py ORBISPHERICON_GIMP BUNDLE GIMP_CONSOLE GIMP_API
(needs DISPLAY; exit 77 without one)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gimp_host as G  # noqa: E402

log, fail = G.log, G.fail
W, H = 128, 64


def value(x, y):
    """Linear RGB: a ramp to 4.0 across, 0.5..1.5 down, exact zeros and a fine pattern."""
    return (4.0 * x / (W - 1), 0.5 + y / (H - 1), 0.0 if x % 8 == 0 else 0.05 * (x % 8) * (1 + y % 4))


def write_pfm(path):
    with open(path, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (W, H))
        for y in reversed(range(H)):  # PFM rows go bottom to top
            f.write(b"".join(struct.pack("<3f", *value(x, y)) for x in range(W)))


def encode(v, ev):
    v = max(0.0, min(1.0, v * 2.0 ** ev))
    s = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(round(255 * s))


def check_composite(dump, ev):
    if not os.path.exists(dump):
        fail("EV %+d: no composite" % ev)
        return
    w, h, argb = G.read_dump(dump)
    if (w, h) != (W, H):
        fail("EV %+d: composite %d x %d, not %d x %d" % (ev, w, h, W, H))
        return
    worst, at = 0, None
    for y in range(H):
        for x in range(W):
            want = [encode(v, ev) for v in value(x, y)]
            got = argb[(y * W + x) * 4 + 1:(y * W + x) * 4 + 4]
            d = max(abs(a - b) for a, b in zip(want, got))
            if d > worst:
                worst, at = d, (x, y, want, list(got))
    log("EV %+d: the composite is at most %d levels from the computed picture%s" %
        (ev, worst, " (at %s)" % (at,) if at else ""))
    if worst > 1:
        fail("EV %+d: the composite is %d levels from the computed picture at %s" % (ev, worst, at))


def wait_line(lines, text, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.5)
        except Exception:
            continue
        if line is None:
            return None
        if text in line:
            return line
    return None


def press(wid, lines, key, times, dump, ev):
    """key pressed times over, each read again; the last exposure line said."""
    os.remove(dump)
    said = None
    for _ in range(times):
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", key], timeout=30)
        said = wait_line(lines, "Exposure: EV")
        if not said or not wait_line(lines, "The document was read again"):
            fail("%s: no exposure change read again" % key)
            return
    if "EV %+.2f, clip" % ev not in said:
        fail("%s x %d: the exposure said is %r, not EV %+.2f" % (key, times, said, ev))
    check_composite(dump, ev)


def readout(wid, lines):
    """I at the window's centre, then Alt+click there."""
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                    capture_output=True, text=True).stdout.split())
    cx, cy = int(geo["X"]) + int(geo["WIDTH"]) // 2, int(geo["Y"]) + int(geo["HEIGHT"]) // 2
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy)], timeout=30)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "i"], timeout=30)
    said = wait_line(lines, "Value under the pointer: ") or ""
    log(said.strip())
    x, y = W * 3 // 4, H // 2
    got = re.search(r"pixel \((\d+), (\d+)\), R (\S+) G (\S+) B (\S+) \(linear\)", said)
    if not got or (int(got[1]), int(got[2])) != (x, y):
        fail("the readout at the centre %r, not of pixel (%d, %d)" % (said, x, y))
    elif any(abs(float(g) - v) > 1e-3 * max(1.0, v) for g, v in zip(got.group(3, 4, 5), value(x, y))):
        fail("the readout of pixel (%d, %d) is %s, not %s" % (x, y, got.group(3, 4, 5), value(x, y)))
    subprocess.run(["xdotool", "keydown", "alt", "mousedown", "1"], timeout=30)
    time.sleep(0.2)
    subprocess.run(["xdotool", "mouseup", "1", "keyup", "alt"], timeout=30)
    if not wait_line(lines, "Guides put through pixel (%d, %d)." % (x, y), timeout=20):
        fail("Alt+click put no guides through pixel (%d, %d)" % (x, y))


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    plugin_program, bundle, gimp, api = sys.argv[1:]
    sf = G.ScriptFu(api)
    tmp = tempfile.mkdtemp(prefix="orbi-gimp-float-")
    try:
        run(plugin_program, bundle, gimp, sf, tmp)
    finally:
        if not G.failures:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            log("kept " + tmp)
    if G.failures:
        print("%d failure(s)" % len(G.failures))
        return 1
    print("all float checks passed")
    return 0


def run(plugin_program, bundle, gimp, sf, tmp):
    picture = os.path.join(tmp, "float.pfm")
    write_pfm(picture)
    config = G.gimp_folder(os.path.join(tmp, "gimp"))
    folder = os.path.join(config, "plug-ins", "orbisphericon-gimp")
    os.makedirs(folder)
    shutil.copy(plugin_program, os.path.join(folder, "orbisphericon-gimp"))
    os.symlink(os.path.abspath(bundle), os.path.join(folder, "Orbisphericon.plugin"))
    dump = os.path.join(tmp, "composite.pam")
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="", ORBISPHERICON_TRACE="1",
               ORBISPHERICON_VIDEO_MEMORY="64M", ORBISPHERICON_DUMP_COMPOSITE=dump)
    for k in ("ORBISPHERICON_PLUGIN", "ORBISPHERICON_FAULT", "ORBISPHERICON_CANCEL_AT_TILE",
              "ORBISPHERICON_ERROR_AT_TILE", "GIMP2_DIRECTORY", "GIMP3_DIRECTORY"):
        env.pop(k, None)
    env[sf.user_folder_env] = config
    load = sf.load.format(f=picture)
    guide = ('(string-append " " (number->string (car (gimp-image-get-guide-orientation img {g}))) ":"'
             ' (number->string (car (gimp-image-get-guide-position img {g}))))')
    batch = ("(let* ((img %s) (d %s))" % (load, sf.drawable) +
             " (gimp-message (string-append \"orbi-precision \" (number->string (car (gimp-image-get-precision img)))))"
             " " + sf.call("RUN-NONINTERACTIVE", "img", "d") + " (gimp-message \"orbi-closed float\")"
             " (let* ((g1 (car (gimp-image-find-next-guide img 0)))"
             "        (g2 (if (> g1 0) (car (gimp-image-find-next-guide img g1)) 0)))"
             "  (gimp-message (string-append \"orbi-guides\" (if (> g1 0) " + guide.format(g="g1") + " \"\")"
             "   (if (> g2 0) " + guide.format(g="g2") + " \"\")))))")
    proc, lines = G.start_gimp(sf, gimp, env, [batch], os.path.join(tmp, "gimp.log"))
    try:
        said = wait_line(lines, "orbi-precision ")
        # 600: float linear, in both GIMPs' numbering.
        if not said or not said.rstrip().endswith(" 600"):
            fail("the PFM file did not load as a float linear image: %r" % said)
            return
        if not wait_line(lines, "orbi-trace first-frame", timeout=120):
            fail("no first frame")
            return
        wid = G.preview_window()
        if not wid:
            fail("no preview window")
            return
        check_composite(dump, 0)
        press(wid, lines, "bracketleft", 6, dump, -2)
        press(wid, lines, "bracketright", 12, dump, 2)
        readout(wid, lines)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
        if not wait_line(lines, "orbi-closed float"):
            fail("the preview's call did not return after Space")
        said = wait_line(lines, "orbi-guides")
        # Horizontal (0) at the pixel's row, vertical (1) at its column.
        guides = sorted(tuple(int(v) for v in pair.split(":")) for pair in (said or "").split("orbi-guides")[-1].split())
        log("guides in the image: %s" % guides)
        if guides != [(0, H // 2), (1, W * 3 // 4)]:
            fail("the image's guides are %s, not through pixel (%d, %d)" % (guides, W * 3 // 4, H // 2))
    finally:
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            fail("GIMP did not quit")


if __name__ == "__main__":
    sys.exit(main())
