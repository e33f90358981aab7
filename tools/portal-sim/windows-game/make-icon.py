#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the sample Windows game's icon, a disc in a white ring on deep blue, unlike any of the
# client's own game images, so that an installed game shows:
#   make-icon.py bmp OUT.bmp          a 32 x 32, 24-bit BMP with a gold disc (icon.bmp)
#   make-icon.py ico OUT.ico          an icon file with 16 and 32 pixel images and a green disc,
#                                     built into the game's .exe, so that an icon read from the
#                                     program shows apart from the bitmap
import struct
import sys

GOLD = (0x30, 0xC0, 0xF0)  # blue, green, red
GREEN = (0x40, 0xD0, 0x30)


def pixels(size, disc):
    """Bottom-up rows of (blue, green, red) triples; the drawing is the same either way."""
    centre = (size - 1) / 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            distance = (((x - centre) ** 2 + (y - centre) ** 2) ** 0.5) * 32 / size
            if distance < 11:
                row.append(disc)
            elif distance < 14:
                row.append((0xFF, 0xFF, 0xFF))
            else:
                row.append((0x80, 0x30, 0x10))
        rows.append(row)
    return rows


def bmp(size, disc):
    data = b"".join(bytes(c) for row in pixels(size, disc) for c in row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def icon_image(size, disc):
    """A 32-bit DIB as icon files hold it: double height, colour rows, then the AND mask."""
    colour = b"".join(bytes(c) + b"\xff" for row in pixels(size, disc) for c in row)
    mask_row = ((size + 31) // 32) * 4
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour), 0, 0, 0, 0)
    return info + colour + bytes(mask_row * size)


def ico(sizes, disc):
    images = [icon_image(size, disc) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


kind, path = sys.argv[1], sys.argv[2]
with open(path, "wb") as out:
    out.write(bmp(32, GOLD) if kind == "bmp" else ico([16, 32], GREEN))
