#!/usr/bin/env python3
"""orbisphericon-gimp following GIMP's image while the preview is open, in
the GIMP console the plug-in is built for (2.10 or 3.0, batch, in the Script-Fu
of that GIMP) with a test extension that edits on command (GIMP is not blocked
while the preview is open):

  an edit      Colors > Invert on the drawable reaches the open preview: its
               frame before and after against the file host's of the picture
               and of the inverted picture; R reads it again
  one window   the filter chosen again for the image while its preview is
               open: no second window, the call returns at once
  view kept    the preview opened again on the image starts from the view
               the last one left (the frames equal)
  image closed the image deleted under the preview: the last picture stays,
               one line says why (GIMP 2.10); GIMP 3 keeps it alive until
               the preview's call returns, read again as it is
  visible      the visible-layers entry against a merged export (composites),
               the image left clean; a layer hidden reaches the preview
  first drag   a drag begun as soon as the window shows turns the view
  companions   with a preview open, another entry's preview opened by the
               editor: a name squatted by another user (it gets nothing, a
               preview of our own opens); a kept yaw far out of its range
               (brought within it: the view turns, the value written back is
               in range); the views file a FIFO (the preview opens, the FIFO
               is left alone); moved by the user (the next preview opens
               where it was left); the image saved as XCF while its
               preview is open (the view kept under the new file)

Usage: gimp_follow.py ORBISPHERICON ORBISPHERICON_GIMP BUNDLE GIMP_CONSOLE EDITOR GIMP_API
GIMP_API: 2.0 or 3.0
(needs DISPLAY; exit 77 without one)
"""
import math
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gimp_host as G  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import Screen, png_rows, read_png_rgb as read_png, write_png  # noqa: E402

log, fail = G.log, G.fail


def commander(folder):
    """Sends one command to the editor extension; its answer, or None."""
    count = [0]

    def send(line, timeout=60):
        count[0] += 1
        path = os.path.join(folder, str(count[0]))
        with open(path + ".tmp", "w") as f:
            f.write(line + "\n")
        os.replace(path + ".tmp", path)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(path + ".done"):
                return open(path + ".done").read().strip()
            time.sleep(0.05)
        return None
    return send


