"""What the end-to-end tests read from X window dumps (xwd), without an image library: the
pixels of a dump, a PNG of rows of pixels, and the contrast of two colours as WCAG counts it."""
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
