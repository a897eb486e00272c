#!/usr/bin/env python3
"""Compares two PNG pictures of text screens cell by cell (8 x 16 pixels a cell,
as ansilove draws with its default font): every pixel of EXPECTED must be the same
colour in ACTUAL, which may be taller. Prints the cells that differ and exits 1
when any do. Reads the PNGs itself (no imaging library needed).

    png_cells.py EXPECTED ACTUAL
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i : i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    if interlace or colour not in (2, 3, 6) or (colour != 3 and depth != 8):
        sys.exit(f"{path}: PNG kind {colour}/{depth} not handled")
    channels = {2: 3, 3: 1, 6: 4}[colour]
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = prev[x]
            c = prev[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if colour == 3:
            per_byte = 8 // depth
            mask = (1 << depth) - 1
            pixels = []
            for x in range(width):
                byte = line[x // per_byte]
                shift = (per_byte - 1 - x % per_byte) * depth
                pixels.append(palette[(byte >> shift) & mask])
        else:
            pixels = [tuple(line[x * channels : x * channels + 3]) for x in range(width)]
        rows.append(pixels)
    return width, height, rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ew, eh, expected = read_png(sys.argv[1])
    aw, ah, actual = read_png(sys.argv[2])
    if aw != ew or ah < eh:
        print(f"sizes differ: expected {ew}x{eh}, actual {aw}x{ah}")
        return 1
    bad = set()
    for y in range(eh):
        for x in range(ew):
            if expected[y][x] != actual[y][x]:
                bad.add((y // 16 + 1, x // 8 + 1))
    if bad:
        shown = ", ".join(f"{r};{c}" for r, c in sorted(bad)[:20])
        print(f"{len(bad)} cells differ (row;column): {shown}")
        return 1
    print(f"all {ew // 8 * (eh // 16)} cells match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
