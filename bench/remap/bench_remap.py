#!/usr/bin/env python3
"""The retoucher's round trip, timed against its peers on the same files.

A 90-degree view of the nadir taken out of an 8000 x 4000 and a 16000 x 8000
panorama (the host's test panorama enlarged, uncompressed 8-bit RGB TIFF) and
put back with a disc painted on it: orbisphericon --extract / --put-back
against gegl's gegl:panorama-projection (tilt=90, then inverse=true), at the
same view size. Then the 16000 x 8000 panorama turned: orbisphericon --rotate
against vips mapim over an index of the same size. Each figure is the best
wall-clock time of 3 runs and the peak resident memory of that process
(/usr/bin/time).

Usage: bench_remap.py ORBISPHERICON [SIZES...]   (sizes: 8000 16000)
"""
import os
import shutil
import subprocess
import sys
import tempfile


def timed(args, runs=3):
    """Best wall-clock seconds and its run's peak resident MiB."""
    best = None
    for _ in range(runs):
        out = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + args, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if out.returncode != 0:
            raise SystemExit("failed: %s\n%s" % (" ".join(args), out.stderr))
        seconds, kib = out.stderr.strip().splitlines()[-1].split()
        figure = (float(seconds), int(kib) / 1024.0)
        if best is None or figure[0] < best[0]:
            best = figure
    return best


def main():
    host = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [8000, 16000]
    missing = [t for t in ("gegl", "vips", "/usr/bin/time") if not shutil.which(t)]
    if missing:
        print("bench_remap: skipped, missing %s (./orbi bench installs them)" % ", ".join(missing))
        return 0
    work = tempfile.mkdtemp(prefix="orbi-bench-remap-")
    try:
        card = os.path.join(work, "card.png")
        subprocess.run([host, "--test-card", card], check=True, stdout=subprocess.DEVNULL)
        print("| panorama | step | orbisphericon s | MiB | peer | peer s | MiB | ratio |")
        print("|---|---|---|---|---|---|---|---|")
        for width in sizes:
            pano = os.path.join(work, "pano%d.tif" % width)
            subprocess.run(["vips", "resize", card, pano, str(width / 4096.0)], check=True)
            view = os.path.join(work, "view.tif")
            ours = timed([host, "--extract", view, "--view", "0,90,90", pano])
            w, h = subprocess.run(["vipsheader", "-f", "width", view], capture_output=True, text=True).stdout.strip(), \
                subprocess.run(["vipsheader", "-f", "height", view], capture_output=True, text=True).stdout.strip()
            gview = os.path.join(work, "gview.tif")
            peer = timed(["gegl", "-i", pano, "-o", gview, "--", "gegl:panorama-projection", "tilt=90",
                          "width=" + w, "height=" + h, "sampler-type=cubic"])
            label = "%d x %d" % (width, width // 2)
            print("| %s | extract %s x %s | %.2f | %.0f | gegl | %.2f | %.0f | %.2f |" %
                  (label, w, h, ours[0], ours[1], peer[0], peer[1], ours[0] / peer[0]))
            # A disc painted on the view, then put back.
            painted = os.path.join(work, "painted.v")
            subprocess.run(["vips", "copy", view, painted], check=True)
            subprocess.run(["vips", "draw_circle", painted, "255 0 0", str(int(w) // 2), str(int(h) // 2),
                            str(int(h) // 8), "--fill"], check=True)
            edited = os.path.join(work, "edited.tif")
            subprocess.run(["vips", "copy", painted, edited], check=True)
            back = os.path.join(work, "back.tif")
            ours = timed([host, "--put-back", edited, pano, "--output", back])
            peer = timed(["gegl", "-i", edited, "-o", back, "--", "gegl:panorama-projection", "tilt=90",
                          "inverse=true", "width=%d" % width, "height=%d" % (width // 2), "sampler-type=cubic"])
            print("| %s | put back | %.2f | %.0f | gegl inverse | %.2f | %.0f | %.2f |" %
                  (label, ours[0], ours[1], peer[0], peer[1], ours[0] / peer[0]))
        width = sizes[-1]
        pano = os.path.join(work, "pano%d.tif" % width)
        turned = os.path.join(work, "turned.tif")
        ours = timed([host, "--rotate", "0,3,-1.5", pano, "--output", turned])
        index = os.path.join(work, "index.v")
        subprocess.run(["vips", "xyz", index, str(width), str(width // 2)], check=True)
        peer = timed(["vips", "mapim", pano, turned, index, "--interpolate", "bicubic"])
        print("| %d x %d | rotate | %.2f | %.0f | vips mapim | %.2f | %.0f | %.2f |" %
              (width, width // 2, ours[0], ours[1], peer[0], peer[1], ours[0] / peer[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
