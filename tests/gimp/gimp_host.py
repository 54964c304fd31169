#!/usr/bin/env python3
"""orbisphericon-gimp in real GIMP: the GIMP the plug-in was built for (2.10
or 3.0, the console program given) in batch mode with a throw-away GIMP folder
and a Script-Fu batch that loads each document and calls the procedure, in
the Script-Fu of that GIMP. The documents' run uses the plug-in as cmake --install
puts it under a prefix (GIMP told of that plug-in folder), the bundle in its
installed place; the other runs use it as a user installs it, in GIMP's own
plug-in folder with the bundle beside it.

For each document: the procedure's status; the composite the plug-in built
(ORBISPHERICON_DUMP_COMPOSITE) against the one it builds in the file host from
the same pixels; the window's first frame against the file host's; Space
closing it; the image's pixels (raw export before and after) and dirty flag
unchanged; a cropped panorama placed by its GPano XMP as the file host
places it, and one whose GPano is at odds shown as it is with a message; a
selection beside the drawable, a drawable too wide, a drawable
of another image, no drawable and an unknown run mode refused with their
messages; with two layers selected (GIMP 3) the first previewed and the
others named in a message; the About procedure's box. Then a cancel and an I/O
error at a tile (the fault settings), and a run without a display, each as
GIMP sees its status.

Usage: gimp_host.py ORBISPHERICON ORBISPHERICON_GIMP BUNDLE GIMP_CONSOLE BUILD_DIR GIMP_API PLUGIN_DIR PREFIX
GIMP_API: 2.0 or 3.0; PLUGIN_DIR, PREFIX: where cmake --install puts the
plug-in (relative: under PREFIX), staged here under a root of its own.
(needs DISPLAY; exit 77 without one)
"""
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, png_rows, write_png  # noqa: E402

W, H = 256, 128  # the documents: small panoramas
T0 = time.monotonic()
failures = []
notes = []  # the plug-in's messages through GIMP


def log(msg):
    print("%6.2f s  %s" % (time.monotonic() - T0, msg), flush=True)


def fail(msg):
    log("FAIL: " + msg)
    failures.append(msg)


# --- documents ---------------------------------------------------------------

def gpano(full_w, full_h, w, h, left, top):
    """An XMP packet placing a w x h crop in its full panorama."""
    return ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'"
            " GPano:FullPanoWidthPixels='%d' GPano:FullPanoHeightPixels='%d' GPano:CroppedAreaImageWidthPixels='%d'"
            " GPano:CroppedAreaImageHeightPixels='%d' GPano:CroppedAreaLeftPixels='%d'"
            " GPano:CroppedAreaTopPixels='%d'/></rdf:RDF></x:xmpmeta>" % (full_w, full_h, w, h, left, top))


SECTORS = [(220, 40, 40), (235, 140, 30), (225, 215, 40), (50, 180, 60),
           (40, 200, 210), (50, 80, 220), (140, 60, 200), (215, 60, 170)]


