#!/usr/bin/env python3
"""The retoucher's round trip in real GIMP (the console the plug-in is built
for, batch, one start for all cases): plug-in-orbisphericon-extract takes the
nadir view of a panorama out, plug-in-orbisphericon-put-back puts it back.

  per depth (8-bit, 16-bit, float)
    the view image: at the panorama's own resolution (4:3), in the drawable's
      precision, two layers, the bottom one hidden and locked
    no edit put back: the panorama's bytes unchanged
    a red disc painted at the view's centre, put back: red at the nadir, no
      pixel changed outside the disc's footprint plus the feather
  refused with their messages: an image holding no view, the source image
    closed, the source layer scaled
  undo (GIMP with its windows, on the display; the test editor extension
    reads the drawable back): a disc put back, Control+Z in the image's
    window gives back the drawable's bytes as they were
  E in the preview (opened by the editor on that image): a window of the
    view's image, named after the view on screen
  rotate (batch): plug-in-orbisphericon-rotate by a yaw, pitch and roll moves
    dots to where a ray-cast of this test's own puts them, within half a
    pixel, and gives the bytes orbisphericon --rotate writes for the same
    angles
  level (the preview opened by the editor): H, an Alt-drag and Enter turn
    the drawable by the angles the title shows, as --rotate turns the file
    by them; Control+Z in the image's window gives its bytes back

Usage: gimp_retouch.py ORBISPHERICON_GIMP BUNDLE GIMP_CONSOLE GIMP_API EDITOR
(without DISPLAY the undo is skipped, said in a line)
"""
import math
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gimp_host as G  # noqa: E402
from gimp_follow import commander  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import png_rows, read_png_rgb, write_png  # noqa: E402

W, H = 512, 256
FEATHER = 3  # view pixels the blend reaches beyond an edit


def rgb16(x, y):
    # Every sample its own low bits: a 16-bit path through 8 bits shows.
    return tuple((x * 97 + y * 211 + i * 4099) % 65536 for i in range(3))


def rgb8(x, y):
    return tuple(v >> 8 for v in rgb16(x, y))


# The batch's turn, and its dots: (longitude, latitude) in degrees, each a
# round spot SIGMA pixels across on a dark ground.
ROTATION = (20.0, 15.0, -10.0)
DOTS = [(30, 0), (100, 20), (200, -30), (300, 35), (350, -10), (160, 45)]
SIGMA, GROUND = 1.5, 40


def direction(lon, lat):
    lon, lat = math.radians(lon), math.radians(lat)
    return (math.cos(lat) * math.cos(lon), math.sin(lat), math.cos(lat) * math.sin(lon))


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def camera(yaw, pitch, roll):
    """A photographer's camera: looking at longitude 270 + yaw, latitude
    -pitch, then rolled clockwise; its right, up and back."""
    lon = 270.0 + yaw
    forward = direction(lon, -pitch)
    east = (-math.sin(math.radians(lon)), 0.0, math.cos(math.radians(lon)))
    up = (east[1] * forward[2] - east[2] * forward[1], east[2] * forward[0] - east[0] * forward[2],
          east[0] * forward[1] - east[1] * forward[0])
    c, s = math.cos(math.radians(roll)), math.sin(math.radians(roll))
    right = tuple(e * c - u * s for e, u in zip(east, up))
    up = tuple(u * c + e * s for e, u in zip(east, up))
    return right, up, tuple(-f for f in forward)


def turned_point(lon, lat, angles):
    """Where the document's direction lands in the panorama turned by the
    angles (its view 0,0,0 showing what the view of the angles showed): as
    pixel indices, centres at .0."""
    s = direction(lon, lat)
    d = [dot(s, axis) for axis in camera(*angles)]
    x = (math.degrees(math.atan2(d[2], d[0])) % 360.0) / 360.0 * W
    y = (90.0 - math.degrees(math.asin(max(-1.0, min(1.0, d[1]))))) / 180.0 * H
    return x - 0.5, y - 0.5


