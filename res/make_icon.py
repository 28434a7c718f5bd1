#!/usr/bin/python3
"""Makes the launcher's icon file from the logo.

    make_icon.py LOGO OUT.ico

Five square images, 256, 64, 48, 32 and 16 pixels, each stored as a 32-bit
RGBA PNG (Windows reads PNG entries since Vista, and PNG keeps the file
small). ImageMagick does the scaling; the ICO container is written here,
because ImageMagick stores the small sizes as bitmaps.

ICO layout (little-endian): ICONDIR = reserved u16 0, type u16 1, count u16;
then per image ICONDIRENTRY = width u8, height u8 (0 means 256), colours u8 0,
reserved u8 0, planes u16 1, bits per pixel u16 32, size u32, offset u32;
then the PNG images in the same order.
"""
import os
import struct
import subprocess
import sys
import tempfile

SIZES = (256, 64, 48, 32, 16)
CONVERT = "/usr/bin/convert"


def png_of(logo, size, scratch):
    out = os.path.join(scratch, f"{size}.png")
    # Fit the logo into the square, centred on transparency; drop metadata
    # and time stamps so that the same logo always gives the same bytes.
    subprocess.run([CONVERT, logo, "-resize", f"{size}x{size}", "-background", "none", "-gravity", "center",
                    "-extent", f"{size}x{size}", "-strip", "-define", "png:exclude-chunks=date,time",
                    f"PNG32:{out}"], check=True)
    with open(out, "rb") as f:
        data = f.read()
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if data[:8] != b"\x89PNG\r\n\x1a\n" or (width, height, depth, colour) != (size, size, 8, 6):
        sys.exit(f"make_icon: {CONVERT} did not give a {size}x{size} RGBA PNG")
    return data


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    logo, target = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        images = [png_of(logo, s, scratch) for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header + entries + b"".join(images))
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
