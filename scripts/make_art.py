#!/usr/bin/env python3
"""Draws the module's picture (bitmap 101, 61 x 186) and icon (100, 32 x 32 and 16 x 16).

Both show a parcel with an arrow going into it over a blue band. The bitmap is an 8-bit
run-length-coded picture with a 16-colour palette, the icon 4-bit: together they cost the
module about 3 KiB. Run it again after changing the drawing:
    scripts/make_art.py resources
"""
import struct
import sys

PALETTE = [
    (0x10, 0x2a, 0x4c), (0x16, 0x36, 0x60), (0x1c, 0x43, 0x74), (0x23, 0x51, 0x88),
    (0x2b, 0x60, 0x9c), (0x35, 0x70, 0xae), (0x42, 0x82, 0xbe), (0x52, 0x94, 0xcc),
    (0xc8, 0x96, 0x50),  # 8 parcel front
    (0xe2, 0xb4, 0x6c),  # 9 parcel top
    (0x9a, 0x6c, 0x34),  # 10 parcel side
    (0xff, 0xff, 0xff),  # 11 white (arrow)
    (0x30, 0x20, 0x10),  # 12 outline
    (0xf0, 0xd8, 0x98),  # 13 tape
    (0xd4, 0xe4, 0xf4),  # 14 pale band
    (0x00, 0x00, 0x00),  # 15 black
]


def parcel(width, height, cx, top, size):
    """Pixel colours of a parcel of `size` pixels wide whose lid starts at row `top`, and an
    arrow above it pointing down into it, over a transparent (None) field."""
    pix = [[None] * width for _ in range(height)]
    half = size // 2
    lid = max(2, size // 4)
    left, right = cx - half, cx + half
    bottom = top + lid + size * 3 // 4
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if y < top + lid:
                colour = 9  # the lid seen from above
            elif x > right - max(1, size // 6):
                colour = 10  # the side in shade
            else:
                colour = 8
            if abs(x - cx) <= max(0, size // 16) and colour != 10:
                colour = 13  # the tape
            edge = y in (top, bottom) or x in (left, right) or y == top + lid
            pix[y][x] = 12 if edge else colour
    # The arrow: a shaft and a head whose tip enters the lid.
    shaft = max(1, size // 10)
    tip = top + lid // 2
    head = max(2, size // 4)
    for y in range(max(0, tip - head - size // 2), tip - head + 1):
        for x in range(cx - shaft, cx + shaft + 1):
            pix[y][x] = 11
    for row in range(head + 1):
        y = tip - head + row
        spread = head - row
        for x in range(cx - spread, cx + spread + 1):
            pix[y][x] = 12 if abs(x - cx) == spread else 11
    return pix


def picture():
    width, height = 61, 186
    rows = []
    box = parcel(width, height, 30, 96, 36)
    for y in range(height):
        band = min(7, y * 8 // height)
        row = []
        for x in range(width):
            colour = box[y][x]
            if colour is None:
                colour = band
                # Two pale stripes across the top and the foot.
                if 14 <= y <= 16 or height - 20 <= y <= height - 18:
                    colour = 14
            row.append(colour)
        rows.append(row)
    return width, height, rows


def rle8(rows, width):
    data = bytearray()
    for row in reversed(rows):  # bottom-up
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 255 and row[x + run] == row[x]:
                run += 1
            data += bytes((run, row[x]))
            x += run
        data += b"\x00\x00"  # end of line
    data += b"\x00\x01"  # end of picture
    return bytes(data)


def palette_bytes(count):
    out = bytearray()
    for r, g, b in PALETTE[:count]:
        out += bytes((b, g, r, 0))
    return bytes(out)


def write_bitmap(path):
    width, height, rows = picture()
    bits = rle8(rows, width)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(bits), 2835, 2835, 16, 16)
    pal = palette_bytes(16)
    offset = 14 + len(info) + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + pal + bits)


def icon_image(size):
    pix = parcel(size, size, size // 2 - 1, size * 5 // 16, size * 9 // 16)
    xor = bytearray()
    mask = bytearray()
    stride = (size // 2 + 3) & ~3
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        line = bytearray(stride)
        mline = bytearray(mask_stride)
        for x in range(size):
            colour = pix[y][x]
            if colour is None:
                colour = 0
                mline[x // 8] |= 0x80 >> (x % 8)
            line[x // 2] |= colour << (4 if x % 2 == 0 else 0)
        xor += line
        mask += mline
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    return info + palette_bytes(16) + bytes(xor) + bytes(mask)


def write_icon(path):
    images = [(32, icon_image(32)), (16, icon_image(16))]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "resources"
    write_bitmap(folder + "/yelsfx.bmp")
    write_icon(folder + "/yelsfx.ico")
