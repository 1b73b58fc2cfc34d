#!/usr/bin/python3
"""Writes text files as C++ string literals (octal escapes outside printable ASCII), one per
file and separated by commas, so that the output can fill an array; a file that is not there
yet gives an empty literal.

Usage: embed_text.py TARGET SOURCE..."""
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


def main(target, sources):
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated from %s; do not edit.\n" % ", ".join(os.path.basename(s) for s in sources))
        literals = []
        for source in sources:
            data = open(source, "rb").read() if os.path.exists(source) else b""
            literals.append("\n".join(literal_lines(data)))
        f.write(",\n".join(literals) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
