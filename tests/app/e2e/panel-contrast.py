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
import sys

from screen_dump import contrast, luminance, read_xwd, write_png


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
