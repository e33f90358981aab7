#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the sample Windows game's icon: a 32 x 32, 24-bit BMP (a gold disc in a white ring on
# deep blue), unlike any of the client's own game images, so that an installed game shows.
import struct
import sys

SIZE = 32
pixels = bytearray()
for y in range(SIZE):  # bottom-up in a BMP; the disc is the same either way
    for x in range(SIZE):
        distance = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        if distance < 11:
            pixels += bytes((0x30, 0xC0, 0xF0))  # blue, green, red
        elif distance < 14:
            pixels += bytes((0xFF, 0xFF, 0xFF))
        else:
            pixels += bytes((0x80, 0x30, 0x10))
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(sys.argv[1], "wb") as out:
    out.write(header + info + pixels)
