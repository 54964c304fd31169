#!/usr/bin/env python3
"""The plug-in's folders depend one way: a file includes only from its own
folder or from one below it. The order, lowest first:

    sdk, platform, hostcalls, render, acquire, window, update, entry

The hosts (host/) include their own folders, sdk/, the platform layer and, of
the rest of the plug-in, only the key list window/key_bindings.h, which
includes nothing. Inside host/ the folders depend one way too:

    protocol, common, remap, then each host (file, gimp, ...)

and a host never includes another host's files.

The plug-in's own lines on standard output go through one funnel,
platform/log.cpp: no other file of its folders writes to standard output.

A module variable (g plus mixed case, declared extern in a folder's header)
is written only in its own folder; the others read it and write it through
that folder's functions (PutViewState, PutDocumentState, ...). The one
exception is where the host's call arrives: PluginMain and DoPrepare take the
host's record, result word and bundle into hostcalls/.

A file's mutable statics (not const, constexpr or a function) at file scope
are in its one State block: from its "// ---- State:" line down to the first
function defined after it (its reset, or the first code). That holds in the
plug-in's folders and in host/protocol/.

usage: include_order.py ROOT             check the includes of the tree at ROOT
       include_order.py --log-funnel ROOT check that only the funnel writes lines
       include_order.py --own-state ROOT  check that no folder writes another's variables
       include_order.py --state-blocks ROOT check that every mutable static is in its State block
       include_order.py --self-test      check that a wrong include is caught
"""
import os
import re
import sys
import tempfile