def rgb8(x, y):
    # A colour per 45-degree sector, lighter to the north, a fine texture.
    r, g, b = SECTORS[x * 8 // W]
    k = 0.5 + 0.5 * (H - y) / H
    t = (x * 7 + y * 13) % 24
    return tuple(min(255, int(c * k) + t) for c in (r, g, b))


def rgb16(x, y):
    return tuple(min(65535, v * 257 + (x * 131 + y * 71 + i * 997) % 257) for i, v in enumerate(rgb8(x, y)))


def gray8(x, y):
    r, g, b = rgb8(x, y)
    return ((r * 3 + g * 5 + b * 2) // 10,)


def rgba8(x, y):
    # Transparent bands across the middle rows and one sector.
    transparent = H // 3 <= y < H // 2 or x * 8 // W == 5
    return rgb8(x, y) + ((0 if transparent else 255),)


def mask(x, y):
    # The selection the layer mask is made from: white inside, black outside.
    return ((255 if 40 <= x < 160 and 10 <= y < 60 else 0),)


def few(x, y):
    # At most 8 x 4 colours: exact in an indexed image.
    r, g, b = SECTORS[x * 8 // W]
    k = 4 - y * 4 // H
    return (r * k // 4, g * k // 4, b * k // 4)


# --- the two Script-Fu dialects ---------------------------------------------------

class ScriptFu:
    """What differs between GIMP 2.10's Script-Fu and GIMP 3's: the calls that
    changed names or arguments, and how the console is started."""

    def __init__(self, api):
        self.api = api
        three = api == "3.0"
        self.three = three
        self.load = ('(car (gimp-file-load RUN-NONINTERACTIVE "{f}"))' if three
                     else '(car (gimp-file-load RUN-NONINTERACTIVE "{f}" "{f}"))')
        self.drawable = ("(vector-ref (car (gimp-image-get-selected-drawables img)) 0)" if three
                         else "(car (gimp-image-get-active-drawable img))")
        self.layer = ("(vector-ref (car (gimp-image-get-selected-layers img)) 0)" if three
                      else "(car (gimp-image-get-active-layer img))")
        self.new_layer = ('(gimp-layer-new img "{name}" {w} {h} RGB-IMAGE 100 LAYER-MODE-NORMAL)' if three
                          else '(gimp-layer-new img {w} {h} RGB-IMAGE "{name}" 100 LAYER-MODE-NORMAL)')
        # GIMP 3 exports the image; 2.10 saves the drawable.
        self.save_raw = ('(file-raw-export RUN-NONINTERACTIVE img "{p}" -1)' if three
                         else '(file-raw-save RUN-NONINTERACTIVE img d "{p}" "{p}")')
        # A PNG: GIMP 3 exports the image, the format by the file's extension.
        self.save_png = ('(gimp-file-save RUN-NONINTERACTIVE {img} "{p}" -1)' if three
                         else '(file-png-save RUN-NONINTERACTIVE {img} {d} "{p}" "{p}" 0 9 0 0 0 0 0)')
        # GIMP 3 asks by the image's id.
        self.image_valid = "(gimp-image-id-is-valid {img})" if three else "(gimp-image-is-valid {img})"
        # GIMP 3 passes the selected drawables as a vector.
        self.drawables = "(vector {d})" if three else "{d}"
        self.user_folder_env = "GIMP3_DIRECTORY" if three else "GIMP2_DIRECTORY"

    def console(self, gimp):
        if self.three:
            return [gimp, "-i", "-n", "-d", "-f", "-c", "--quit", "--batch-interpreter=plug-in-script-fu-eval"]
        return [gimp, "-i", "-d", "-f"]

    def call(self, run_mode, image, drawable):
        return "(plug-in-orbisphericon %s %s %s)" % (run_mode, image, self.drawables.format(d=drawable))


# A failure inside a batch command, caught with its message as an
# "orbi-error LABEL: MESSAGE" line: GIMP 3 stops at a failing command, and
# both lose the message in Script-Fu's own catch. Each command is evaluated
# afresh in GIMP 3, so each one starts with this.
TRY = ('(define (orbi-try label thunk) (call/cc (lambda (k) (let ((old *error-hook*))'
       ' (set! *error-hook* (lambda args (set! *error-hook* old)'
       ' (gimp-message (string-append "orbi-error " label ": " (if (string? (car args)) (car args) "?")))'
       ' (k #f)))'
       ' (let ((r (thunk))) (set! *error-hook* old) r)))))')


def make_snippets(sf):
    """The ways the documents' drawables are made; each binds img and d, the
    drawable the procedure gets."""
    load = "(img %s) (d %s)" % (sf.load, sf.drawable)
    mask = ("(img %s) (layer %s)" % (sf.load, sf.layer) +
            " (ignored (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 10 120 50))"
            " (d (car (gimp-layer-create-mask layer ADD-MASK-SELECTION))) (ignored2 (gimp-layer-add-mask layer d))"
            " (ignored3 (gimp-selection-none img))")
    layer = ('(img (car (gimp-image-new 400 300 RGB))) (d (car (gimp-file-load-layer RUN-NONINTERACTIVE img "{f}")))'
             " (ignored (gimp-image-insert-layer img d 0 0)) (ignored2 (gimp-layer-set-offsets d 37 21))")
    wide = ("(img (car (gimp-image-new 40000 4 RGB)))"
            " (d (car %s))" % sf.new_layer.format(name="wide", w=40000, h=4) +
            " (ignored (gimp-image-insert-layer img d 0 0))")
    return load, mask, layer, wide


# name, file, how GIMP makes the drawable, its setup, the file host's options
# (a last one ending in .png: the file it opens instead), what the procedure
# does, composite tolerance, and the call's run mode, image and drawable
# where they are not RUN-NONINTERACTIVE, img and d.
def documents(sf):
    LOAD, MASK, LAYER, WIDE = make_snippets(sf)
    # GIMP 3 checks the run mode and the drawables itself.
    refused_by_gimp = "error:Invalid value for argument"
    docs = [
        ("rgb8", "rgb8.png", LOAD, "", [], "success", 0),
        ("rgb16", "rgb16.png", LOAD, "", [], "success", 0),
        ("float", "rgb16.png", LOAD, "(gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)", [], "success", 1),
        ("gray", "gray8.png", LOAD, "", [], "success", 0),
        ("rgba", "rgba8.png", LOAD, "", [], "success", 0),
        ("indexed", "few.png", LOAD, "(gimp-image-convert-indexed img 0 0 256 FALSE FALSE \"\")", [], "success", 0),
        ("offset layer", "rgb8.png", LAYER, "", [], "success", 0),
        ("layer mask", "rgb8.png", MASK, "", ["mask.png"], "success", 0),
        # A cropped panorama served in its full panorama, as the file host
        # serves it; one whose GPano is at odds with it, as it is.
        ("gpano strip", "strip.png", LOAD, "", [], "success", 0),
        ("gpano at odds", "strip-odd.png", LOAD, "", [], "success", 0),
        ("selection", "rgb8.png", LOAD, "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 10 120 50)",
         ["--select", "40,10,120,50"], "success", 0),
        ("selection outside", "rgb8.png", LAYER, "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 0 0 30 15)",
         [], "error:The selection does not touch the drawable", 0),
        ("too wide", "", WIDE, "", [], "error:at most 32767 pixels a side; the area to preview is 40000 x 4", 0),
        ("other image", "rgb8.png", LOAD + " (img2 (car (gimp-image-new 16 8 RGB)))", "", [],
         "error:Orbisphericon was given a drawable of another image", 0, ("RUN-NONINTERACTIVE", "img2", "d")),
        ("no drawable", "rgb8.png", LOAD, "", [],
         refused_by_gimp if sf.three else "error:Orbisphericon was given no drawable to preview", 0,
         ("RUN-NONINTERACTIVE", "img", "" if sf.three else "-1")),
        ("run mode", "rgb8.png", LOAD, "", [],
         refused_by_gimp if sf.three else "error:Orbisphericon: unknown run mode 7", 0, ("7", "img", "d")),
    ]
    if sf.three:
        # Two layers selected: the first is previewed, the choice said.
        docs.append(("two layers", "rgb8.png", LOAD + " (d2 (car %s))" % sf.new_layer.format(name="top", w=W, h=H),
                     "(gimp-image-insert-layer img d2 0 0) (gimp-image-set-selected-layers img (vector d d2))",
                     [], "success", 0, ("RUN-NONINTERACTIVE", "img", "d d2")))
    return docs



def preview_window(deadline=60):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        # By class: under GIMP the title is a UTF-8 property that xdotool may not
        # match by name in the C locale.
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^orbisphericon"],
                             capture_output=True, text=True, timeout=30).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    return None


def close_box_titled(title, deadline=60):
    """Presses Return on the window of that title once it shows; False when
    none showed."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        m = re.search(r'^\s+(0x[0-9a-f]+) "%s"' % re.escape(title), out, re.M)
        if m:
            time.sleep(0.3)  # laid out and drawn
            subprocess.run(["xdotool", "windowfocus", "--sync", m.group(1), "key", "Return"], timeout=30)
            return True
        time.sleep(0.1)
    return False


def frame_difference(a, b):
    """Fraction of pixels whose colour differs by more than 2 in a channel."""
    n = len(a) // 4
    bad = sum(1 for i in range(0, len(a), 4)
              if max(abs(a[i + c] - b[i + c]) for c in range(3)) > 2)
    return bad / n


def read_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + 7
    head = dict(l.split(" ", 1) for l in data[:end].decode().split("\n")[1:-2])
    return int(head["WIDTH"]), int(head["HEIGHT"]), data[end:]


def composite_difference(a, b):
    """(largest R, G, B difference, sizes equal): the A byte carries nothing."""
    (wa, ha, pa), (wb, hb, pb) = a, b
    if (wa, ha) != (wb, hb):
        return None
    worst = 0
    for i in range(0, len(pa), 4):
        for c in (1, 2, 3):
            d = abs(pa[i + c] - pb[i + c])
            if d > worst:
                worst = d
    return worst


# --- the preview, watched while a process shows it -----------------------------

def watch_preview(lines, screen, dump, what, timeout=120, sections=False):
    """Waits for the first frame in lines (a queue of output lines), grabs the
    window, reads the dump, presses Space. (frame, composite) or None.
    sections: D first, so that the view at rest is the sections' frame (both
    hosts draw an exact view at rest; the frames compared are the sections')."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=1)
        except queue.Empty:
            continue
        if line is None:
            fail(what + ": the process ended before its first frame")
            return None
        if line.startswith("orbi-trace first-frame"):
            break
    else:
        fail(what + ": no first frame")
        return None
    wid = preview_window()
    if not wid:
        fail(what + ": no preview window")
        return None
    if sections:
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "d"], timeout=30)
        # Until the preview has taken D, the window may show its exact view.
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                lines.put(None)
                break
            if "previews one drawable at a time" in line or "GPano placement" in line:
                notes.append(line)
            if "the exact view at rest: off" in line:
                break
        else:
            fail(what + ": D did not turn the exact view off")
    time.sleep(0.4)  # the idle timer redraws the same view
    frame = screen.grab(0, 0, 800, 600, wid)
    composite = read_dump(dump) if os.path.exists(dump) else None
    if os.path.exists(dump):
        os.remove(dump)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    return frame, composite


def reader(stream, lines, echo):
    for raw in stream:
        line = raw.decode(errors="replace").rstrip("\n")
        echo.write(line + "\n")
        lines.put(line)
    lines.put(None)


def run_file_host(host, env, args, path, screen, dump, what):
    proc = subprocess.Popen([host, "--no-update-check"] + args + [path], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    lines = queue.Queue()
    log_file = open(os.path.join(env["XDG_CONFIG_HOME"], "host.log"), "a", buffering=1)
    t = threading.Thread(target=reader, args=(proc.stdout, lines, log_file), daemon=True)
    t.start()
    seen = watch_preview(lines, screen, dump, "file host, " + what, sections=True)
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = -1
    if rc != 0:
        fail("file host, %s: exit %d" % (what, rc))
    return seen


# --- GIMP ------------------------------------------------------------------------

def batch_for(sf, tmp, doc):
    name, fname, make, setup = doc[:4]
    run_mode, image, drawable = doc[7] if len(doc) > 7 else ("RUN-NONINTERACTIVE", "img", "d")
    f = os.path.join(tmp, "docs", fname)
    before, after = (os.path.join(tmp, "pixels-%s-%s.raw" % (k, name.replace(" ", "-"))) for k in ("before", "after"))
    return (TRY + " (let* (" + make.format(f=f) + ") " + setup +
            " (gimp-image-clean-all img) " + sf.save_raw.format(p=before) +
            " (gimp-message \"orbi-ready %s\")" % name +
            " (orbi-try \"%s\" (lambda () (let ((r (car %s)))" % (name, sf.call(run_mode, image, drawable)) +
            "  (gimp-message (string-append \"orbi-status %s \" (if r \"success\" \"cancel\")" % name +
            "   \" dirty \" (number->string (car (gimp-image-is-dirty img))))))))" +
            " " + sf.save_raw.format(p=after) +
            " (gimp-message \"orbi-done %s\"))" % name), before, after


def start_gimp(sf, gimp, env, batches, log_path):
    args = sf.console(gimp)
    for b in batches:
        args += ["-b", b]
    args += ["-b", "(gimp-quit 0)"]
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = queue.Queue()
    t = threading.Thread(target=reader, args=(proc.stdout, lines, open(log_path, "a", buffering=1)), daemon=True)
    t.start()
    return proc, lines


def next_event(lines, label, timeout=120):
    """('status', text) or ('error', message) for the document label, or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=1)
        except queue.Empty:
            continue
        if line is None:
            return None
        text = line.replace("script-fu-Warning: ", "")
        if text.startswith("orbi-status %s " % label):
            return ("status", text[len("orbi-status %s " % label):])
        if "previews one drawable at a time" in text or "GPano placement" in text:
            notes.append(text)
        if text.startswith("orbi-error %s: " % label):
            return ("error", text.split(": ", 1)[1].strip())
        if line.startswith("orbi-trace first-frame"):
            lines.put(line)  # for the watcher; keep order for it
            return ("frame", "")
    return None


def wait_for(lines, prefix, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=1)
        except queue.Empty:
            continue
        if line is None:
            return None
        if line.replace("script-fu-Warning: ", "").startswith(prefix):
            return line
    return None


def main():
    if len(sys.argv) != 9:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host, plugin_program, bundle, gimp, build, api, plugin_dir, prefix = sys.argv[1:]
    tmp = tempfile.mkdtemp(prefix="orbi-gimp-")
    try:
        return run(host, plugin_program, bundle, gimp, build, ScriptFu(api), plugin_dir, prefix, tmp)
    finally:
        if not failures:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            log("kept " + tmp)


def gimp_folder(path, plug_in_path=None):
    """A GIMP folder of its own; plug_in_path: a further plug-in folder."""
    for sub in ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes", "palettes", "patterns",
                "tool-presets", "plug-ins"):
        os.makedirs(os.path.join(path, sub))
    if plug_in_path:
        with open(os.path.join(path, "gimprc"), "w") as f:
            f.write('(plug-in-path "${gimp_dir}/plug-ins:%s:${gimp_plug_in_dir}/plug-ins")\n' % plug_in_path)
    return path


def run(host, plugin_program, bundle, gimp, build, sf, plugin_dir, prefix, tmp):
    docs = os.path.join(tmp, "docs")
    os.makedirs(docs)
    write_png(os.path.join(docs, "rgb8.png"), W, H, png_rows(W, H, rgb8), 2)
    write_png(os.path.join(docs, "rgb16.png"), W, H, png_rows(W, H, rgb16, 16), 2, 16)
    write_png(os.path.join(docs, "gray8.png"), W, H, png_rows(W, H, gray8), 0)
    write_png(os.path.join(docs, "rgba8.png"), W, H, png_rows(W, H, rgba8), 6)
    write_png(os.path.join(docs, "few.png"), W, H, png_rows(W, H, few), 2)
    write_png(os.path.join(docs, "mask.png"), W, H, png_rows(W, H, mask), 0)
    # A strip across the 0/360 seam, a third of the height, below the middle.
    write_png(os.path.join(docs, "strip.png"), W, H // 4, png_rows(W, H // 4, rgb8), 2,
              xmp=gpano(2 * W, W, W, H // 4, 3 * W // 2, W // 2))
    write_png(os.path.join(docs, "strip-odd.png"), W, H // 4, png_rows(W, H // 4, rgb8), 2,
              xmp=gpano(2 * W, W, W, H // 4, 0, W - 2))

    # Installed as cmake --install puts it, staged under a root of our own,
    # GIMP told of its plug-in folder.
    root = os.path.join(tmp, "root")
    subprocess.run(["cmake", "--install", build], check=True, stdout=subprocess.DEVNULL, timeout=120,
                   env=dict(os.environ, DESTDIR=root))
    installed = root + (plugin_dir if os.path.isabs(plugin_dir) else os.path.join(prefix, plugin_dir))
    config = gimp_folder(os.path.join(tmp, "gimp"), installed)
    # Installed as a user does: in GIMP's own plug-in folder, in a folder of
    # its name as GIMP wants it, the bundle beside it.
    user_config = gimp_folder(os.path.join(tmp, "gimp-user"))
    folder = os.path.join(user_config, "plug-ins", "orbisphericon-gimp")
    os.makedirs(folder)
    shutil.copy(plugin_program, os.path.join(folder, "orbisphericon-gimp"))
    os.symlink(os.path.abspath(bundle), os.path.join(folder, "Orbisphericon.plugin"))

    dump = os.path.join(tmp, "composite.pam")
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="",
               ORBISPHERICON_TRACE="1", ORBISPHERICON_DUMP_COMPOSITE=dump, ORBISPHERICON_VIDEO_MEMORY="64M")
    for k in ("ORBISPHERICON_PLUGIN", "ORBISPHERICON_FAULT", "ORBISPHERICON_CANCEL_AT_TILE",
              "ORBISPHERICON_ERROR_AT_TILE", "GIMP2_DIRECTORY", "GIMP3_DIRECTORY"):
        env.pop(k, None)
    env[sf.user_folder_env] = config
    DOCUMENTS = documents(sf)
    screen = Screen()

    # The file host on the same pixels: what each preview must equal.
    reference = {}
    for doc in DOCUMENTS:
        name, fname, _, _, args, expect, _ = doc[:7]
        if expect != "success":
            continue
        if args and args[-1].endswith(".png"):
            args, fname = args[:-1], args[-1]
        seen = run_file_host(host, env, args, os.path.join(docs, fname), screen, dump, name)
        if seen and seen[0] and seen[1]:
            if not any(seen[1][2][i + 1:i + 4] != b"\0\0\0" for i in range(0, len(seen[1][2]), 4)):
                fail("file host, %s: an empty composite" % name)
            reference[name] = seen
    log("file host: %d previews" % len(reference))

    # One GIMP for every document.
    batches = []
    for doc in DOCUMENTS:
        b, before, after = batch_for(sf, tmp, doc)
        batches.append(b)
    batches.append(TRY + ' (orbi-try "about" (lambda () (gimp-message (string-append "orbi-status about "'
                   ' (if (car (plug-in-orbisphericon-about RUN-NONINTERACTIVE)) "success" "cancel")))))')
    proc, lines = start_gimp(sf, gimp, env, batches, os.path.join(tmp, "gimp.log"))
    for doc in DOCUMENTS:
        name, fname, _, _, _, expect, tolerance = doc[:7]
        # GIMP's messages and the plug-in's lines come through different
        # processes: only the order within each is certain.
        event = next_event(lines, name)
        if expect.startswith("error:"):
            if not event or event[0] != "error" or expect[6:] not in event[1]:
                fail("%s: not the execution error '%s': %s" % (name, expect[6:], event))
            else:
                log("%s: execution error '%s'" % (name, event[1]))
            continue
        if not event or event[0] != "frame":
            fail("%s: no preview: %s" % (name, event))
            if not event:
                break
            continue
        seen = watch_preview(lines, screen, dump, "GIMP, " + name, sections=True)
        event = next_event(lines, name)
        if event != ("status", "success dirty 0"):
            fail("%s: status %s, not success with the image clean" % (name, event))
        if not wait_for(lines, "orbi-done " + name):
            fail("%s: the pixels were not exported after the run" % name)
            continue
        label = name.replace(" ", "-")
        before = open(os.path.join(tmp, "pixels-before-%s.raw" % label), "rb").read()
        after = open(os.path.join(tmp, "pixels-after-%s.raw" % label), "rb").read()
        if before != after or not before:
            fail("%s: the drawable's pixels changed" % name)
        if not seen or name not in reference:
            fail("%s: nothing to compare" % name)
            continue
        frame, composite = seen
        ref_frame, ref_composite = reference[name]
        worst = composite_difference(composite, ref_composite) if composite else None
        if worst is None or worst > tolerance:
            fail("%s: the composite differs from the file host's (%s, allowed %d)" % (name, worst, tolerance))
        if len(set(frame[i:i + 3] for i in range(0, len(frame), 4 * 97))) < 20:
            fail("%s: the first frame shows no picture" % name)
        diff = frame_difference(frame, ref_frame) if frame else 1.0
        if diff > 0.005:
            fail("%s: the first frame differs from the file host's in %.2f %% of its pixels" % (name, diff * 100))
        log("%s: success, image unchanged and clean; composite within %d, first frame %.3f %% apart"
            % (name, worst, diff * 100))
    if not any("ignores the image's GPano placement (the GPano crop (256 x 32 at 0, 254) does not fit in its "
               "panorama (512 x 256)) and shows it as it is" in n for n in notes):
        fail("gpano at odds: no message that its placement is ignored: %s" % notes)
    if sf.three and not any("2 are selected; it shows the first" in n for n in notes):
        fail("two layers: no message that the first of the two is previewed: %s" % notes)
    # The About procedure shows the plug-in's About box; Return closes it.
    if not close_box_titled("About Orbisphericon"):
        fail("About: no About box")
    event = next_event(lines, "about")
    if event != ("status", "success"):
        fail("About: %s, not success" % (event,))
    else:
        log("About: the box shown and closed, success")
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("GIMP did not quit")

    # Faults at a tile and no display, each a GIMP of its own (the settings
    # are the process's environment).
    rgb = DOCUMENTS[0]
    cases = [("cancel", {"ORBISPHERICON_CANCEL_AT_TILE": "2"}, ("status", "cancel dirty 0")),
             ("I/O error", {"ORBISPHERICON_ERROR_AT_TILE": "3"},
              ("error", "Orbisphericon failed: the filter returned -36 (ioErr).")),
             ("no display", {"DISPLAY": ""}, ("error", "needs a display"))]
    for what, extra, want in cases:
        b, _, _ = batch_for(sf, tmp, rgb)
        extra = dict(extra, **{sf.user_folder_env: user_config})
        proc, lines = start_gimp(sf, gimp, dict(env, **extra), [b],
                                 os.path.join(tmp, "gimp-%s.log" % what.replace(" ", "-").replace("/", "")))
        event = next_event(lines, rgb[0])
        while event and event[0] == "frame":  # a fault must end Start first
            fail(what + ": the preview opened")
            event = next_event(lines, rgb[0])
        if not event or event[0] != want[0] or want[1] not in event[1]:
            fail("%s: %s, not %s" % (what, event, want))
        else:
            log("%s: %s '%s'" % (what, event[0], event[1]))
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            fail(what + ": GIMP did not quit")

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all GIMP checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