def wait_line(lines, text, timeout=60, seen=None):
    """The first line (from now) holding text; None at the end or time-out."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.5)
        except queue.Empty:
            continue
        if line is None:
            return None
        if seen is not None:
            seen.append(line)
        if text in line:
            return line
    return None


def windows():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^orbisphericon"],
                          capture_output=True, text=True, timeout=30).stdout.split()


def until(what, cond, timeout=20):
    end = time.monotonic() + timeout
    start = time.monotonic()
    while time.monotonic() < end:
        r = cond()
        if r:
            return time.monotonic() - start
        time.sleep(0.1)
    fail(what)
    return None


def wait_for_quit(proc):
    """GIMP ends once its batch has; one that does not is a failure, killed."""
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("GIMP did not quit")


def main():
    if len(sys.argv) != 7:
        print(__doc__)
        return 2
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display")
        return 77
    host, plugin_program, bundle, gimp, editor, api = sys.argv[1:]
    tmp = tempfile.mkdtemp(prefix="orbi-gimp-follow-")
    try:
        run(host, plugin_program, bundle, gimp, editor, G.ScriptFu(api), tmp)
    finally:
        if not G.failures:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            log("kept " + tmp)
    if G.failures:
        print("%d failure(s)" % len(G.failures))
        return 1
    print("all follow checks passed")
    return 0


def run(host, plugin_program, bundle, gimp, editor, sf, tmp):
    docs = os.path.join(tmp, "docs")
    os.makedirs(docs)
    W, H = G.W, G.H
    rgb = os.path.join(docs, "rgb8.png")
    inverted = os.path.join(docs, "inverted.png")
    top = os.path.join(docs, "top.png")
    write_png(rgb, W, H, png_rows(W, H, G.rgb8), 2)
    write_png(inverted, W, H, png_rows(W, H, lambda x, y: tuple(255 - v for v in G.rgb8(x, y))), 2)
    # The inverse, with transparent bands that show the layer below.
    write_png(top, W, H, png_rows(W, H, lambda x, y: tuple(255 - v for v in G.rgb8(x, y)) + (G.rgba8(x, y)[3],)), 6)

    config = G.gimp_folder(os.path.join(tmp, "gimp"))
    for program, name in ((plugin_program, "orbisphericon-gimp"), (editor, "orbi-test-editor")):
        folder = os.path.join(config, "plug-ins", name)
        os.makedirs(folder)
        shutil.copy(program, os.path.join(folder, name))
    os.symlink(os.path.abspath(bundle), os.path.join(config, "plug-ins", "orbisphericon-gimp", "Orbisphericon.plugin"))
    commands = os.path.join(tmp, "commands")
    os.makedirs(commands)
    send = commander(commands)

    dump = os.path.join(tmp, "composite.pam")
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="",
               ORBISPHERICON_TRACE="1", ORBISPHERICON_VIDEO_MEMORY="64M", ORBI_TEST_EDITOR=commands)
    for k in ("ORBISPHERICON_PLUGIN", "ORBISPHERICON_FAULT", "ORBISPHERICON_CANCEL_AT_TILE",
              "ORBISPHERICON_ERROR_AT_TILE", "GIMP2_DIRECTORY", "GIMP3_DIRECTORY"):
        env.pop(k, None)
    env[sf.user_folder_env] = config
    env["ORBISPHERICON_DUMP_COMPOSITE"] = dump
    screen = Screen()

    # The file host's frames of the picture and of the inverted picture, and
    # its composites of the bottom layer alone.
    host_env = env
    seen = G.run_file_host(host, host_env, [], rgb, screen, dump, "picture")
    if not seen or not seen[0]:
        fail("file host: no frame of the picture")
        return
    ref = {"picture": seen, "rgb": rgb, "inverted": inverted, "host": host, "env": env, "tmp": tmp,
           "views": os.path.join(config, "orbisphericon-views"), "three": sf.three}
    merged = os.path.join(tmp, "merged.png")

    load = "(img %s) (d %s)" % (sf.load.format(f=rgb), sf.drawable)
    batches = [
        "(let* (" + load + ") (gimp-image-clean-all img)"
        " (gimp-message (string-append \"orbi-ids \" (number->string img) \" \" (number->string d)"
        "  \" \" (car (gimp-image-get-name img))))"
        " " + sf.call("RUN-NONINTERACTIVE", "img", "d") + " (gimp-message \"orbi-closed first\")"
        " " + sf.call("RUN-NONINTERACTIVE", "img", "d") +
        " (gimp-message (string-append \"orbi-closed again valid \" (number->string (car %s)))))"
        % sf.image_valid.format(img="img"),
        "(let* (" + load + " (t (car (gimp-file-load-layer RUN-NONINTERACTIVE img \"%s\")))" % top +
        " (ignored (gimp-image-insert-layer img t 0 -1))"
        " (dup (car (gimp-image-duplicate img))) (m (car (gimp-image-merge-visible-layers dup CLIP-TO-IMAGE))))"
        " " + sf.save_png.format(img="dup", d="m", p=merged) + " (gimp-image-delete dup)"
        " (gimp-image-clean-all img)"
        " (gimp-message (string-append \"orbi-ids \" (number->string img) \" \" (number->string t)))"
        " (plug-in-orbisphericon-visible RUN-NONINTERACTIVE img " + sf.drawables.format(d="t") + ")"
        " (gimp-message (string-append \"orbi-closed visible dirty \" (number->string (car (gimp-image-is-dirty img))))))",
    ]
    proc, lines = G.start_gimp(sf, gimp, env, batches, os.path.join(tmp, "gimp.log"))
    try:
        drawable_checks(lines, screen, send, ref, dump, env)
        visible_checks(lines, screen, send, dump, merged, host, host_env, rgb)
    finally:
        wait_for_quit(proc)

    # A GIMP of its own: the first preview held open by the batch while the
    # editor opens the visible-layers entry's beside it.
    picture = os.path.join(docs, "companion.png")
    shutil.copy(rgb, picture)
    if os.path.exists(ref["views"]):
        os.remove(ref["views"])
    batch = ("(let* ((img %s) (d %s)) (gimp-image-clean-all img)" % (sf.load.format(f=picture), sf.drawable) +
             " (gimp-message (string-append \"orbi-ids \" (number->string img) \" \" (number->string d)))"
             " " + sf.call("RUN-NONINTERACTIVE", "img", "d") + " (gimp-message \"orbi-closed companion\"))")
    proc, lines = G.start_gimp(sf, gimp, env, [batch], os.path.join(tmp, "gimp-companion.log"))
    try:
        companion_checks(proc.pid, lines, screen, send, ref, tmp)
    finally:
        wait_for_quit(proc)


def ids(lines):
    line = wait_line(lines, "orbi-ids ")
    if not line:
        fail("no image ids")
        return None
    return line.split("orbi-ids ", 1)[1].split()


def first_frame(lines, what):
    if not wait_line(lines, "orbi-trace first-frame"):
        fail(what + ": no first frame")
        return None
    wid = G.preview_window()
    if not wid:
        fail(what + ": no preview window")
    return wid


def at_rest(screen, wid):
    end = time.monotonic() + 20
    a = screen.grab(0, 0, 800, 600, wid)
    while time.monotonic() < end:
        time.sleep(0.3)
        b = screen.grab(0, 0, 800, 600, wid)
        if a == b:
            return b
        a = b
    return a


def drawable_checks(lines, screen, send, ref, dump, env):
    got = ids(lines)
    if not got:
        return
    img, d, name = got[0], got[1], " ".join(got[2:])
    # The first drag: begun as soon as the window shows, while the progress
    # bar may still be up, it turns the view.
    wid = None
    end = time.monotonic() + 60
    while not wid and time.monotonic() < end:
        found = windows()
        wid = found[0] if found else None
        time.sleep(0.02)
    if not wid:
        fail("no preview window")
        return
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                    capture_output=True, text=True).stdout.split())
    cx, cy = int(geo["X"]) + 400, int(geo["Y"]) + 300
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "mousedown", "1"], timeout=30)
    for i in range(1, 21):
        subprocess.run(["xdotool", "mousemove", str(cx + 8 * i), str(cy)], timeout=30)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=30)
    if not wait_line(lines, "orbi-trace first-frame"):
        fail("no first frame")
        return
    turned = at_rest(screen, wid)
    diff = G.frame_difference(turned, ref["picture"][0])
    log("a drag at once: the view at rest is %.1f %% apart from the start view" % (diff * 100))
    if diff < 0.2:
        fail("a drag begun as soon as the window showed did not turn the view")

    seen = []
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "r"], timeout=30)
    if not wait_line(lines, "The document was read again", seen=seen):
        fail("R did not read the image again")
    if G.frame_difference(at_rest(screen, wid), turned) > 0.001:
        fail("R on an unchanged image changed the frame")

    # S: the view saved in the home folder (there is no pictures folder),
    # named after the image's file, or without one (GIMP 3's batch load
    # leaves it none: "[Untitled]") after its title without the brackets
    # tools read as frame numbers, and said where GIMP shows it.
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "s"], timeout=30)
    said = wait_line(lines, "Orbisphericon: the view was saved as ", timeout=20)
    saved = said.split("saved as ", 1)[1].strip() if said else ""
    log("S: %s (the image's title: %s)" % (said, name))
    base = os.path.basename(saved)
    want = os.path.splitext(name.replace("[", "").replace("]", ""))[0]
    named = base.startswith(want + " ") and not set("[]") & set(base)
    if not saved or os.path.dirname(saved) != ref["tmp"] or not named or not os.path.exists(saved):
        fail("S did not save the view in the home folder, named after the image, and say so")

    # Chosen again while open: no second window, the call back at once.
    start = time.monotonic()
    answer = send("preview %s %s" % (img, d), timeout=30)
    took = time.monotonic() - start
    count = len(windows())
    log("chosen again: %s after %.2f s, %d window(s)" % (answer, took, count))
    if answer != "ok" or count != 1:
        fail("choosing the filter again opened a second preview or failed")

    last = at_rest(screen, wid)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    if not wait_line(lines, "orbi-closed first"):
        fail("the first preview did not close")
        return
    kept = open(ref["views"]).read().split("\n")[0].split() if os.path.exists(ref["views"]) else []
    log("the view kept: %s" % " ".join(kept))
    if len(kept) < 5:
        fail("no view was kept")
        return

    # Again on the same image: from the view the last one left, as the file
    # host renders that view.
    wid = first_frame(lines, "again")
    if not wid:
        return
    again = at_rest(screen, wid)
    diff = G.frame_difference(again, last)
    log("opened again: %.3f %% apart from the view left" % (diff * 100))
    if diff > 0.005:
        fail("the preview opened again did not start from the view the last one left")

    def rendered(path):
        out = os.path.join(ref["tmp"], "render.png")
        subprocess.run([ref["host"], "--render", out, "--as-preview", "--view", "%s,%s,%s" % (kept[0], kept[1], kept[2]), path],
                       env=ref["env"], check=True, timeout=120, stdout=subprocess.DEVNULL)
        w, h, px = read_png(out)
        return b"".join(bytes((px[i + 2], px[i + 1], px[i], 0)) for i in range(0, len(px), 3))

    diff = G.frame_difference(again, rendered(ref["rgb"]))
    log("before the edit: %.3f %% apart from the file host's rendering of the picture" % (diff * 100))
    if diff > 0.005:
        fail("the frame before the edit is not the file host's rendering of the picture at that view")
    if send("invert %s" % d) != "ok":
        fail("the editor could not invert the drawable")
        return
    took = until("the edit never reached the preview",
                 lambda: G.frame_difference(screen.grab(0, 0, 800, 600, wid), again) > 0.2)
    if took is not None:
        log("an edit in GIMP reached the preview after %.2f s" % took)
    after = at_rest(screen, wid)
    diff = G.frame_difference(after, rendered(ref["inverted"]))
    log("after the edit: %.3f %% apart from the file host's rendering of the inverted picture" % (diff * 100))
    if diff > 0.005:
        fail("the frame after the edit is not the file host's rendering of the edited picture at that view")
    again = after

    # The image closed under it: the last picture stays. GIMP 2.10 deletes
    # it at once: one line says why. GIMP 3 keeps it alive while the
    # preview's call holds it (deleted once the call returns): the preview
    # goes on reading it as it is, R too, and says nothing.
    if send("delete-image %s" % img) != "ok":
        fail("the editor could not delete the image")
    if ref["three"]:
        time.sleep(1.5)  # past a change check
        seen = []
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "r"], timeout=30)
        if not wait_line(lines, "The document was read again", seen=seen):
            fail("R did not read the image held alive again")
        said = [l for l in seen if "could not be read again" in l or "keeps the last picture" in l]
        log("image closed, held alive by the call: %s" % (said or "read again, nothing said"))
        if said:
            fail("the image held alive by the call was taken for closed")
    else:
        seen = []
        line = wait_line(lines, "could not be read again", timeout=20, seen=seen)
        log("image closed: %s" % line)
        if not line or "the image was closed" not in line:
            fail("the closed image was not said in one line")
        said = [l for l in seen if "the preview keeps the last picture: the image was closed" in l]
        if not said:
            said = [wait_line(lines, "the preview keeps the last picture: the image was closed", timeout=10)]
        log("said in GIMP: %s" % said[0])
        if not said[0]:
            fail("the closed image was not said in GIMP's messages")
    if G.frame_difference(at_rest(screen, wid), again) > 0.001:
        fail("the closed image changed the frame")
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    closed = wait_line(lines, "orbi-closed again")
    log("second preview closed: %s" % closed)
    if not closed:
        fail("the second preview did not close")
    elif not closed.endswith("valid 0"):
        fail("the image was still there once the preview's call returned")


SQUATTER = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0" + sys.argv[1])
s.listen(4)
print("bound", flush=True)
s.settimeout(120)
try:
    c, _ = s.accept()
    c.settimeout(5)
    got = b""
    try:
        while True:
            b = c.recv(64)
            if not b:
                break
            got += b
    except OSError:
        pass
    print("received %r" % got, flush=True)
except OSError:
    print("no connection", flush=True)
"""