def dots_pixel(x, y):
    v = 0.0
    for lon, lat in DOTS:
        cx, cy = lon / 360.0 * W - 0.5, (90.0 - lat) / 180.0 * H - 0.5
        dx = min(abs(x - cx), W - abs(x - cx))
        v += math.exp(-(dx * dx + (y - cy) ** 2) / (2 * SIGMA * SIGMA))
    g = int(round(GROUND + (255 - GROUND) * min(1.0, v)))
    return g, g, g


def check_dots(name, data, angles):
    """Each dot's centroid in the turned panorama against the ray-cast."""
    worst = 0.0
    for lon, lat in DOTS:
        px, py = turned_point(lon, lat, angles)
        total = sx = sy = 0.0
        for y in range(int(py) - 6, int(py) + 8):
            for x in range(int(px) - 6, int(px) + 8):
                if not 0 <= y < H:
                    continue
                w = max(0, data[(y * W + x % W) * 3] - GROUND)
                total += w
                sx += w * x
                sy += w * y
        if total == 0:
            G.fail("%s: no dot near (%.1f, %.1f), where (%g, %g) should land" % (name, px, py, lon, lat))
            return
        worst = max(worst, math.hypot(sx / total - px, sy / total - py))
    G.log("%s: %d dots within %.2f px of the ray-cast" % (name, len(DOTS), worst))
    if worst > 0.5:
        G.fail("%s: a dot %.2f px from where the ray-cast puts it" % (name, worst))


class Calls:
    """The Script-Fu calls of this test that differ between the GIMPs."""

    def __init__(self, sf):
        three = sf.three
        self.sf = sf
        self.extract = ("(car (plug-in-orbisphericon-extract RUN-NONINTERACTIVE {img} (vector {d}) 0.0 90.0 90.0 0 0))"
                        if three else "(car (plug-in-orbisphericon-extract RUN-NONINTERACTIVE {img} {d} 0 90 90 0 0))")
        self.put_back = ("(plug-in-orbisphericon-put-back RUN-NONINTERACTIVE {img} (vector {d}))" if three
                         else "(plug-in-orbisphericon-put-back RUN-NONINTERACTIVE {img} {d})")
        self.top = ("(vector-ref (car (gimp-image-get-selected-layers {img})) 0)" if three
                    else "(car (gimp-image-get-active-layer {img}))")
        self.layers = "(car (gimp-image-get-layers {img}))" if three else "(cadr (gimp-image-get-layers {img}))"
        self.size = ("gimp-image-get-width", "gimp-image-get-height") if three else ("gimp-image-width", "gimp-image-height")
        self.save = sf.save_raw
        self.rotate = ("(plug-in-orbisphericon-rotate RUN-NONINTERACTIVE {img} (vector {d}) {y} {p} {r})" if three
                       else "(plug-in-orbisphericon-rotate RUN-NONINTERACTIVE {img} {d} {y} {p} {r})")

    def raw(self, img, d, path):
        return "(let ((img %s) (d %s)) %s)" % (img, d, self.save.format(p=path))


# GIMP 3 answers #t and #f, 2.10 1 and 0.
FLAG = ' (define (orbi-flag v) (if (or (eq? v #t) (and (number? v) (= v 1))) "1" "0"))'


