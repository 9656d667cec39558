#!/usr/bin/env python3
"""Draws Cleavix's icon (Cleavix.ico) and banner (banner.bmp): our own pictures, made here
from a few shapes and a small pixel font, so they can be drawn again at any time:
    python3 src/res/make_art.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FONT = {  # 5x7 capitals and digits, one string per row
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, w, h, color=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[color] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def text(self, x, y, s, scale, c):
        for ch in s:
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        for dy in range(scale):
                            for dx in range(scale):
                                self.put(x + gx * scale + dx, y + gy * scale + dy, c)
            x += 6 * scale


def shield(cv, cx, cy, r, body, edge, mark):
    """A shield with a cleaving diagonal: the product's mark."""
    for y in range(cv.h):
        for x in range(cv.w):
            dx, dy = (x - cx) / r, (y - cy) / r
            # upper half: a rounded rectangle; lower half: a point
            inside = abs(dx) <= 0.8 and -0.9 <= dy <= 0.1 or (dy > 0.1 and abs(dx) <= 0.8 * (1 - (dy - 0.1) / 0.9))
            if not inside:
                continue
            border = not (abs(dx) <= 0.68 and -0.78 <= dy <= 0.1 or (dy > 0.1 and abs(dx) <= 0.68 * (1 - (dy - 0.1) / 0.8)))
            if border:
                cv.put(x, y, edge)
            elif abs(dx + dy * 0.9 + 0.05) < 0.12:
                cv.put(x, y, mark)
            else:
                cv.put(x, y, body)


def icon_image(size):
    cv = Canvas(size, size)
    shield(cv, size / 2 - 0.5, size / 2, size * 0.5, (40, 110, 200, 255), (20, 40, 90, 255), (245, 245, 250, 255))
    return cv


def write_ico(path, images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for cv in images:
        w, h = cv.w, cv.h
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        xor = b"".join(struct.pack("BBBB", b, g, r, a) for row in reversed(cv.px) for (r, g, b, a) in row)
        mask_row = ((w + 31) // 32) * 4
        andmask = b"".join(
            bytes(int("".join("0" if row[x + i][3] else "1" for i in range(8)), 2) for x in range(0, w, 8)).ljust(mask_row, b"\0")
            for row in reversed(cv.px))
        blob = header + xor + andmask
        entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs))


def write_bmp(path, cv):
    row = (cv.w * 3 + 3) & ~3
    data = b"".join(b"".join(struct.pack("BBB", b, g, r) for (r, g, b, a) in line).ljust(row, b"\0") for line in reversed(cv.px))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def banner():
    w, h = 544, 125
    cv = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            t = x / w
            wave = 0.5 + 0.5 * math.sin(x / 23.0 + y / 31.0)
            r = int(18 + 30 * t + 8 * wave)
            g = int(48 + 60 * t + 10 * wave)
            b = int(110 + 90 * t + 12 * wave)
            cv.put(x, y, (r, g, b, 255))
    shield(cv, 66, 62, 50, (40, 110, 200, 255), (230, 235, 245, 255), (245, 245, 250, 255))
    cv.text(140, 28, "CLEAVIX", 7, (250, 250, 252, 255))
    cv.text(142, 90, "QUILLMOTH REMOVAL TOOL", 2, (200, 220, 245, 255))
    return cv


if __name__ == "__main__":
    write_ico(os.path.join(HERE, "Cleavix.ico"), [icon_image(32), icon_image(16)])
    write_bmp(os.path.join(HERE, "banner.bmp"), banner())
    print("wrote Cleavix.ico and banner.bmp")