def other_user():
    """A command prefix that runs as another local user, or None."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        return None
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def beside(lines, screen, send, first_wid, img, d, act=None):
    """The visible-layers preview opened by the editor beside the one open,
    act(wid) done in it, closed with Space: (the editor's answer, opened)."""
    answer = []
    t = threading.Thread(target=lambda: answer.append(send("visible %s %s" % (img, d), timeout=120)), daemon=True)
    t.start()
    wid = None
    if wait_line(lines, "orbi-trace first-frame", timeout=60):
        end = time.monotonic() + 20
        while not wid and time.monotonic() < end:
            wid = next((w for w in windows() if w != first_wid), None)
            time.sleep(0.1)
    if wid:
        at_rest(screen, wid)
        if act:
            act(wid)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    t.join(timeout=60)
    return (answer[0] if answer else None), wid is not None


def place_of(wid):
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                    capture_output=True, text=True).stdout.split())
    return int(geo["X"]), int(geo["Y"])


def move(wid, x, y):
    subprocess.run(["xdotool", "windowmove", wid, str(x), str(y)], timeout=30)
    until("the window moved", lambda: place_of(wid) == (x, y))


def turn(wid):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "keydown", "Right"], timeout=30)
    time.sleep(0.4)
    subprocess.run(["xdotool", "keyup", "Right"], timeout=30)
    time.sleep(0.3)


