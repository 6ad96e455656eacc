#!/usr/bin/env python3
"""Draws the Mirel icon set into app/icons/ (run by hand when the design changes; the build only
reads the PNG it produces). Standard library only: PNG through zlib, ICO and ICNS as containers
of those PNGs.

The design: a warm paper-coloured tile with rounded corners, three ruled lines of a note and a
folded top-right corner.
"""
import math
import os
import struct
import sys
import zlib


def png(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(size):
    ss = 4  # supersampling per axis
    paper, ink, fold, edge = (250, 246, 239), (138, 128, 112), (226, 214, 194), (196, 120, 72)
    r = 0.18  # corner radius, as a fraction of the side
    out = []
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    u = (x + (sx + 0.5) / ss) / size
                    v = (y + (sy + 0.5) / ss) / size
                    m = 0.06
                    if not (m <= u <= 1 - m and m <= v <= 1 - m):
                        continue
                    cu = min(max(u, m + r), 1 - m - r)
                    cv = min(max(v, m + r), 1 - m - r)
                    if math.hypot(u - cu, v - cv) > r:
                        continue
                    colour = paper
                    if u + (1 - v) > 1.62:  # folded corner
                        colour = fold
                    elif 0.2 <= u <= 0.8 and any(abs(v - ly) < 0.035 for ly in (0.42, 0.58)):
                        colour = ink
                    elif 0.2 <= u <= 0.6 and abs(v - 0.74) < 0.035:
                        colour = ink
                    elif 0.2 <= u <= 0.5 and abs(v - 0.25) < 0.05:
                        colour = edge
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 1
            n = ss * ss
            if acc[3] == 0:
                out += [0, 0, 0, 0]
            else:
                out += [round(acc[i] / acc[3]) for i in range(3)] + [round(255 * acc[3] / n)]
    return png(size, out)


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return header + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(blob) + 8) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "app", "icons")
    p32, p64, p128, p256 = draw(32), draw(64), draw(128), draw(256)
    files = {
        "32x32.png": p32,
        "128x128.png": p128,
        "128x128@2x.png": p256,
        "icon.ico": ico([(32, p32), (128, p128), (256, p256)]),
        "icon.icns": icns([(b"icp5", p32), (b"ic11", p64), (b"ic07", p128), (b"ic13", p256), (b"ic08", p256)]),
    }
    for name, blob in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(blob)
    # The sizes desktop menus and launchers look up in the hicolor theme (installed by
    # cmake --install as share/icons/hicolor/NxN/apps/{identifier}.png).
    hicolor = os.path.join(folder, "hicolor")
    os.makedirs(hicolor, exist_ok=True)
    for size in HICOLOR_SIZES:
        with open(os.path.join(hicolor, "%dx%d.png" % (size, size)), "wb") as f:
            f.write(draw(size))


if __name__ == "__main__":
    main()