def case_batch(c, tmp, name, path, setup):
    """Extract, put back unedited, paint a disc, put back; raw exports of the
    panorama before, after the first and after the second."""
    sf = c.sf
    raws = [os.path.join(tmp, "%s-%s.raw" % (name, k)) for k in ("before", "plain", "disc")]
    top = c.top.format(img="view")
    layers = c.layers.format(img="view")
    return (G.TRY + FLAG + " (let* ((img %s) (d %s)) %s" % (sf.load.format(f=path), sf.drawable, setup) +
            " " + c.raw("img", "d", raws[0]) +
            " (orbi-try \"%s\" (lambda () (let* ((view %s) (l %s) (ls %s)" % (name, c.extract.format(img="img", d="d"),
                                                                             top, layers) +
            "  (vw (car (%s view))) (vh (car (%s view))) (r (/ vh 8))" % c.size +
            "  (bottom (vector-ref ls (- (vector-length ls) 1))))" +
            "  (gimp-message (string-append \"orbi-view %s \" (number->string vw) \" \" (number->string vh)" % name +
            "   \" \" (number->string (car (gimp-image-get-precision view)))"
            "   \" \" (number->string (car (gimp-image-get-precision img)))"
            "   \" \" (number->string (vector-length ls))"
            "   \" \" (orbi-flag (car (gimp-item-get-visible bottom)))"
            "   \" \" (orbi-flag (car (gimp-item-get-lock-content bottom)))))" +
            "  " + c.put_back.format(img="view", d="l") +
            "  " + c.raw("img", "d", raws[1]) +
            "  (gimp-image-select-ellipse view CHANNEL-OP-REPLACE (- (/ vw 2) r) (- (/ vh 2) r) (* 2 r) (* 2 r))"
            "  (gimp-context-set-foreground '(255 0 0))"
            "  (gimp-drawable-edit-fill l FILL-FOREGROUND)"
            "  (gimp-selection-none view)"
            "  " + c.put_back.format(img="view", d="l") +
            "  " + c.raw("img", "d", raws[2]) +
            "  (gimp-message \"orbi-done %s\")))))" % name), raws