def kept_lines(path):
    """The views file's lines as (yaw, pitch, fov, rez, key)."""
    out = []
    for line in open(path).read().splitlines():
        parts = line.split(" ", 4)
        out.append(tuple(float(v) for v in parts[:4]) + (parts[4],))
    return out


def companion_checks(gimp_pid, lines, screen, send, ref, tmp):
    got = ids(lines)
    if not got:
        return
    img, d = got[0], got[1]
    wid = first_frame(lines, "companion")
    if not wid:
        return
    views = ref["views"]
    session = "image %d %s" % (gimp_pid, img)

    # The bring-to-front name taken first by another user: the filter opens
    # a preview of its own, and the squatter hears nothing from it.
    prefix = other_user()
    if not prefix:
        log("squatted name: skipped (needs root and setpriv to be another user)")
    else:
        name = "orbisphericon-gimp/%d/%s/visible" % (gimp_pid, img)
        squatter = subprocess.Popen(prefix + [sys.executable, "-c", SQUATTER, name], stdout=subprocess.PIPE,
                                    text=True, cwd="/")
        try:
            if squatter.stdout.readline().strip() != "bound":
                fail("the squatter could not bind the name")
            else:
                answer, opened = beside(lines, screen, send, wid, img, d)
                heard = squatter.stdout.readline().strip() if answer else ""
                log("squatted name: %s, a preview of its own %s, the squatter: %s"
                    % (answer, "opened" if opened else "NOT opened", heard))
                if answer != "ok" or not opened:
                    fail("a name squatted by another user kept the filter from opening its own preview")
                if heard not in ("received b''", "no connection"):
                    fail("the squatter received our message: %s" % heard)
        finally:
            squatter.kill()
            squatter.wait()

    # A kept yaw far beyond a turn: brought within 0 to 360 on load, so that
    # the view turns and what is written back is in range.
    for label, yaw in (("1e9", "1000000000"), ("1e38", "1e38")):
        with open(views, "w") as f:
            f.write("%s 0 85 12 %s\n" % (yaw, session))
        start = math.fmod(struct.unpack("f", struct.pack("f", float(yaw)))[0], 360.0)
        answer, opened = beside(lines, screen, send, wid, img, d, turn)
        kept = kept_lines(views) if os.path.exists(views) else []
        mine = [k for k in kept if k[4] == session]
        log("kept yaw %s: %s, written back %s" % (label, answer, mine[0][:4] if mine else None))
        if answer != "ok" or not opened or not mine:
            fail("kept yaw %s: the preview did not open or kept no view" % label)
        elif not 0 <= mine[0][0] < 360 or abs(mine[0][0] - start) < 1:
            fail("kept yaw %s: the view did not turn or was written back out of range (%s)" % (label, mine[0][0]))

    # The views file a FIFO: read without waiting (the preview opens), and
    # neither read nor replaced.
    os.remove(views)
    os.mkfifo(views)
    answer, opened = beside(lines, screen, send, wid, img, d)
    fifo = os.path.exists(views) and stat_is_fifo(views)
    log("views file a FIFO: %s, the preview %s, still a FIFO: %s" % (answer, "opened" if opened else "did not open", fifo))
    if answer != "ok" or not opened or not fifo:
        fail("a FIFO for the views file blocked the preview or was replaced")
    os.remove(views)

    # Moved by the user: the next preview opens where the last was left,
    # kept in GIMP's folder; with that file gone, where it opened before.
    place_file = os.path.join(os.path.dirname(views), "orbisphericon-window-place")
    opened_at = []
    beside(lines, screen, send, wid, img, d, lambda w: opened_at.append(place_of(w)) or move(w, 70, 80))
    kept = open(place_file).read() if os.path.exists(place_file) else None
    beside(lines, screen, send, wid, img, d, lambda w: opened_at.append(place_of(w)))
    if os.path.exists(place_file):
        os.remove(place_file)
    log("moved to 70, 80: kept %r, the next opened at %s (the first at %s)"
        % (kept, opened_at[1:], opened_at[:1]))
    if kept != "70 80\n" or opened_at[1:] != [(70, 80)] or opened_at[0] == (70, 80):
        fail("the place the user left the preview at was not kept or not opened at")

    # Saved as XCF while the preview is open: the view kept under the new
    # file, where the image is opened next.
    saved = os.path.join(tmp, "saved.xcf")
    answer = send("save-as %s %s" % (img, saved))
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    closed = wait_line(lines, "orbi-closed companion")
    keys = [k[4] for k in kept_lines(views)] if os.path.exists(views) else []
    log("saved as XCF: %s, closed %s, kept under %s" % (answer, bool(closed), keys))
    if answer != "ok" or not closed or "file " + saved not in keys:
        fail("the view of an image saved under a new name was not kept under it")


