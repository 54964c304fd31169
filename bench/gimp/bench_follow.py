#!/usr/bin/env python3
"""What the GIMP preview's change check costs against a read of the pixels:
gimp-console-2.10 in batch with the tests' editor extension, on panoramas of
a few sizes (a pattern with noise, as photos are). Prints, per size, the
milliseconds of one check (GIMP's 256-pixel thumbnail of the drawable, and of
the image for the visible-layers entry) and of one read of the drawable's
pixels in the plug-in's process.

Usage: bench_follow.py BUILD_DIR   (the build with tests/gimp/orbi-test-editor)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
tmp = tempfile.mkdtemp(prefix="orbi-bench-follow-")
config = os.path.join(tmp, "gimp")
for sub in ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes", "palettes", "patterns",
            "tool-presets", "plug-ins/orbi-test-editor"):
    os.makedirs(os.path.join(config, sub))
shutil.copy(os.path.join(build, "tests", "gimp", "orbi-test-editor"), os.path.join(config, "plug-ins", "orbi-test-editor"))
commands = os.path.join(tmp, "commands")
os.makedirs(commands)
env = dict(os.environ, GIMP2_DIRECTORY=config, ORBI_TEST_EDITOR=commands, HOME=tmp)
sizes = [(2048, 1024), (8192, 4096), (16384, 8192)]
batch = ""
for i, (w, h) in enumerate(sizes):
    batch += ("(let* ((img (car (gimp-image-new %d %d RGB))) (d (car (gimp-layer-new img %d %d RGB-IMAGE \"p\" 100 "
              "LAYER-MODE-NORMAL)))) (gimp-image-insert-layer img d 0 0) (plug-in-plasma RUN-NONINTERACTIVE img d 7 3.0)"
              " (gimp-message (string-append \"orbi-ids \" (number->string img) \" \" (number->string d))))" % (w, h, w, h))
proc = subprocess.Popen(["gimp-console-2.10", "-i", "-d", "-f", "-b", batch], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True)
found = []
for line in proc.stdout:
    if "orbi-ids " in line:
        found.append(line.split("orbi-ids ", 1)[1].split())
        if len(found) == len(sizes):
            break
for n, ((w, h), (img, d)) in enumerate(zip(sizes, found), 1):
    path = os.path.join(commands, str(n))
    with open(path + ".tmp", "w") as f:
        f.write("time-check %s %s 20\n" % (img, d))
    os.replace(path + ".tmp", path)
    while not os.path.exists(path + ".done"):
        time.sleep(0.05)
    print("%5d x %5d: %s ms" % (w, h, open(path + ".done").read().strip()))
proc.kill()
proc.wait()
shutil.rmtree(tmp, ignore_errors=True)
