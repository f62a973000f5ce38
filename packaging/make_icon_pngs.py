#!/usr/bin/env python3
"""Rasterises the application icon (the rounded rectangles of
tallowmere-drum-kit.svg) into the PNG sizes of the hicolor theme, with no
tools beyond Python. Run it after changing the SVG; the PNGs are committed.

    packaging/make_icon_pngs.py packaging/icons
"""
import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4


def read_rects(svg_path):
    text = open(svg_path, encoding="utf-8").read()
    rects = []
    for m in re.finditer(r"<rect ([^>]*)/>", text):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
        colour = attrs["fill"].lstrip("#")
        rects.append((float(attrs["x"]), float(attrs["y"]), float(attrs["width"]), float(attrs["height"]),
                      float(attrs["rx"]), tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))))
    return rects


def inside(rect, px, py):
    x, y, w, h, r, _ = rect
    if px < x or py < y or px > x + w or py > y + h:
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(rects, size):
    scale = 256.0 / size
    rows = []
    for j in range(size):
        row = bytearray([0])  # PNG filter type: none
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied colour and coverage
            for sj in range(SUPERSAMPLE):
                for si in range(SUPERSAMPLE):
                    px = (i + (si + 0.5) / SUPERSAMPLE) * scale
                    py = (j + (sj + 0.5) / SUPERSAMPLE) * scale
                    colour = None
                    for rect in rects:  # later rectangles paint over earlier ones
                        if inside(rect, px, py):
                            colour = rect[5]
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / n
            if acc[3] > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                              round(alpha * 255)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "icons")
    rects = read_rects(os.path.join(HERE, "tallowmere-drum-kit.svg"))
    for size in SIZES:
        path = os.path.join(out_dir, "%dx%d" % (size, size), "tallowmere-drum-kit.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png(size, render(rects, size)))


if __name__ == "__main__":
    main()