def stat_is_fifo(path):
    import stat
    return stat.S_ISFIFO(os.stat(path).st_mode)


def visible_checks(lines, screen, send, dump, merged, host, host_env, rgb):
    got = ids(lines)
    if not got:
        return
    img, top = got
    wid = first_frame(lines, "visible layers")
    if not wid:
        return
    time.sleep(0.5)
    shown = G.read_dump(dump) if os.path.exists(dump) else None
    dirty = send("dirty %s" % img)
    log("visible layers open: the image is %s" % dirty)
    if dirty != "dirty 0":
        fail("the visible-layers preview dirtied the image")
    if send("hide %s" % top) != "ok":
        fail("the editor could not hide the top layer")
    def dump_now():
        try:
            return G.read_dump(dump)
        except (OSError, ValueError):  # being written
            return None
    until("the hidden layer never reached the preview", lambda: (lambda c: c and c != shown)(dump_now()))
    time.sleep(0.5)
    hidden = G.read_dump(dump)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "space"], timeout=30)
    closed = wait_line(lines, "orbi-closed visible")
    # The entry leaves the image as it was; the hide is the user's edit.
    log("visible layers closed: %s" % closed)

    # The references, once GIMP has shown its own.
    for what, path, composite in (("merged export", merged, shown), ("bottom layer", rgb, hidden)):
        if os.path.exists(dump):
            os.remove(dump)
        seen = G.run_file_host(host, host_env, [], path, screen, dump, what)
        worst = G.composite_difference(composite, seen[1]) if composite and seen and seen[1] else None
        log("visible layers against the %s: composites within %s" % (what, worst))
        if worst is None or worst > 1:
            fail("the visible-layers preview differs from the file host's %s (%s)" % (what, worst))


if __name__ == "__main__":
    sys.exit(main())
