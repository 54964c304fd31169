#!/usr/bin/env python3
"""HDR panoramas: the first frame, and an exposure step in a live preview.

The 8000 x 4000 camera-like JPEG of bench_startup (made by it beside itself
when missing) is brought to linear light and made four times brighter (so
that a good part lies above 1.0), then saved as Radiance (.hdr), OpenEXR
(.exr, uncompressed float, written here) and float TIFF, once, beside it.

  first frame    bench_startup --image for the JPEG and each HDR file
  exposure step  a preview of the .hdr: ] and [ typed in turns; from each key
                 to the plug-in's "The document was read again." (the new
                 picture's textures made; its frame follows on the next tick)

Usage: bench_hdr.py BUILD_DIR [RUNS]   (needs DISPLAY: run under xvfb-run;
ORBISPHERICON_VIDEO_MEMORY is passed on, 256M when unset)
"""
import array
import os
import statistics
import struct
import subprocess
import sys
import time


def write_exr(path, raw, w, h):
    """Uncompressed float B, G, R scanlines from interleaved float RGB."""
    def attr(name, kind, value):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
    chans = b"".join(c + b"\0" + struct.pack("<iiii", 2, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    head = struct.pack("<II", 20000630, 2) + attr("channels", "chlist", chans)
    head += attr("compression", "compression", b"\0") + attr("dataWindow", "box2i", box)
    head += attr("displayWindow", "box2i", box) + attr("lineOrder", "lineOrder", b"\0")
    head += attr("pixelAspectRatio", "float", struct.pack("<f", 1))
    head += attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
    head += attr("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0"
    block = 8 + w * 12
    with open(path, "wb") as f:
        f.write(head)
        f.write(array.array("Q", [len(head) + 8 * h + y * block for y in range(h)]).tobytes())
        with open(raw, "rb") as src:
            for y in range(h):
                row = array.array("f")
                row.frombytes(src.read(w * 12))
                f.write(struct.pack("<ii", y, w * 12))
                for c in (2, 1, 0):
                    f.write(row[c::3].tobytes())


def make_pictures(folder, jpeg):
    made = {"jpeg": jpeg}
    for kind in ("hdr", "exr", "tif"):
        made[kind] = os.path.join(folder, "pano-8000x4000-linear." + kind)
    if all(os.path.exists(p) for p in made.values()):
        return made
    bright = os.path.join(folder, "pano-bright.v")
    subprocess.run(["vips", "colourspace", jpeg, bright + ".lin.v", "scrgb"], check=True)
    subprocess.run(["vips", "linear", bright + ".lin.v", bright, "4", "0"], check=True)
    subprocess.run(["vips", "copy", bright, made["hdr"]], check=True)
    subprocess.run(["vips", "copy", bright, made["tif"]], check=True)
    raw = bright + ".raw"
    subprocess.run(["vips", "rawsave", bright, raw], check=True)
    write_exr(made["exr"], raw, 8000, 4000)
    for p in (raw, bright, bright + ".lin.v"):
        os.remove(p)
    return made


def exposure_steps(host, image, steps, env):
    out_path = image + ".bench.out"
    out = open(out_path, "w")
    proc = subprocess.Popen([host, "--no-update-check", image], stdout=out, stderr=subprocess.STDOUT, env=env)

    def text():
        return open(out_path).read()
    while "running modal loop" not in text():
        if proc.poll() is not None:
            raise SystemExit("the preview ended:\n" + text())
        time.sleep(0.05)
    time.sleep(1.5)
    wid = subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "--onlyvisible", "--name", "^Orbisphericon"],
                         capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", wid])
    times = []
    for i in range(steps):
        n = text().count("The document was read again.")
        t0 = time.monotonic()
        subprocess.run(["xdotool", "key", "bracketright" if i % 2 == 0 else "bracketleft"])
        while text().count("The document was read again.") == n:
            time.sleep(0.002)
        times.append((time.monotonic() - t0) * 1000)
        time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Escape"])
    proc.wait(timeout=30)
    os.remove(out_path)
    return times


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    runs = sys.argv[2] if len(sys.argv) > 2 else "5"
    host = os.path.join(build, "orbisphericon")
    startup = os.path.join(build, "bench", "host", "bench_startup")
    folder = os.path.dirname(startup)
    jpeg = os.path.join(folder, "pano-8000x4000.jpg")
    video = os.environ.get("ORBISPHERICON_VIDEO_MEMORY", "256M")
    if not os.path.exists(jpeg):
        subprocess.run([startup, "1", "--video-memory", video], check=True, stdout=subprocess.DEVNULL)
    pictures = make_pictures(folder, jpeg)
    print("load %.1f on %d cores" % (os.getloadavg()[0], os.cpu_count()))
    for kind in ("jpeg", "hdr", "exr", "tif"):
        print("== first frame:", os.path.basename(pictures[kind]))
        subprocess.run([startup, runs, "--image", pictures[kind], "--video-memory", video], check=True)
    env = dict(os.environ, ORBISPHERICON_UPDATE_URLS="", ORBISPHERICON_VIDEO_MEMORY=video)
    times = exposure_steps(host, pictures["hdr"], 10, env)
    print("exposure step, key to the new textures, ms: median %.0f, %.0f-%.0f (%s)" %
          (statistics.median(times), min(times), max(times), " ".join("%.0f" % t for t in times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