def refusal_batches(c, path):
    sf = c.sf
    load = "(img %s) (d %s)" % (sf.load.format(f=path), sf.drawable)
    extract = "(view %s) (l %s)" % (c.extract.format(img="img", d="d"), c.top.format(img="view"))
    plain = ("(view (car (gimp-image-new 64 48 RGB))) (l (car %s))" %
             sf.new_layer.format(name="plain", w=64, h=48).replace("img", "view"))
    return [
        ("no view", G.TRY + " (let* (%s) (gimp-image-insert-layer view l 0 0)" % plain +
         " (orbi-try \"no view\" (lambda () %s (gimp-message \"orbi-done no view\"))))" % c.put_back.format(img="view", d="l"),
         "this image holds no view"),
        ("source closed", G.TRY + " (let* (%s %s) (gimp-image-delete img)" % (load, extract) +
         " (orbi-try \"source closed\" (lambda () %s (gimp-message \"orbi-done source closed\"))))" %
         c.put_back.format(img="view", d="l"),
         "the drawable it was taken out of is gone"),
        ("source scaled", G.TRY + " (let* (%s %s) (gimp-layer-scale d %d %d FALSE)" % (load, extract, W // 2, H // 2) +
         " (orbi-try \"source scaled\" (lambda () %s (gimp-message \"orbi-done source scaled\"))))" %
         c.put_back.format(img="view", d="l"),
         "was %d x %d, it is %d x %d now" % (W, H, W // 2, H // 2)),
    ]


def rotate_batch(c, path, raw):
    sf = c.sf
    y, p, r = ("%.2f" % v for v in ROTATION)
    return (G.TRY + " (let* ((img %s) (d %s))" % (sf.load.format(f=path), sf.drawable) +
            " (orbi-try \"rotate\" (lambda () %s %s (gimp-message \"orbi-done rotate\"))))" %
            (c.rotate.format(img="img", d="d", y=y, p=p, r=r), c.raw("img", "d", raw)))


def rotated_by_host(host, path, angles, out):
    """orbisphericon --rotate's panorama, as R, G, B bytes."""
    subprocess.run([host, "--rotate", ",".join("%.2f" % v for v in angles), path, "--output", out], check=True,
                   timeout=120, capture_output=True)
    return read_png_rgb(out)[2]


def pixels(data, channels=3):
    """The raw export as tuples of samples, whatever its depth and order."""
    bpp = len(data) // (W * H)
    size = bpp // channels
    out = []
    for i in range(W * H):
        p = data[i * bpp:(i + 1) * bpp]
        if size == 1:
            out.append(tuple(v / 255 for v in p[:channels]))
        elif size == 2:
            out.append(tuple(v / 65535 for v in struct.unpack("<%dH" % channels, p[:2 * channels])))
        else:
            le = struct.unpack("<%df" % channels, p[:4 * channels])
            be = struct.unpack(">%df" % channels, p[:4 * channels])
            out.append(le if all(abs(v) < 1e6 for v in le) and any(abs(v) > 1e-9 for v in le) or le == be else be)
    return out, bpp


def check_disc(name, view_h, before, after):
    """Every changed pixel within the disc's footprint plus the feather around
    the nadir; the pixels well inside it red."""
    a, bpp = pixels(after)
    f = view_h / 2.0  # focal length in view pixels of a 90-degree view
    r = view_h / 8.0
    # The disc's antialiased edge, the feather, and the blend's bilinear
    # reading of it: a pixel each side.
    reach = math.degrees(math.atan((r + 1 + FEATHER + 1 + 0.5) / f))
    inside = math.degrees(math.atan(0.6 * r / f))
    changed, outside, not_red = 0, 0, 0
    for y in range(H):
        from_nadir = 180.0 * (H - y - 0.5) / H
        for x in range(W):
            i = y * W + x
            if before[i * bpp:(i + 1) * bpp] != after[i * bpp:(i + 1) * bpp]:
                changed += 1
                if from_nadir > reach:
                    outside += 1
            if from_nadir < inside:
                red, green, blue = a[i]
                if abs(red - 1) > 0.002 or abs(green) > 0.002 or abs(blue) > 0.002:
                    not_red += 1
    G.log("%s: the disc changed %d pixels, %d beyond %.2f degrees from the nadir; %d within %.2f not red" %
          (name, changed, outside, reach, not_red, inside))
    if changed == 0 or outside or not_red:
        G.fail("%s: the disc put back: %d changed, %d outside the footprint, %d not red at the nadir" %
               (name, changed, outside, not_red))


def fnv(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "checksum %016x" % h


def check_undo(c, plugin_program, bundle, gimp, editor, tmp, path):
    """GIMP with its windows: a disc put back, then Control+Z in the
    source's window; the drawable's bytes (read by the editor extension)
    against the raw export made before."""
    sf = c.sf
    if not os.environ.get("DISPLAY"):
        G.log("undo: skipped, no display")
        return
    config = G.gimp_folder(os.path.join(tmp, "gimp-gui"))
    for program, name in ((plugin_program, "orbisphericon-gimp"), (editor, "orbi-test-editor")):
        folder = os.path.join(config, "plug-ins", name)
        os.makedirs(folder)
        shutil.copy(program, os.path.join(folder, name))
    os.symlink(os.path.abspath(bundle), os.path.join(config, "plug-ins", "orbisphericon-gimp", "Orbisphericon.plugin"))
    if sf.three:
        with open(os.path.join(config, "gimprc"), "w") as f:
            f.write("(show-welcome-dialog no)\n")
    commands = os.path.join(tmp, "commands")
    os.makedirs(commands)
    send = commander(commands)
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="", ORBI_TEST_EDITOR=commands,
               ORBISPHERICON_VIDEO_MEMORY="64M")
    for k in ("GIMP2_DIRECTORY", "GIMP3_DIRECTORY"):
        env.pop(k, None)
    env[sf.user_folder_env] = config
    before = os.path.join(tmp, "undo-before.raw")
    batch = (G.TRY + " (let* ((img %s) (d %s))" % (sf.load.format(f=path), sf.drawable) +
             " " + c.raw("img", "d", before) +
             " (orbi-try \"undo\" (lambda () (let* ((view %s) (l %s) (vh (car (%s view))) (r (/ vh 8)))" %
             (c.extract.format(img="img", d="d"), c.top.format(img="view"), c.size[1]) +
             "  (gimp-image-select-ellipse view CHANNEL-OP-REPLACE (- (* 2 r) r) (- (* 4 r) r) (* 2 r) (* 2 r))"
             "  (gimp-context-set-foreground '(255 0 0)) (gimp-drawable-edit-fill l FILL-FOREGROUND)"
             "  (gimp-selection-none view) " + c.put_back.format(img="view", d="l") +
             "  (gimp-display-new img) (gimp-displays-flush)"
             "  (gimp-message (string-append \"orbi-ids \" (number->string img) \" \" (number->string d)))))))")
    gui = gimp.replace("gimp-console-", "gimp-")
    args = [gui, "-n", "-d", "-f", "-c", "-s"]
    if sf.three:
        args.append("--batch-interpreter=plug-in-script-fu-eval")
    proc = subprocess.Popen(args + ["-b", batch], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = queue.Queue()
    threading.Thread(target=G.reader, args=(proc.stdout, lines, open(os.path.join(tmp, "gimp-gui.log"), "a")),
                     daemon=True).start()
    try:
        ids = G.wait_for(lines, "orbi-ids ", timeout=180)
        if not ids:
            G.fail("undo: GIMP did not put the view back: see gimp-gui.log")
            return
        image, drawable = ids.split()[-2:]
        expected = fnv(open(before, "rb").read())
        edited = send("checksum %s %s" % (image, drawable))
        if edited == expected or not (edited or "").startswith("checksum"):
            G.fail("undo: the disc put back left the drawable as it was (%s)" % edited)
            return
        window = None
        end = time.monotonic() + 60
        while not window and time.monotonic() < end:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "%dx%d" % (W, H)],
                                   capture_output=True, text=True, timeout=30).stdout.split()
            window = found[0] if found else None
            time.sleep(0.2)
        if not window:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            G.fail("undo: no window of the image showed; the windows: " + " | ".join(
                l.strip() for l in tree.splitlines() if '"' in l and "has no name" not in l))
            return
        time.sleep(1.0)  # the canvas mapped and taking keys
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "ctrl+z"], timeout=30)
        got = checksum_becomes(send, image, drawable, expected)
        if got != expected:
            G.fail("undo: Control+Z gave %s, the drawable before the put-back was %s" % (got, expected))
        else:
            G.log("undo: one Control+Z gives the drawable back byte for byte")
        # Before E: the view's image E makes takes over the image window.
        check_level_key(send, image, drawable, window, expected, path, host_of(plugin_program), tmp)
        check_e_key(send, image, drawable)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def checksum_becomes(send, image, drawable, expected, seconds=30):
    """The drawable's checksum once it is expected (GIMP's undo lands a
    moment after the key), or the last one asked."""
    got = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = send("checksum %s %s" % (image, drawable))
        if got == expected:
            break
        time.sleep(0.3)
    return got


