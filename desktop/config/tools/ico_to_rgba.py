#!/usr/bin/python3
"""Writes the 16x16 image of an ICO file as RGBA bytes, rows top to bottom, as the body of a
C++ byte array. ICO keeps 32-bit images as bottom-up BGRA rows."""
import struct
import sys


def rgba16(ico):
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1:
        sys.exit("not an icon file")
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        if (w, h) != (16, 16):
            continue
        data = ico[offset:offset + size]
        if data[:4] == b"\x89PNG":
            sys.exit("the 16-pixel image is stored as PNG")
        header, width, height2, _, bitcount = struct.unpack_from("<IiiHH", data, 0)
        if width != 16 or height2 != 32 or bitcount != 32:
            sys.exit("the 16-pixel image is not a 32-bit bitmap")
        rows = [data[header + r * 64:header + (r + 1) * 64] for r in range(16)]
        out = bytearray()
        for row in reversed(rows):
            for p in range(16):
                b, g, r, a = row[4 * p:4 * p + 4]
                out += bytes((r, g, b, a))
        return bytes(out)
    sys.exit("no 16-pixel image")


def main(source, target):
    with open(source, "rb") as f:
        pixels = rgba16(f.read())
    assert len(pixels) == 1024
    lines = [", ".join(str(b) for b in pixels[i:i + 16]) + "," for i in range(0, 1024, 16)]
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated from icon.ico; do not edit.\n" + "\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
