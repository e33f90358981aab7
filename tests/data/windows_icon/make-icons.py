#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the icon test files into the folder given: two .ico files of one colour per image,
the resource script that puts them in a program as two icon groups, and a plain .bmp.

Every image is filled with its own colour, and its top-left pixel is see-through, so a test
can tell which image it got and that it was not read upside down.
"""
import struct
import sys
import zlib
from pathlib import Path


def row_bytes(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def and_mask(size):
    """One bit a pixel, rows bottom-up: only the top-left pixel is masked out."""
    rows = []
    for y in reversed(range(size)):
        row = bytearray(row_bytes(size))
        if y == 0:
            row[0] = 0x80
        rows.append(bytes(row))
    return b"".join(rows)


def dib(size, colour, bit_count):
    """A bitmap as icons store it: the header's height counts the AND mask too."""
    r, g, b = colour
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bit_count, 0, 0, 0, 0, 0, 0)
    palette = b""
    pixels = []
    for y in reversed(range(size)):
        row = bytearray()
        if bit_count == 32:
            for x in range(size):
                row += bytes((b, g, r, 0 if (x, y) == (0, 0) else 255))
        elif bit_count == 24:
            row += bytes((b, g, r)) * size
        elif bit_count in (4, 8):
            # Entry 0 is black, entry 1 the colour; the masked pixel is 0.
            per_byte = 8 // bit_count
            indexes = [0 if (x, y) == (0, 0) else 1 for x in range(size)]
            for start in range(0, size, per_byte):
                value = 0
                for i in indexes[start:start + per_byte]:
                    value = (value << bit_count) | i
                row.append(value)
        row += bytes(row_bytes(size * bit_count) - len(row))
        pixels.append(bytes(row))
    if bit_count <= 8:
        entries = [(0, 0, 0), (b, g, r)] + [(0, 0, 0)] * ((1 << bit_count) - 2)
        palette = b"".join(bytes((eb, eg, er, 0)) for eb, eg, er in entries)
    return header + palette + b"".join(pixels) + and_mask(size)


def png(size, colour):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes(colour) + bytes((0 if (x, y) == (0, 0) else 255,))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def ico(images):
    """images: (size, bit count, data)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bit_count, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bit_count, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def bmp(width, height, colour):
    r, g, b = colour
    stride = row_bytes(width * 24)
    pixels = (bytes((b, g, r)) * width + bytes(stride - width * 3)) * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 54) + header + pixels


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "first.ico").write_bytes(ico([
        (16, 32, dib(16, (255, 0, 0), 32)),
        (32, 8, dib(32, (0, 255, 0), 8)),
        (48, 32, png(48, (0, 0, 255))),
    ]))
    (out / "second.ico").write_bytes(ico([
        (16, 4, dib(16, (255, 255, 0), 4)),
        (32, 24, dib(32, (255, 0, 255), 24)),
    ]))
    # A named group comes before every numbered one, whatever the file order.
    (out / "icons.rc").write_text('5 ICON "second.ico"\nAPPICON ICON "first.ico"\n')
    (out / "plain.bmp").write_bytes(bmp(20, 10, (255, 128, 0)))


if __name__ == "__main__":
    main()