def windows_named(text):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", text], capture_output=True, text=True,
                          timeout=30).stdout.split()


def check_e_key(send, image, drawable):
    """The preview opened by the editor (its call returns as the preview
    closes), E pressed: GIMP shows the view's image, named after the start
    view, 0,0,85."""
    answer = []
    opener = threading.Thread(target=lambda: answer.append(send("preview %s %s" % (image, drawable), timeout=120)))
    opener.start()
    wid = G.preview_window()
    if not wid:
        G.fail("E: no preview window showed")
        opener.join()
        return
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "e"], timeout=30)
    end = time.monotonic() + 30
    shown = []
    while not shown and time.monotonic() < end:
        shown = windows_named("view 0,0,85")
        time.sleep(0.2)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    opener.join()
    if not shown:
        G.fail("E: no window of the view's image showed")
    elif answer != ["ok"]:
        G.fail("E: the preview did not end well: %s" % answer)
    else:
        G.log("E: the view's image shows in a window of its own")


def host_of(plugin_program):
    """The file host, built beside the GIMP plug-in."""
    return os.path.join(os.path.dirname(os.path.abspath(plugin_program)), "orbisphericon")


def check_level_key(send, image, drawable, window, expected, path, host, tmp):
    """The preview opened by the editor: H, an Alt-drag (down, then right),
    Enter; the drawable then holds what orbisphericon --rotate writes for the
    angles the title showed, and one Control+Z in the image's window gives
    back its bytes as they were."""
    answer = []
    opener = threading.Thread(target=lambda: answer.append(send("preview %s %s" % (image, drawable), timeout=120)))
    opener.start()
    wid = G.preview_window()
    if not wid:
        G.fail("level: no preview window showed")
        opener.join()
        return

    def title():
        return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout

    def xdo(*args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=30)

    time.sleep(0.5)
    xdo("windowfocus", "--sync", wid, "key", "h")
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                    capture_output=True, text=True).stdout.split())
    cx, cy = int(geo["X"]) + int(geo["WIDTH"]) // 2, int(geo["Y"]) + int(geo["HEIGHT"]) // 2
    xdo("mousemove", str(cx), str(cy))
    xdo("keydown", "alt")
    time.sleep(0.2)
    xdo("mousedown", "1")
    for step in range(1, 9):
        xdo("mousemove", str(cx + 5 * (step > 4) * (step - 4)), str(cy + 8 * min(step, 4)))
        time.sleep(0.03)
    time.sleep(0.3)
    xdo("mouseup", "1")
    xdo("keyup", "alt")
    angles = None
    end = time.monotonic() + 20
    while not angles and time.monotonic() < end:
        found = re.search(r"Level: pitch ([-+][0-9.]+), roll ([-+][0-9.]+), yaw ([-+][0-9.]+)", title())
        angles = found and (float(found.group(3)), float(found.group(1)), float(found.group(2)))
        if angles and angles[1] == 0.0:
            angles = None
        time.sleep(0.1)
    if angles:
        # Enter's turn is done before the preview takes the next key.
        xdo("windowfocus", "--sync", wid, "key", "Return")
        time.sleep(0.5)
    else:
        said = title()
    # The editor answers once the preview it opened has closed.
    xdo("windowfocus", "--sync", wid, "key", "space")
    opener.join()
    if not angles:
        G.fail("level: the title showed no tilt after the Alt-drag: %r" % said)
        return
    turned = fnv(rotated_by_host(host, path, angles, os.path.join(tmp, "level.png")))
    got = send("checksum %s %s" % (image, drawable))
    if got != turned:
        G.fail("level: Enter at yaw %g, pitch %g, roll %g gave %s; --rotate by them %s (before: %s)" %
               (angles + (got, turned, expected)))
        return
    xdo("windowfocus", "--sync", window, "key", "ctrl+z")
    got = checksum_becomes(send, image, drawable, expected)
    if got != expected:
        G.fail("level: Control+Z after the turn gave %s, the drawable before it was %s" % (got, expected))
    else:
        G.log("level: Enter turned the drawable by yaw %g, pitch %g, roll %g as --rotate does; one Control+Z "
              "gives it back" % angles)


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    plugin_program, bundle, gimp, api, editor = sys.argv[1:]
    tmp = tempfile.mkdtemp(prefix="orbi-gimp-retouch-")
    try:
        return run(plugin_program, bundle, gimp, G.ScriptFu(api), editor, tmp)
    finally:
        if not G.failures:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            G.log("kept " + tmp)


