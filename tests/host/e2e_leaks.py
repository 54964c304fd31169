#!/usr/bin/env python3
"""The built host under valgrind: --render --runs 3 of small files through
the decoder threads, on the display, with no block definitely lost but the
libraries' own (valgrind.supp). A child that libdbus forks to start a
session bus has no decoder thread: the blocks that thread held look lost in
it, so children are not looked at.

Usage: e2e_leaks.py HOST   (exit 77 without valgrind or DISPLAY, or for a sanitized host)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HOST = os.path.abspath(sys.argv[1])
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")


def main():
    if not shutil.which("valgrind") or not os.environ.get("DISPLAY"):
        print("SKIP: no valgrind or no DISPLAY")
        return 77
    image = open(HOST, "rb").read()
    if b"__asan_init" in image or b"__tsan_init" in image:
        print("SKIP: a sanitized host")
        return 77
    tmp = tempfile.mkdtemp(prefix="orbi-e2e-leaks-")
    failures = []
    try:
        card = os.path.join(tmp, "card.png")
        subprocess.run([HOST, "--test-card", card], check=True)
        # The PNG decoded ahead by libvips's pipeline, the JPEG in bands.
        cases = [("small PNG", "small.png"), ("small JPEG", "small.jpg")]
        for name, leaf in cases:
            path = os.path.join(tmp, leaf)
            subprocess.run(["vips", "resize", card, path, "0.05"], check=True)
            log = os.path.join(tmp, leaf + ".valgrind")
            env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISPHERICON_")}
            # A shader cache of its own: Mesa's first context with a cold one
            # takes another path than with the user's warm cache.
            env.update(ORBISPHERICON_UPDATE_URLS="", XDG_CONFIG_HOME=tmp, XDG_CACHE_HOME=tmp)
            p = subprocess.run(["valgrind", "--leak-check=full", "--show-leak-kinds=definite",
                                "--child-silent-after-fork=yes", "--num-callers=30", "--suppressions=" + SUPPRESSIONS,
                                "--log-file=" + log, HOST, "--render", os.path.join(tmp, "out.png"), "--as-preview", "--size", "64x32",
                                "--runs", "3", path],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=240)
            report = open(log).read()
            # Leaks only: Mesa 25's llvmpipe answers a memory query from
            # memory it never set, which valgrind reports where we read it.
            lost = re.search(r"definitely lost: ([\d,]+) bytes", report)
            whole = "no leaks are possible" in report
            print("%s: exit %d, %s" % (name, p.returncode, lost.group(0) if lost else report.splitlines()[-1]))
            if p.returncode != 0 or not (whole or (lost and lost.group(1) == "0")):
                failures.append(name)
                print("FAIL [%s]: exit %d\n%s\n%s" % (name, p.returncode, p.stderr, report))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("no block lost")
    return 0


if __name__ == "__main__":
    sys.exit(main())
