#!/usr/bin/env python3
"""From choosing the filter in GIMP to its first frame, beside GIMP's own
Panorama Projection applied to the same image.

One GIMP (the console program, batch mode, a throw-away GIMP folder) per
round runs a Script-Fu batch for each photo: load it, say "orbi-choose W",
call plug-in-orbisphericon as the menu does (the drawable of the image).
Ours is the time from reading that line to the plug-in's "orbi-trace
first-frame" mark (both CLOCK_MONOTONIC); then Space ends the preview. On
GIMP 3 the batch then applies gegl:panorama-projection to the drawable (the
operation of Filters > Map > Panorama Projection, at the filter's defaults
turned to the same view), between two more lines: that is the time to render
the filter's view of the whole image once, what its on-canvas preview does
before it settles. GIMP 2.10's procedures cannot run a GEGL operation.

usage: bench_gimp.py GIMP_CONSOLE API(2.10|3.0) PLUGIN_PROGRAM BUNDLE PHOTOS_DIR [RUNS] [SIZES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def main():
    gimp, api, program, bundle, photos = sys.argv[1:6]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 else 5
    sizes = [int(s) for s in (sys.argv[7] if len(sys.argv) > 7 else "4000,8000,16000").split(",")]
    if not os.environ.get("DISPLAY"):
        sys.exit("bench_gimp: needs an X display")
    three = api == "3.0"
    tmp = tempfile.mkdtemp(prefix="orbi-bench-gimp-")
    try:
        config = os.path.join(tmp, "gimp")
        for sub in ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes", "palettes", "patterns",
                    "tool-presets", "plug-ins"):
            os.makedirs(os.path.join(config, sub))
        folder = os.path.join(config, "plug-ins", "orbisphericon-gimp")
        os.makedirs(folder)
        shutil.copy(program, os.path.join(folder, "orbisphericon-gimp"))
        os.symlink(os.path.abspath(bundle), os.path.join(folder, "Orbisphericon.plugin"))
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp, ORBISPHERICON_UPDATE_URLS="", ORBISPHERICON_TRACE="1")
        env["GIMP3_DIRECTORY" if three else "GIMP2_DIRECTORY"] = config

        load = '(car (gimp-file-load RUN-NONINTERACTIVE "{f}"))' if three else \
               '(car (gimp-file-load RUN-NONINTERACTIVE "{f}" "{f}"))'
        drawable = "(vector-ref (car (gimp-image-get-selected-drawables img)) 0)" if three else \
                   "(car (gimp-image-get-active-drawable img))"
        call = "(plug-in-orbisphericon RUN-NONINTERACTIVE img (vector d))" if three else \
               "(plug-in-orbisphericon RUN-NONINTERACTIVE img d)"
        batches = []
        for w in sizes:
            f = os.path.join(photos, "pano-camera-%d.jpg" % w)
            b = "(let* ((img %s) (d %s)) (gimp-message \"orbi-choose %d\") %s" % (load.format(f=f), drawable, w, call)
            if three:
                # The preview's start view: pan 90 from the centre, 85 degrees
                # high is zoom 100 at the filter's own field of view.
                b += (" (gimp-message \"orbi-pp-start %d\")"
                      " (gimp-drawable-merge-new-filter d \"gegl:panorama-projection\" \"pp\" LAYER-MODE-REPLACE 1.0"
                      " \"pan\" 90.0 \"tilt\" 0.0 \"spin\" 0.0 \"zoom\" 100.0)"
                      " (gimp-message \"orbi-pp-end %d\")" % (w, w))
            batches.append(b + " (gimp-image-delete img))")
        args = [gimp, "-i", "-d", "-f"] + (["-n", "-c", "--quit", "--batch-interpreter=plug-in-script-fu-eval"] if three else [])
        for b in batches:
            args += ["-b", b]
        args += ["-b", "(gimp-quit 0)"]

        ours = {w: [] for w in sizes}
        pp = {w: [] for w in sizes}
        for _ in range(runs):
            one_gimp(args, env, ours, pp)
        print("machine: %d cores, load %s; GIMP %s; medians of %d" % (os.cpu_count(), open("/proc/loadavg").read().split()[0], api, runs))
        print("| photo | ours: filter chosen to first frame ms | Panorama Projection applied ms | ours / Panorama Projection |")
        print("|---|---|---|---|")
        for w in sizes:
            o = median(ours[w])
            p = median(pp[w]) if pp[w] else None
            print("| %d x %d | %.0f | %s | %s |" % (w, w // 2, o * 1e3, "%.0f" % (p * 1e3) if p else "-",
                                                  "%.2f" % (o / p) if p else "-"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def median(v):
    v = sorted(v)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def one_gimp(args, env, ours, pp):
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    chosen = size = pp_start = None
    for line in proc.stdout:
        now = time.monotonic()
        if os.environ.get("BENCH_GIMP_ECHO"): sys.stderr.write(line)
        text = line.replace("script-fu-Warning: ", "").strip()
        if text.startswith("orbi-choose "):
            size, chosen = int(text.split()[1]), now
        elif text.startswith("orbi-trace first-frame") and chosen is not None:
            ours[size].append(int(text.split()[2]) * 1e-9 - chosen)
            chosen = None
            threading.Thread(target=close_preview, daemon=True).start()
        elif text.startswith("orbi-pp-start "):
            pp_start = now
        elif text.startswith("orbi-pp-end ") and pp_start is not None:
            pp[int(text.split()[1])].append(now - pp_start)
            pp_start = None
    proc.wait(timeout=600)


def close_preview():
    # The preview's window, once it shows, ended with Space.
    for _ in range(100):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "orbisphericon-gimp"],
                             capture_output=True, text=True).stdout.split()
        if out:
            time.sleep(0.3)
            # Keys go to the window under the pointer (no window manager).
            subprocess.run(["xdotool", "mousemove", "--window", out[-1], "400", "300", "sleep", "0.2", "key", "space"])
            return
        time.sleep(0.1)


if __name__ == "__main__":
    main()