def run(plugin_program, bundle, gimp, sf, editor, tmp):
    c = Calls(sf)
    docs = os.path.join(tmp, "docs")
    os.makedirs(docs)
    write_png(os.path.join(docs, "rgb8.png"), W, H, png_rows(W, H, rgb8), 2)
    write_png(os.path.join(docs, "rgb16.png"), W, H, png_rows(W, H, rgb16, 16), 2, 16)
    config = G.gimp_folder(os.path.join(tmp, "gimp"))
    folder = os.path.join(config, "plug-ins", "orbisphericon-gimp")
    os.makedirs(folder)
    shutil.copy(plugin_program, os.path.join(folder, "orbisphericon-gimp"))
    os.symlink(os.path.abspath(bundle), os.path.join(folder, "Orbisphericon.plugin"))
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")
    for k in ("GIMP2_DIRECTORY", "GIMP3_DIRECTORY", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env[sf.user_folder_env] = config

    cases = [("8-bit", "rgb8.png", ""), ("16-bit", "rgb16.png", ""),
             ("float", "rgb16.png", "(gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)")]
    batches, raws = [], {}
    for name, fname, setup in cases:
        b, raws[name] = case_batch(c, tmp, name, os.path.join(docs, fname), setup)
        batches.append(b)
    refusals = refusal_batches(c, os.path.join(docs, "rgb8.png"))
    batches += [b for _, b, _ in refusals]
    dots = os.path.join(docs, "dots.png")
    write_png(dots, W, H, png_rows(W, H, dots_pixel), 2)
    rotated = os.path.join(tmp, "rotated.raw")
    batches.append(rotate_batch(c, dots, rotated))
    args = sf.console(gimp)
    for b in batches:
        args += ["-b", b]
    args += ["-b", "(gimp-quit 0)"]
    try:
        out = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600,
                             text=True, errors="replace").stdout
    except subprocess.TimeoutExpired:
        G.fail("GIMP did not finish the batch within 600 s")
        return 1
    with open(os.path.join(tmp, "gimp.log"), "w") as f:
        f.write(out)
    lines = [l.replace("script-fu-Warning: ", "") for l in out.splitlines()]

    def line(prefix):
        return next((l for l in lines if prefix in l), None)

    for name, _, _ in cases:
        view = line("orbi-view %s " % name)
        done = line("orbi-done %s" % name)
        if not view or not done:
            G.fail("%s: the round trip did not run: %s" % (name, line("orbi-error %s: " % name)))
            continue
        vw, vh, view_precision, precision, count, visible, locked = (int(v) for v in view.split()[-7:])
        G.log("%s: a %d x %d view, precision %d (the panorama's %d), %d layers, the bottom visible %d, locked %d" %
              (name, vw, vh, view_precision, precision, count, visible, locked))
        if abs(vw * 3 - vh * 4) > 4 or vh < H // 2 or view_precision != precision or count != 2 or visible or not locked:
            G.fail("%s: the view image is not as taken out: %s" % (name, view))
        before, plain, disc = (open(p, "rb").read() for p in raws[name])
        if plain != before:
            changed = sum(1 for i in range(0, len(before), 1) if before[i] != plain[i])
            G.fail("%s: a view put back without an edit changed %d bytes of the panorama" % (name, changed))
        check_disc(name, vh, before, disc)
    for name, _, expected in refusals:
        error = line("orbi-error %s: " % name)
        if line("orbi-done %s" % name) or not error or expected not in error:
            G.fail("%s: not refused as expected (%r): %s" % (name, expected, error))
        else:
            G.log("%s: refused: %s" % (name, error.split(": ", 1)[1]))
    if not line("orbi-done rotate"):
        G.fail("rotate: did not run: %s" % line("orbi-error rotate: "))
    else:
        turned = open(rotated, "rb").read()
        check_dots("rotate", turned, ROTATION)
        by_host = rotated_by_host(host_of(plugin_program), dots, ROTATION, os.path.join(tmp, "rotated.png"))
        if turned != by_host:
            G.fail("rotate: %d samples differ from orbisphericon --rotate's for the same angles" %
                   sum(1 for a, b in zip(turned, by_host) if a != b))
        else:
            G.log("rotate: the bytes orbisphericon --rotate %s writes" % ",".join("%g" % v for v in ROTATION))
    check_undo(c, plugin_program, bundle, gimp, editor, tmp, os.path.join(docs, "rgb8.png"))
    if G.failures:
        G.log("%d failures" % len(G.failures))
        return 1
    G.log("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
