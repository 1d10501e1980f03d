#!/usr/bin/env python3
"""Packs square 32-bit RGBA PNG files, unchanged, into one Windows .ico file.

ImageMagick 6 stores the smaller images of an .ico as bitmaps; Windows takes PNG for every size,
and PNG keeps the file small and the alpha exact, so the directory is written here instead.

Usage: pack_ico.py OUTPUT.ico IMAGE.png...
"""

import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RGBA = 6


def read_png(path):
    """The bytes of a PNG file and its side in pixels; exits with a message if it cannot go in an .ico."""
    with open(path, "rb") as f:
        data = f.read()
    # The IHDR chunk always comes first: length (13), type, then width, height, depth, colour type.
    if len(data) < 33 or data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"pack_ico: {path} is not a PNG file")
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"pack_ico: {path} is {width}x{height}; an icon image is square, 1 to 256 pixels")
    if depth != 8 or colour_type != RGBA:
        sys.exit(f"pack_ico: {path} has bit depth {depth}, colour type {colour_type}; 8-bit RGBA is needed")
    return data, width


def pack(images):
    """The .ico bytes for (png bytes, side) pairs, in the order given."""
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, image count
    entries, payload = b"", b""
    offset = len(header) + 16 * len(images)
    for data, side in images:
        # A side of 256 is written as 0 in the one-byte fields.
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    return header + entries + payload


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: pack_ico.py OUTPUT.ico IMAGE.png...")
    output, inputs = argv[1], argv[2:]
    ico = pack([read_png(path) for path in inputs])
    partial = output + ".part"
    with open(partial, "wb") as f:
        f.write(ico)
    os.replace(partial, output)


if __name__ == "__main__":
    main(sys.argv)
