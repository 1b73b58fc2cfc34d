#!/usr/bin/python3
"""Re-encodes an 8-bit RGBA PNG as a 16-bit-per-channel RGBA PNG and writes its bytes as the
body of a C++ byte array: the window icon, made from the rendered house mark."""
import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def decode_rgba8(data):
    idat, width, height = b"", 0, 0
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 6:
                sys.exit("expected an 8-bit RGBA PNG")
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF
        rows.append(line)
        prev = line
    return width, height, rows


def encode_rgba16(width, height, rows):
    raw = b"".join(b"\0" + bytes(v for x in row for v in (x, x)) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(source, target):
    png = encode_rgba16(*decode_rgba8(open(source, "rb").read()))
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated; do not edit.\n")
        for i in range(0, len(png), 16):
            f.write("".join("0x%02x," % b for b in png[i:i + 16]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