ORDER = ["sdk", "platform", "hostcalls", "render", "acquire", "window", "update", "entry"]
HOST_MAY_INCLUDE = {"window/key_bindings.h"}
HOST_ORDER = ["protocol", "common", "remap"]  # below every host; any other folder of host/ is a host
GENERATED = {"orbi_config.h": "sdk",  # configured from sdk/orbi_config.h.in
             # wayland-scanner's, from wayland-protocols' XML (platform/wayland_protocols.cmake)
             "xdg-foreign-unstable-v1-client-protocol.h": "platform",
             "xdg-foreign-unstable-v2-client-protocol.h": "platform"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return path.split("/", 1)[0]


def host_rank(path):
    """host/protocol/... 0, host/common/... 1, host/remap/... 2, a host's own folder 3."""
    sub = path.split("/")[1] if path.count("/") >= 2 else ""
    return HOST_ORDER.index(sub) if sub in HOST_ORDER else len(HOST_ORDER)


def host_folder(path):
    return "/".join(path.split("/")[:2])


def resolve(root, source, name):
    """The included file's path from ROOT, or None when it is not in the tree."""
    if name in GENERATED:
        return GENERATED[name] + "/" + name
    for base in (os.path.dirname(source), ""):
        candidate = os.path.normpath(os.path.join(base, name))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def sources(root, folder):
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for f in sorted(files):
            if f.endswith((".cpp", ".h")):
                yield os.path.relpath(os.path.join(dirpath, f), root)


def problems(root):
    found = []
    for folder in ORDER + ["host"]:
        for source in sources(root, folder):
            with open(os.path.join(root, source), encoding="utf-8") as f:
                text = f.read()
            for name in INCLUDE.findall(text):
                target = resolve(root, source, name)
                if target is None:
                    found.append("%s: includes %s, which is not in the tree" % (source, name))
                    continue
                to = folder_of(target)
                if folder == "host":
                    if to not in ("host", "sdk", "platform") and target not in HOST_MAY_INCLUDE:
                        found.append("%s: a host includes the plug-in's %s" % (source, target))
                    elif to == "host" and host_folder(target) != host_folder(source):
                        if host_rank(target) == host_rank(source) == len(HOST_ORDER):
                            found.append("%s: includes %s, another host's" % (source, target))
                        elif host_rank(target) > host_rank(source):
                            found.append("%s: includes %s, from %s/ above %s/" %
                                         (source, target, host_folder(target), host_folder(source)))
                elif to not in ORDER:
                    found.append("%s: includes %s, outside the plug-in's folders" % (source, target))
                elif ORDER.index(to) > ORDER.index(folder):
                    found.append("%s: includes %s, from %s/ above %s/" % (source, target, to, folder))
    for shared in sorted(HOST_MAY_INCLUDE):
        with open(os.path.join(root, shared), encoding="utf-8") as f:
            if INCLUDE.search(f.read()):
                found.append("%s: the hosts read it, so it includes nothing" % shared)
    return found


RAW_OUTPUT = re.compile(r'(?<![A-Za-z_])(puts|printf|putchar)\s*\(|\bstdout\b')
FUNNEL = "platform/log.cpp"


def raw_output(root):
    found = []
    for folder in ORDER:
        for source in sources(root, folder):
            if source == FUNNEL:
                continue
            with open(os.path.join(root, source), encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    if RAW_OUTPUT.search(code):
                        found.append("%s:%d: writes to standard output past the funnel: %s" % (source, n, line.strip()))
    return found


EXTERN = re.compile(r'^\s*extern\s+[^;(]*;', re.M)
MODULE_VARIABLE = re.compile(r'\b(g[A-Z]\w*)\b')
HOST_CALL = {"entry/plugin_main.cpp": {"gFilterRecord", "gResult", "gBundle"}}


def owners(root):
    """Each module variable declared extern in a header, with its folder."""
    found = {}
    for folder in ORDER:
        for source in sources(root, folder):
            if source.endswith(".h"):
                with open(os.path.join(root, source), encoding="utf-8") as f:
                    for declaration in EXTERN.findall(f.read()):
                        for name in MODULE_VARIABLE.findall(declaration):
                            found[name] = folder
    return found


def writes(name):
    """An assignment to name (or to its member or element), ++ or --, or a
    memcpy/memset into it; not a write through it (*gResult, gFilterRecord->)."""
    n = re.escape(name)
    return re.compile(r'(?<![\w.>*])%s(\s*(\.\w+|\[[^\]]*\]))*\s*([-+*/%%|&^]|<<|>>)?=(?!=)'
                      r'|(\+\+|--)\s*%s\b|\b%s\s*(\+\+|--)|\bmem(cpy|set|move)\(\s*&?%s\b' % (n, n, n, n))


def foreign_writes(root):
    found = []
    owned = owners(root)
    patterns = {name: writes(name) for name in owned}
    for folder in ORDER:
        for source in sources(root, folder):
            with open(os.path.join(root, source), encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    for name, owner in sorted(owned.items()):
                        if owner == folder or name in HOST_CALL.get(source, ()):
                            continue
                        if patterns[name].search(code):
                            found.append("%s:%d: writes %s/'s %s directly: %s" % (source, n, owner, name, line.strip()))
    return found


STATE_FOLDERS = ORDER + ["host/protocol"]
STATE_HEADER = "// ---- State:"
# sSections, a table computed at load and only read after.
STATE_EXCEPTIONS = {("render/sphere_mesh.cpp", "SectionTable")}
STATIC = re.compile(r'^\s*static\s+(?!_assert)([^=;{]*)')
FUNCTION_BODY = re.compile(r'\)\s*(const\s*)?\{')


def code_of(text):
    """The text with comments blanked and literals emptied, lines kept."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'',
                  lambda m: "\n" * m.group(0).count("\n") if m.group(0).startswith("/*") else
                  ("" if m.group(0).startswith("//") else m.group(0)[0] * 2), text, flags=re.S)


def mutable_static(code):
    """The declared name when the line declares a mutable static, else None."""
    m = STATIC.match(code)
    if not m:
        return None
    head = m.group(1)
    if re.match(r'(inline\s+)?constexpr\b', head) or re.search(r'\*\s*const\b', head):
        return None
    if re.match(r'const\b', head) and "*" not in head:
        return None
    if re.search(r'\w\s*\(', head) and not re.search(r'\(\s*\*', head):
        return None  # a function
    names = re.findall(r'\b([A-Za-z_]\w*)\b(?=\s*(\[[^\]]*\]\s*)*(\)|,|$))', head.strip())
    return names[-1][0] if names else head.strip()


def loose_statics(root):
    found = []
    for folder in STATE_FOLDERS:
        for source in sources(root, folder):
            with open(os.path.join(root, source), encoding="utf-8") as f:
                text = f.read()
            lines, code = text.split("\n"), code_of(text).split("\n")
            depth, block, blocks = 0, False, 0
            for n, (line, c) in enumerate(zip(lines, code), 1):
                at_file_scope = depth == 0
                depth += c.count("{") - c.count("}")
                if line.startswith(STATE_HEADER):
                    blocks += 1
                    block = True
                    if blocks == 2:
                        found.append("%s:%d: a second State block; a file keeps its state in one" % (source, n))
                    continue
                if not at_file_scope:
                    continue
                name = mutable_static(c)
                if name and not block and (source, name) not in STATE_EXCEPTIONS:
                    found.append("%s:%d: a static outside the file's State block: %s" % (source, n, line.strip()))
                if FUNCTION_BODY.search(c):
                    block = False
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        write("window/key_bindings.h", "#pragma once\n")
        write("window/window.h", '#include "../render/render.h"\n')
        write("render/render.h", '#include "../platform/agl.h"\n')
        write("platform/agl.h", "#pragma once\n")
        write("host/protocol/protocol.h", '#include "sdk/orbi_filter.h"\n')
        write("sdk/orbi_filter.h", "#pragma once\n")
        write("host/common/host_common.h", '#include "host/protocol/protocol.h"\n')
        write("host/file/main.cpp", '#include "host/common/host_common.h"\n#include "window/key_bindings.h"\n')
        write("host/gimp/gimp_host.h", '#include "../common/host_common.h"\n')
        if problems(root):
            print("self-test: a tree that keeps the order was refused: %s" % problems(root))
            return 1
        wrong = {
            "render/gl_context.cpp": '#include "window/window.h"\n',      # a higher folder
            "host/main.cpp": '#include "render/render.h"\n',              # the plug-in's
            "host/file/follow.cpp": '#include "host/gimp/gimp_host.h"\n',  # another host's
            "host/gimp/drawable.cpp": '#include "../file/main.cpp"\n',     # another host's, relative
            "host/common/loader.cpp": '#include "host/file/main.cpp"\n',   # a host, from below it
            "host/protocol/suites.cpp": '#include "../common/host_common.h"\n',  # common/, from below it
        }
        for path, text in wrong.items():
            write(path, text)
        found = problems(root)
        for path in wrong:
            if [line for line in found if line.startswith(path + ":")] == []:
                print("self-test: the wrong include of %s was not caught: %s" % (path, found))
                return 1
        if len(found) != len(wrong):
            print("self-test: %d wrong includes, but found: %s" % (len(wrong), found))
            return 1
        write("render/frame.cpp", 'void F(void) { printf("frame\\n"); }  // not puts\n')
        if len(raw_output(root)) != 1:
            print("self-test: a raw line on standard output was not caught: %s" % raw_output(root))
            return 1
        write("render/view_state.h", "extern float gFOV, gCubeRotX;\nextern uint32_t gTextureNames[32];\n")
        write("hostcalls/hostcalls.h", "extern int16_t* gResult;\n")
        write("render/view_state.cpp", "void Zoom(void) { gFOV += 1; gCubeRotX = 0; }\n")
        write("window/reads.cpp", "void R(void) { if (gFOV == 1 || gFOV <= 2) *gResult = 0; Draw(gTextureNames); }\n")
        if foreign_writes(root):
            print("self-test: an owner's writes, reads or a write through a pointer were refused: %s" % foreign_writes(root))
            return 1
        write("window/keys.cpp", "void K(void) {\n  gFOV = 1;\n  gCubeRotX -= 2; // gFOV = 3\n"
                                 "  memset(gTextureNames, 0, 4);\n  gTextureNames[3] = 0;\n  ++gFOV;\n}\n")
        found = foreign_writes(root)
        if [line.split(":")[1] for line in found] != ["2", "3", "4", "5", "6"]:
            print("self-test: five writes of render/'s variables from window/, but found: %s" % found)
            return 1
        write("platform/clock.cpp", "static const char* const kNames[] = {\"a\"};\nstatic constexpr int kN = 1;\n"
                                    "static const int kM = 2;\nstatic void Tick(void);\nstatic int Now(int a,\n"
                                    "                int b) {\n    static int sCalls;\n    return a + b + sCalls++;\n}\n"
                                    "// static int gInComment;\n"
                                    "// ---- State: the clock set by tests\nstatic double (*gNowForTest)(void);\n"
                                    "static const char* gZone;\n\nstruct Cache { int at; };\nstatic Cache gCache;\n"
                                    "void ResetClockState(void) { gNowForTest = nullptr; }\n")
        write("host/protocol/filter_host.cpp", "// ---- State: the run\nstatic int gRuns;\n")
        write("host/file/main.cpp", "static int gFileHostsOwn;\n")  # host/file/ keeps its own rule
        if loose_statics(root):
            print("self-test: statics in their State block, or no statics, were refused: %s" % loose_statics(root))
            return 1
        write("platform/clock.cpp", "// ---- State: the clock\nstatic int gTicks;\nvoid Tick(void) {\n  gTicks++;\n}\n"
                                    "static std::vector<int> gLater;\nstatic int (*gHook)(void) = nullptr;\n"
                                    "static const char* gName = \"{\";\n// ---- State: again\n")
        write("host/protocol/filter_host.cpp", "#include <x>\nstatic uint8_t gTiles[4];\n")
        found = loose_statics(root)
        want = ["platform/clock.cpp:6", "platform/clock.cpp:7", "platform/clock.cpp:8", "platform/clock.cpp:9",
                "host/protocol/filter_host.cpp:2"]
        if sorted(":".join(line.split(":")[:2]) for line in found) != sorted(want):
            print("self-test: four loose statics and a second block in platform/, one in host/protocol/, "
                  "but found: %s" % found)
            return 1
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    checks = {"--log-funnel": raw_output, "--own-state": foreign_writes, "--state-blocks": loose_statics}
    if len(sys.argv) == 3 and sys.argv[1] in checks:
        found = checks[sys.argv[1]](sys.argv[2])
        for line in found:
            print(line)
        return 1 if found else 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = problems(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
