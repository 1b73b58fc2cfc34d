#!/usr/bin/python3
"""Writes a text file as the body of a C++ string literal (octal escapes outside printable
ASCII), or an empty literal when the file is not there yet."""
import os
import sys


def literal_lines(data):
    out, line = [], []
    for b in data:
        if b in (0x22, 0x5C):
            line.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # no trigraph surprises with '?'
            line.append(chr(b))
        else:
            line.append("\\%03o" % b)
        if b == 0x0A:
            out.append('"' + "".join(line) + '"')
            line = []
    if line or not out:
        out.append('"' + "".join(line) + '"')
    return out


def main(source, target):
    data = open(source, "rb").read() if os.path.exists(source) else b""
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated from %s; do not edit.\n" % os.path.basename(source))
        f.write("\n".join(literal_lines(data)) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
