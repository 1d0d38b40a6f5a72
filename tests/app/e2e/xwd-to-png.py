#!/usr/bin/env python3
"""Turns an X window dump (xwd, TrueColor ZPixmap of 24 or 32 bits a pixel) into a PNG, so the
end-to-end test can keep a picture of a real window without an image tool installed.

    xwd-to-png.py <in.xwd> <out.png>
"""
import sys

from screen_dump import read_xwd, write_png


def main(source, target):
    width, height, pixel = read_xwd(source)
    write_png(target, width, height,
              ([pixel(x, y) for x in range(width)] for y in range(height)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
