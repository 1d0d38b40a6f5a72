#!/usr/bin/env python3
"""Finds the tray item in a dump of the screen (xwd) and measures it, without an image library:

    tray-shot.py area <bare.xwd> <shown.xwd>
        prints the box (WxH+X+Y) of the item: of the places where the two dumps differ along the
        panel's edge, leaving out what the panel only moved aside to make room, the right-most
        one (columns closer than 40 pixels count as one place), when the first dump is the screen
        before the application started and the second one with its item shown (and its window
        closed). Trays sit at the right of these panels.
    tray-shot.py measure <shown.xwd> <WxH+X+Y> <panel.png> <ocr>
        cuts the box out of the dump. The most common colour in it is the panel under the item.
        The columns that stand out from it form groups (the icon, the figure; a panel may show
        the item's icon twice). Each gets the colour under it (the most common one of its
        columns), its ink (the most common colour among its pixels that stand out from that, that
        is the solid strokes, not their anti-aliased edges) and their contrast (none when the
        part sits on a fill unlike the panel), one line each ("part=<n> ..."), and a
        picture for OCR, <ocr>-<n>.png: the group four times as large in grey, dark on light.
        panel.png is the box as it is.
        Exits 1 when nothing stands out.
    tray-shot.py crop <shown.xwd> <WxH+X+Y> <out.png>
        the box as it is (a window on the screen, for a picture and OCR).
"""
import collections
import re
import sys

from screen_dump import contrast, luminance, read_xwd, write_png

# Columns this far apart or more belong to different places on the panel.
SEPARATE = 40


def box_of(text):
    return tuple(int(v) for v in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$", text).groups())


def area(bare, shown):
    """The panels lie along the top or the bottom edge: the edge (64 rows) with more changes.
    A panel makes room for the item by moving its other contents aside: changed columns that
    show what the bare screen had a fixed distance away (the same for many columns) have moved,
    and are not the item."""
    w, h, before = read_xwd(bare)
    _, _, after = read_xwd(shown)
    best = None
    for rows in (range(0, min(64, h)), range(max(0, h - 64), h)):
        old = [tuple(before(x, y) for y in rows) for x in range(w)]
        new = [tuple(after(x, y) for y in rows) for x in range(w)]
        changed = {x for x in range(w) if old[x] != new[x]}
        if changed and (best is None or len(changed) > len(best[0])):
            best = (changed, old, new, rows)
    if best is None:
        print("nothing changed")
        return 1
    changed, old, new, rows = best
    at = collections.defaultdict(list)
    for x, column in enumerate(old):
        at[column].append(x)
    while True:
        shifts = collections.Counter(
            source - x for x in changed for source in at.get(new[x], ()) if source != x)
        if not shifts or shifts.most_common(1)[0][1] < 8:
            break
        shift = shifts.most_common(1)[0][0]
        changed = {x for x in changed if x + shift not in at.get(new[x], ())}
    if not changed:
        print("only moved")
        return 1
    columns = sorted(changed)
    start, end = columns[-1], columns[-1]
    for x in reversed(columns):
        if start - x >= SEPARATE:
            break
        start = x
    # A column of the item may show what a column elsewhere showed before (the same digit in the
    # panel's clock): the changed columns next to the place belong to it.
    while end + 1 < len(old) and old[end + 1] != new[end + 1]:
        end += 1
    while start > 0 and old[start - 1] != new[start - 1]:
        start -= 1
    ys = [rows[i] for x in range(start, end + 1) for i in range(len(rows)) if old[x][i] != new[x][i]]
    print("%dx%d+%d+%d" % (end - start + 1, max(ys) - min(ys) + 1, start, min(ys)))
    return 0


def groups_of(columns):
    """Runs of used columns; a gap of fewer than three columns (within a glyph, between two
    letters) does not end a run."""
    groups, start, gap = [], None, 0
    for x, used in enumerate(columns + [False] * 3):
        if used:
            start = x if start is None else start
            gap = 0
        elif start is not None:
            gap += 1
            if gap >= 3:
                groups.append((start, x - gap + 1))
                start, gap = None, 0
    return groups


def measure(shown, box, panel_png, ocr_prefix):
    _, _, pixel = read_xwd(shown)
    w, h, x0, y0 = box_of(box)
    rows = [[pixel(x, y) for x in range(x0, x0 + w)] for y in range(y0, y0 + h)]
    write_png(panel_png, w, h, rows)
    # The panel under the item: the most common colour in the box, where the strokes cover little.
    background = collections.Counter(p for row in rows for p in row).most_common(1)[0][0]
    out = [[contrast(p, background) >= 2.0 for p in row] for row in rows]
    groups = groups_of([any(out[y][x] for y in range(h)) for x in range(w)])
    if not groups:
        print("background=#%02x%02x%02x nothing stands out" % background)
        return 1
    for n, (a, b) in enumerate(groups):
        # What lies under this part: the most common colour of its columns and two beside.
        under = collections.Counter(
            row[x] for row in rows for x in range(max(0, a - 2), min(w, b + 2))).most_common(1)[0][0]
        standing = collections.Counter(
            row[x] for row in rows for x in range(a, b) if contrast(row[x], under) >= 2.0)
        ink = standing.most_common(1)[0][0] if standing else under
        # A part on a fill of another colour than the panel's stands out as a box, not as
        # strokes on the panel: it counts as no contrast.
        ratio = contrast(ink, under) if contrast(under, background) < 1.5 else 0.0
        print("part=%d columns=%d-%d background=#%02x%02x%02x ink=#%02x%02x%02x contrast=%.2f"
              % ((n, a, b) + under + ink + (ratio,)))
        write_png("%s-%d.png" % (ocr_prefix, n), *for_ocr(rows, a, b, under))
    return 0


def for_ocr(rows, a, b, background):
    """Columns a to b of the rows four times as large, in grey, dark on light."""
    dark_background = luminance(background) < 0.179

    def grey(p):
        value = int(round(255 * luminance(p) ** (1 / 2.2)))
        return 255 - value if dark_background else value

    scale, margin = 4, 16
    width = (b - a) * scale + 2 * margin
    big = [[255] * width for _ in range(margin)]
    for row in rows:
        line = [255] * margin + [grey(p) for p in row[a:b] for _ in range(scale)] + [255] * margin
        big += [line] * scale
    big += [[255] * width for _ in range(margin)]
    return width, len(big), big, True


def crop(shown, box, out_png):
    _, _, pixel = read_xwd(shown)
    w, h, x0, y0 = box_of(box)
    write_png(out_png, w, h, ([pixel(x, y) for x in range(x0, x0 + w)] for y in range(y0, y0 + h)))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "area":
        sys.exit(area(*sys.argv[2:4]))
    if sys.argv[1] == "crop":
        sys.exit(crop(*sys.argv[2:5]))
    sys.exit(measure(*sys.argv[2:6]))
