#!/usr/bin/env python3
"""Finds the tray item in a dump of the screen (xwd) and measures it, without an image library:

    tray-shot.py area <bare.xwd> <shown.xwd>
        prints the box (WxH+X+Y) where the two dumps differ along the panel's edge: the item,
        when the first dump is the screen before the application started and the second one with
        its item shown.
    tray-shot.py measure <shown.xwd> <WxH+X+Y> <panel.png> <ocr.png> [<from>-<to>]
        cuts the box out of the dump. The pixels around the box are the panel under the item
        (its most common colour); each group of columns that stands out from it (the icon, the
        figure) gets its ink (the most common colour among its pixels that stand out, that is
        the solid strokes, not their anti-aliased edges) and its contrast with the panel, one
        line each. panel.png is the box as it is, ocr.png the box four times as large in grey,
        dark on light, for OCR. With a range of screen columns, only the groups within it count.
        Exits 1 when nothing stands out.
"""
import collections
import re
import struct
import sys

from screen_dump import contrast, luminance, read_xwd, write_png


def box_of(text):
    return tuple(int(v) for v in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$", text).groups())


def rows_of(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[0:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    pixels = data[header_size + ncolors * 12:]
    return width, height, bits_per_pixel // 8, [
        pixels[y * bytes_per_line:(y + 1) * bytes_per_line] for y in range(height)]


def area(bare, shown):
    """The panels lie along the top or the bottom edge: of the changes within 64 rows of either,
    the box of the edge with more of them."""
    w, h, step, before = rows_of(bare)
    _, _, _, after = rows_of(shown)
    edges = {"top": range(0, min(64, h)), "bottom": range(max(0, h - 64), h)}
    best = None
    for rows in edges.values():
        xs, ys = [], []
        for y in rows:
            if before[y] == after[y]:
                continue
            for x in range(w):
                if before[y][x * step:(x + 1) * step] != after[y][x * step:(x + 1) * step]:
                    xs.append(x)
                    ys.append(y)
        if xs and (best is None or len(xs) > len(best[0])):
            best = (xs, ys)
    if best is None:
        print("nothing changed")
        return 1
    xs, ys = best
    print("%dx%d+%d+%d" % (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1, min(xs), min(ys)))
    return 0


def measure(shown, box, panel_png, ocr_png, focus=None):
    screen_w, screen_h, pixel = read_xwd(shown)
    w, h, x0, y0 = box_of(box)
    # The panel beside the box, in the same rows (above and below it may be the desktop).
    ring = 6
    around = collections.Counter(
        pixel(x, y) for y in range(y0, y0 + h)
        for x in list(range(max(0, x0 - ring), x0)) + list(range(x0 + w, min(screen_w, x0 + w + ring))))
    background = around.most_common(1)[0][0]
    rows = [[pixel(x, y) for x in range(x0, x0 + w)] for y in range(y0, y0 + h)]
    write_png(panel_png, w, h, rows)

    out = [[contrast(p, background) >= 2.0 for p in row] for row in rows]
    columns = [any(out[y][x] for y in range(h)) for x in range(w)]
    groups, start, gap = [], None, 0
    for x, used in enumerate(columns + [False] * 4):
        if used:
            start = x if start is None else start
            gap = 0
        elif start is not None:
            gap += 1
            if gap >= 3:
                groups.append((start, x - gap + 1))
                start, gap = None, 0
    if focus:
        # Only what lies within the given screen columns (the item's docked window and a cell on
        # either side, where its icon is), not the panel's own handles that moved to make room.
        f0, f1 = (int(v) - x0 for v in focus.split("-"))
        groups = [(a, b) for a, b in groups if a >= f0 and b <= f1]
        rows = [row[max(0, f0):max(0, f1)] for row in rows]
        groups = [(a - max(0, f0), b - max(0, f0)) for a, b in groups]
        w = len(rows[0])
        out = [[contrast(p, background) >= 2.0 for p in row] for row in rows]
    if not groups:
        print("background=#%02x%02x%02x nothing stands out" % background)
        return 1
    for a, b in groups:
        standing = collections.Counter(
            rows[y][x] for y in range(h) for x in range(a, b) if out[y][x])
        ink = standing.most_common(1)[0][0]
        # Strokes on the panel cover a part of their box; a box filled in another colour than
        # the panel's is no stroke, and counts as no contrast.
        used = [y for y in range(h) if any(out[y][x] for x in range(a, b))]
        cover = sum(standing.values()) / float((b - a) * (max(used) - min(used) + 1))
        ratio = contrast(ink, background) if cover < 0.7 else 0.0
        print("columns=%d-%d background=#%02x%02x%02x ink=#%02x%02x%02x cover=%.2f contrast=%.2f"
              % ((a, b) + background + ink + (cover, ratio)))

    dark_background = luminance(background) < 0.179

    def grey(p):
        value = int(round(255 * luminance(p) ** (1 / 2.2)))
        return 255 - value if dark_background else value

    scale, margin = 4, 16
    width = w * scale + 2 * margin
    big = [[255] * width for _ in range(margin)]
    for row in rows:
        line = [255] * margin + [grey(p) for p in row for _ in range(scale)] + [255] * margin
        big += [line] * scale
    big += [[255] * width for _ in range(margin)]
    write_png(ocr_png, width, len(big), big, grey=True)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "area":
        sys.exit(area(*sys.argv[2:4]))
    sys.exit(measure(*sys.argv[2:7]))
