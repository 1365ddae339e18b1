#!/usr/bin/env python3
# Writes the fuzzers' own seeds beside this script: small legal pictures
# that reach what the large ones of the corpus reach only past the pixel
# budget (a view that pans, several images, local maps, transparency,
# interlace), so that mutations start from there.
import os, struct
OUT = os.path.dirname(os.path.abspath(__file__))

def header(w, h, flags, bg, sig=b"GIF87a"):
    return sig + struct.pack("<HHBBB", w, h, flags, bg, 0)

def cmap(n):
    return bytes(((i * 37) & 255, (i * 91) & 255, (i * 53) & 255)[k] for i in range(n) for k in range(3))

def imgdesc(l, t, w, h, flags):
    return b"," + struct.pack("<HHHHB", l, t, w, h, flags)

def graphic_control(transparent):
    flags = 1 if transparent is not None else 0
    return b"!\xf9\x04" + bytes([flags, 0, 0, transparent or 0, 0])

# Each pixel as its own root code, a clear code first and after every
# 1000 codes, then the end code; the widths grow as a decoder defines an
# entry for every code but the first after a clear.
def image_data(size, pixels):
    clear, end = 1 << size, (1 << size) + 1
    state = {"bits": 0, "nbits": 0}
    out = bytearray()
    def put(c, width):
        state["bits"] |= c << state["nbits"]; state["nbits"] += width
        while state["nbits"] >= 8:
            out.append(state["bits"] & 255); state["bits"] >>= 8; state["nbits"] -= 8
    width = size + 1
    for i, p in enumerate(pixels):
        if i % 1000 == 0:
            put(clear, width)
            width, nxt, limit = size + 1, clear + 2, 1 << (size + 1)
            put(p, width)
            continue
        put(p, width)
        if nxt < limit: nxt += 1
        if nxt >= limit and width < 12: limit <<= 1; width += 1
    put(end, width)
    if state["nbits"]: out.append(state["bits"] & 255)
    blocks = bytearray([size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]; blocks.append(len(chunk)); blocks += chunk
    return bytes(blocks) + b"\x00"

def pattern(w, h, colours):
    return [(x * 3 + y * 5 + (x * y) // 7) % colours for y in range(h) for x in range(w)]

def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f: f.write(data)

# A screen much taller than the 350 rows with a small image: drawn within
# the budget, then viewed, where the panning keys move it.
write("tall_screen_small_image.gif",
      header(16, 1200, 0x81, 0) + cmap(4) + imgdesc(0, 0, 16, 16, 0) +
      image_data(2, pattern(16, 16, 4)) + b";")
# An interlaced image of 13 rows: all four passes, the last one short.
write("interlaced_13_rows.gif",
      header(24, 13, 0x82, 0) + cmap(8) + imgdesc(0, 0, 24, 13, 0x40) +
      image_data(3, pattern(24, 13, 8)) + b";")
# Three images in turn: a local map larger than the global one, a smaller
# one, then the global map's count again; a comment between them.
write("three_images_local_maps.gif",
      header(40, 30, 0x81, 2) + cmap(4) +
      imgdesc(0, 0, 20, 15, 0x87) + cmap(256) + image_data(8, pattern(20, 15, 256)) +
      b"!\xfe\x05hello\x00" +
      imgdesc(20, 0, 20, 15, 0x80) + cmap(2) + image_data(2, pattern(20, 15, 2)) +
      imgdesc(10, 15, 20, 15, 0) + image_data(2, pattern(20, 15, 4)) + b";")
# GIF89a: a window drawn over a background image, its transparent index
# left undrawn; a graphic control extension without transparency after.
write("gif89a_transparent_window.gif",
      header(32, 32, 0x82, 1, b"GIF89a") + cmap(8) +
      imgdesc(0, 0, 32, 32, 0) + image_data(3, pattern(32, 32, 8)) +
      graphic_control(5) + imgdesc(8, 8, 16, 16, 0) +
      image_data(3, [5 if 4 <= x < 12 and 4 <= y < 12 else 6 for y in range(16) for x in range(16)]) +
      graphic_control(None) + imgdesc(0, 28, 32, 4, 0) + image_data(3, pattern(32, 4, 8)) + b";")
# Wider than every screen, at 912 pixels: columns beyond the edge dropped.
write("wide_picture_912.gif",
      header(912, 8, 0x83, 3) + cmap(16) + imgdesc(0, 0, 912, 8, 0) +
      image_data(4, pattern(912, 8, 16)) + b";")
# Rows long enough to be placed a byte at a time. Two colours over the
# whole 640-pixel row, background 1 (skipped unless overwrite is on).
write("two_colour_rows_640.gif",
      header(640, 24, 0x80, 1) + cmap(2) + imgdesc(0, 0, 640, 24, 0) +
      image_data(2, [(x // 3 + y) % 2 if (x // 50 + y) % 4 else (x * 7 // 5 + y) % 2 for y in range(24) for x in range(640)]) + b";")
# Enlarged two and three times: a 213-pixel screen, 256 colours, an image
# at a left edge that is not a multiple of 8, runs and single pixels.
write("enlarged_256_offset.gif",
      header(213, 40, 0x87, 9) + cmap(256) + imgdesc(3, 2, 201, 30, 0) +
      image_data(8, [(x // 9 * 17 + y) % 256 if x % 23 else (x * y) % 256 for y in range(30) for x in range(201)]) + b";")
# GIF89a, interlaced, with a transparent index, over a screen wider than
# 640: the image crosses the right edge.
write("transparent_interlaced_across_edge.gif",
      header(1000, 30, 0x84, 0, b"GIF89a") + cmap(32) + graphic_control(7) +
      imgdesc(560, 0, 400, 30, 0x40) +
      image_data(5, [7 if (x + y) % 11 < 4 else (x // 5 + y) % 32 for y in range(30) for x in range(400)]) + b";")
# Rows near the end of video memory at 80 bytes a row: the offsets wrap
# inside row 819.
write("rows_through_64k.gif",
      header(640, 830, 0x83, 0) + cmap(16) + imgdesc(5, 815, 600, 6, 0) +
      image_data(4, [(x // 4 + y * 3) % 16 for y in range(6) for x in range(600)]) + b";")

# Found by the fuzzer: a 1x1 screen (every pixel a block filling the
# screen) with a wide image whose data ends early, so that with a colour
# choice its held rows are placed after the decoder has returned; the
# break must reach those rows as it reaches the decoder's own.
write("held_rows_screen_blocks.gif", bytes.fromhex(
    "474946383961010001000000002c000000000120012a810000ff221100ff00bf"
    "370001000000002c000000000120011080c0020f085040020c001f1f1f1f1f1f"
    "1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f"
    "1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1fff3300ff020128002c00"
    "00300c010000000100013fb63bb6b9c7285e5e5e5e0021f9040032000028003b"))

# Found by the fuzzer: three 8x8 images sharing the table, the third's
# damaged walks looping through stale entries (4096 characters a code),
# so that its data ends just as a row ends where the row buffer slides:
# that row must still be handed on.
write("row_end_at_the_slide.gif", bytes.fromhex(
    "47494638396108000800910000ff000000ff000000ff00000021ff0b4e455453"
    "43415045322e30030100000021f90400320000002c0000000008000800000207"
    "848fa9cbed5d000021f90400320000002c00000000080008000002078c8fa9cb"
    "ed5d000021f90400320000002c0000000008000800000207d48fa9cbed7d0000"
    "3b"))
