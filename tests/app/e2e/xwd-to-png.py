#!/usr/bin/env python3
"""Turns an X window dump (xwd, TrueColor ZPixmap of 24 or 32 bits a pixel) into a PNG, so the
end-to-end test can keep a picture of a real window without an image tool installed.

    xwd-to-png.py <in.xwd> <out.png>
"""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    header_size, = struct.unpack(">I", data[0:4])
    fields = struct.unpack(">25I", data[0:100])
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _colormap_entries, ncolors, _w, _h, _x, _y, _border) = fields
    if bits_per_pixel not in (24, 32):
        sys.exit("unsupported dump: %d bits a pixel" % bits_per_pixel)
    offset = header_size + ncolors * 12
    pixels = data[offset:]
    step = bits_per_pixel // 8
    endian = "<" if byte_order == 0 else ">"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        for x in range(width):
            chunk = line[x * step:(x + 1) * step]
            value = int.from_bytes(chunk, "little" if endian == "<" else "big")
            rows += bytes((channel(value, red_mask), channel(value, green_mask),
                           channel(value, blue_mask)))

    def block(kind, body):
        out = struct.pack(">I", len(body)) + kind + body
        return out + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += block(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += block(b"IDAT", zlib.compress(bytes(rows), 9))
    png += block(b"IEND", b"")
    open(target, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
