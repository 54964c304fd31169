#!/usr/bin/env python3
"""The file host's resident memory over many saves of the previewed file.

The preview is opened on a picture and the file is saved over (written
beside and renamed over it) SAVES times, cycling 4000, 16000 and 200 pixels
wide and PNG and WebP; after each re-read the host's VmRSS is read from
/proc. Prints the resident memory after the first save, after every 50th and
the most seen, in MiB.

Usage: bench_reread_memory.py BUILD_DIR [SAVES]   (needs DISPLAY: run under
xvfb-run; MALLOC_ARENA_MAX and the like are passed on to the host)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def rss_mib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    if len(sys.argv) < 2 or not os.environ.get("DISPLAY"):
        print(__doc__)
        return 2
    host = os.path.join(os.path.abspath(sys.argv[1]), "orbisphericon")
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    tmp = tempfile.mkdtemp(prefix="orbi-reread-memory-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
        env.update(XDG_CONFIG_HOME=tmp, HOME=tmp, ORBISPHERICON_UPDATE_URLS="")
        card = os.path.join(tmp, "card.png")
        subprocess.run([host, "--test-card", card], check=True)
        pictures = []
        for width in (4000, 16000, 200):
            for kind in ("png", "webp"):
                out = os.path.join(tmp, "%d.%s" % (width, kind))
                subprocess.run(["vips", "resize", card, out + ("[compression=1]" if kind == "png" else "[Q=90]"),
                                str(width / 4096.0)], check=True)
                pictures.append(out)
        order = [pictures[(i % 3) * 2 + (i // 3) % 2] for i in range(saves)]
        image = os.path.join(tmp, "pano.png")
        shutil.copy(pictures[0], image)
        log = os.path.join(tmp, "host.out")
        proc = subprocess.Popen([host, "--no-update-check", image], env=env, stdout=open(log, "w"),
                                stderr=subprocess.STDOUT)

        def reads():
            text = open(log).read()
            return text.count("was read again") + text.count("could not be read again")

        def wait_for(count):
            end = time.monotonic() + 600
            while reads() < count:
                if proc.poll() is not None or time.monotonic() > end:
                    print(open(log).read())
                    raise SystemExit("the host did not read save %d" % count)
                time.sleep(0.02)

        while "running modal loop" not in open(log).read():
            if proc.poll() is not None:
                raise SystemExit(open(log).read())
            time.sleep(0.1)
        figures = []
        for i, picture in enumerate(order):
            shutil.copy(picture, image + ".new")
            os.replace(image + ".new", image)
            wait_for(i + 1)
            figures.append(rss_mib(proc.pid))
            if i == 0 or (i + 1) % 50 == 0:
                print("save %3d: %6.0f MiB" % (i + 1, figures[-1]), flush=True)
        failed = open(log).read().count("could not be read again")
        print("most %.0f MiB, last %.0f MiB over %d saves (%d not read)" % (max(figures), figures[-1], saves, failed))
        proc.kill()
        proc.wait()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
