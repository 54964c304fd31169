"""What the end-to-end scripts share: PNG files written and read with zlib
alone (no image library on the test machine), screenshots of the X display
through Xlib, and the preview's window found with xdotool.

A script imports it from here:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import ctypes
import struct
import subprocess
import time
import zlib


# --- PNG files ------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rows(w, h, samples, depth=8):
    """The rows of a picture whose pixel (x, y) is samples(x, y), a tuple of
    channel values (big-endian words at depth 16)."""
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            for v in samples(x, y):
                row += struct.pack(">H", v) if depth == 16 else bytes((v,))
        rows.append(bytes(row))
    return rows


def png_bytes(w, h, rows, ctype=2, depth=8, xmp=None):
    """A PNG file of rows (bytes each, unfiltered) of colour type ctype (0 grey,
    2 RGB, 6 RGBA), with an XMP packet (text) in an iTXt chunk if given."""
    meta = png_chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + xmp.encode()) if xmp is not None else b""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)) + meta +
            png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + r for r in rows), 9)) + png_chunk(b"IEND", b""))


def write_png(path, w, h, rows, ctype=2, depth=8, xmp=None):
    with open(path, "wb") as f:
        f.write(png_bytes(w, h, rows, ctype, depth, xmp))


def read_png_rgb(path):
    """(width, height, R G B bytes) of an 8-bit RGB or RGBA PNG, not interlaced."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, [], 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (2, 6) and interlace == 0, "8-bit RGB(A) only"
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + n
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    out = bytearray(width * height * 3)
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if f else 0):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                row[i] = (row[i] + a) & 255
            elif f == 2:
                row[i] = (row[i] + b) & 255
            elif f == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if bpp == 3:
            out[y * width * 3:(y + 1) * width * 3] = row
        else:
            for x in range(width):
                out[(y * width + x) * 3:(y * width + x) * 3 + 3] = row[x * 4:x * 4 + 3]
        prev = row
    return width, height, bytes(out)


# --- screenshots through Xlib ---------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class Screen:
    """The X display of DISPLAY, through a connection of the script's own."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                               ctypes.c_ulong]
        self.x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("FAIL: cannot open the X display")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def grab(self, left, top, w, h, window=None):
        """w x h pixels from (left, top) of a window (the root unless told) as
        B, G, R, X bytes, rows top first; None when it cannot be read (the
        window has gone)."""
        self.x.XSync(self.dpy, 0)
        img = self.x.XGetImage(self.dpy, int(window) if window else self.root, left, top, w, h,
                               0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        im = img.contents
        assert im.bits_per_pixel == 32 and im.red_mask == 0xFF0000, "24-bit TrueColor display expected"
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        bpl = im.bytes_per_line
        self.x.XDestroyImage(img)
        return b"".join(raw[y * bpl:y * bpl + w * 4] for y in range(h))

    def image(self, left, top, w, h):
        """The same of the root as an Image; the script fails when it cannot."""
        raw = self.grab(left, top, w, h)
        if raw is None:
            raise SystemExit("FAIL: XGetImage failed")
        return Image(raw, w)

    def cover(self, left, top, w, h, seconds):
        """A plain magenta window over the given rectangle for a while."""
        win = self.x.XCreateSimpleWindow(self.dpy, self.root, left, top, w, h, 0, 0, 0xFF00FF)
        self.x.XMapRaised(self.dpy, win)
        self.x.XSync(self.dpy, 0)
        time.sleep(seconds)
        self.x.XDestroyWindow(self.dpy, win)
        self.x.XSync(self.dpy, 0)


class Image:
    """A screenshot (Screen.grab's bytes) read by pixel."""

    def __init__(self, raw, w):
        self.raw, self.w = raw, w

    def rgb(self, x, y):
        i = (y * self.w + x) * 4
        return self.raw[i + 2], self.raw[i + 1], self.raw[i]

    def __eq__(self, other):
        return self.raw == other.raw


# --- The preview's window -------------------------------------------------------

def preview_window(pid, gone, seconds=60):
    """The visible preview window of process pid and its left and top on the
    screen, waited for up to seconds; None when it does not come or gone()
    says the process ended."""
    end = time.monotonic() + seconds
    while True:
        found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible", "--name", "^Orbisphericon"],
                               capture_output=True, text=True, timeout=30).stdout.split()
        if found:
            break
        if time.monotonic() > end or gone():
            return None
        time.sleep(0.1)
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]],
                                                    capture_output=True, text=True).stdout.split())
    return found[0], int(geo["X"]), int(geo["Y"])
