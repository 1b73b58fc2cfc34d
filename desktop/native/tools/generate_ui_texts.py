#!/usr/bin/python3
"""Turns the native text table (TSV: key, English, German; a header row first) into the rows of
a C++ array. In the TSV, \\n stands for a line break and \\\\ for a backslash."""
import sys


def unescape(field):
    out, i = [], 0
    while i < len(field):
        c = field[i]
        if c == "\\" and i + 1 < len(field):
            nxt = field[i + 1]
            out.append({"n": "\n", "t": "\t", "\\": "\\"}[nxt])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def literal(text):
    # Octal escapes for everything outside printable ASCII: they never run into the next byte.
    body = []
    for b in text.encode("utf-8"):
        if b in (0x22, 0x5C):
            body.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            body.append(chr(b))
        else:
            body.append("\\%03o" % b)
    return '"' + "".join(body) + '"'


def main(source, target):
    with open(source, encoding="utf-8", newline="\n") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows, keys = [], set()
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != 3:
            sys.exit(f"{source}:{number}: expected 3 fields, found {len(fields)}")
        key, english, german = (unescape(f) for f in fields)
        if key in keys:
            sys.exit(f"{source}:{number}: duplicate key {key}")
        keys.add(key)
        rows.append(f"    {{{literal(key)}, {literal(english)}, {literal(german)}}},")
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated from ui_texts.tsv; do not edit.\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
