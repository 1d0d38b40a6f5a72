#!/usr/bin/env python3
"""Cuts a panel out of a dump of the whole screen (xwd), measures how its icons stand out and
prepares it for reading, without an image library installed:

    panel-contrast.py <root.xwd> <WxH+X+Y> <panel.png> <ocr.png>

panel.png is the panel as it is; ocr.png is the part of it where something stands out, four
times as large, in grey, dark on light (what OCR reads best). It prints the panel's background colour (its most common
colour), the icons' ink (the most common colour among the pixels that stand out from the
background, that is the solid parts of the bars, not their anti-aliased edges) and the contrast
ratio between the two, and exits 1 when nothing stands out.
"""
import collections
import re
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[0:100])
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _colormap_entries, ncolors, _w, _h, _x, _y, _border) = fields
    if bits_per_pixel not in (24, 32):
        sys.exit("unsupported dump: %d bits a pixel" % bits_per_pixel)
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(value, mask):
        return (value & mask) >> ((mask & -mask).bit_length() - 1)

    def pixel(x, y):
        at = y * bytes_per_line + x * step
        value = int.from_bytes(pixels[at:at + step], order)
        return (channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask))

    return width, height, pixel


def write_png(path, width, height, rows, grey=False):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for value in row:
            raw += bytes((value,)) if grey else bytes(value)
    def block(kind, body):
        out = struct.pack(">I", len(body)) + kind + body
        return out + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += block(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0 if grey else 2, 0, 0, 0))
    png += block(b"IDAT", zlib.compress(bytes(raw), 9))
    png += block(b"IEND", b"")
    open(path, "wb").write(png)


def luminance(colour):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def main(dump, geometry, panel_png, ocr_png):
    w, h, x0, y0 = (int(v) for v in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$", geometry).groups())
    screen_w, screen_h, pixel = read_xwd(dump)
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, screen_w - x0), min(h, screen_h - y0)
    rows = [[pixel(x0 + x, y0 + y) for x in range(w)] for y in range(h)]
    write_png(panel_png, w, h, rows)

    counts = collections.Counter(p for row in rows for p in row)
    background = counts.most_common(1)[0][0]
    standing_out = collections.Counter(
        p for p in counts.elements() if contrast(p, background) >= 2.0)
    if not standing_out:
        print("background=#%02x%02x%02x nothing stands out" % background)
        return 1
    ink = standing_out.most_common(1)[0][0]
    print("background=#%02x%02x%02x ink=#%02x%02x%02x contrast=%.2f"
          % (background + ink + (contrast(ink, background),)))

    xs = [x for y in range(h) for x in range(w) if contrast(rows[y][x], background) >= 2.0]
    left, right = max(0, min(xs) - 8), min(w, max(xs) + 9)
    dark_background = luminance(background) < luminance(ink)

    def grey(p):
        value = int(round(255 * luminance(p) ** (1 / 2.2)))
        return 255 - value if dark_background else value

    scale, margin = 4, 16
    width = (right - left) * scale + 2 * margin
    big = [[255] * width for _ in range(margin)]
    for row in rows:
        line = [255] * margin + [grey(p) for p in row[left:right] for _ in range(scale)] + [255] * margin
        big += [line] * scale
    big += [[255] * width for _ in range(margin)]
    write_png(ocr_png, width, len(big), big, grey=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
