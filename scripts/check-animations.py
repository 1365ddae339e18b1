#!/usr/bin/env python3
"""Checks animations against outside tools: ImageMagick writes them, with
"restore to background", "restore to previous" and no disposal, boxes at
offsets over a full first frame and shapes on a transparent canvas; Pillow
composites them, and KOLVIX shows them headless with --gif89a
--colours=nearest -f -o. The last screen must be Pillow's final composite,
each channel taken to the nearest EGA level, wherever that is opaque.

Usage: check-animations.py [KOLVIX]   (default: build/kolvix beside this script)
Needs ImageMagick's convert, gifsicle and Pillow; prints one line per
animation and exits 1 when one differs.
"""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("check-animations: Pillow is not installed")
    sys.exit(2)

WIDTH, HEIGHT = 160, 100
LEVELS = (0x00, 0x55, 0xAA, 0xFF)


def ega(value):
    return min(LEVELS, key=lambda level: abs(level - value))


def boxes(dispose):
    """convert's arguments: a full first frame, then boxes at offsets."""
    args = ["-dispose", dispose, "-delay", "10", "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:#0000AA"]
    for colour, w, h, x, y in [("#FF5555", 30, 20, 10, 10), ("#55FF55", 40, 30, 35, 25), ("#FFFF55", 25, 50, 80, 40),
                               ("#AA00AA", 60, 20, 95, 70), ("#55FFFF", 20, 20, 5, 60)]:
        args += ["(", "-size", "%dx%d" % (w, h), "xc:" + colour, "-repage", "+%d+%d" % (x, y), ")"]
    return args


def balls(dispose, field=False):
    """convert's arguments: shapes on a transparent canvas, each its own
    frame, after a full frame of one colour (field) or not."""
    args = ["-dispose", dispose, "-delay", "10"]
    if field:
        args += ["-size", "%dx%d" % (WIDTH, HEIGHT), "xc:#00AA00"]
    for colour, shape in [("red", "circle 20,40 30,40"), ("blue", "circle 50,40 62,40"),
                          ("yellow", "rectangle 30,10 90,30"), ("green", "rectangle 70,20 100,60")]:
        args += ["(", "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:none", "-fill", colour, "-draw", shape, ")"]
    return args


def compare(got, want):
    """Pixels of Pillow's composite that are opaque and differ (reduced to
    the EGA's levels), the first of them, and how many are transparent:
    where an animation leaves its canvas transparent the EGA shows the
    background colour, Pillow the transparent index's."""
    differing, first, clear = 0, None, 0
    for y in range(HEIGHT):
        for x in range(WIDTH):
            r, g, b, a = want.getpixel((x, y))
            if a == 0:
                clear += 1
                continue
            expected = (ega(r), ega(g), ega(b))
            if got.getpixel((x, y)) != expected:
                differing += 1
                first = first or (x, y, got.getpixel((x, y)), expected)
    return differing, first, clear


# Where Pillow and the format part: after a frame with a transparent index,
# Pillow restores "to background" as transparent, which its RGB composite
# shows as the transparent index's colour (here over an opaque first frame,
# opaque black); the format, and KOLVIX, restore the background colour.
KNOWN = {"field-background": "Pillow restores a frame with a transparent index to that index's colour"}


def check(kolvix, folder, name, args, one_map):
    gif = os.path.join(folder, name + ".gif")
    subprocess.run(["convert"] + args + ["-loop", "0", gif], check=True)
    if one_map:
        # One global map for every frame: Pillow takes a frame's own map for
        # the colour of "restore to background", the format the screen's.
        subprocess.run(["gifsicle", "--colors=16", "-o", gif, gif], check=True, capture_output=True)
    with Image.open(gif) as im:
        im.seek(im.n_frames - 1)
        want = im.convert("RGBA")
    prefix = os.path.join(folder, name)
    run = subprocess.run([kolvix, "--display=headless", "--gif89a", "--colours=nearest", "--keys=q",
                          "--snapshot=" + prefix, "-f", "-o", gif], capture_output=True)
    if run.returncode != 0:
        return "exit code %d: %s" % (run.returncode, run.stderr.decode(errors="replace").strip())
    with Image.open(prefix + "-001.png") as shot:
        got = shot.convert("RGB")
    differing, first, clear = compare(got, want)
    if differing and name in KNOWN:
        return "known: %d pixels differ (%s), the first at %d,%d: %s for %s" % (
            (differing, KNOWN[name]) + first)
    if differing:
        return "%d pixels differ, the first at %d,%d: %s for %s" % ((differing,) + first)
    return "the last screen is Pillow's composite" + (" (%d pixels transparent there)" % clear if clear else "")


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    kolvix = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build", "kolvix")
    faults = 0
    with tempfile.TemporaryDirectory() as folder:
        for dispose in ("Background", "Previous", "None"):
            for name, args, one_map in (("boxes", boxes(dispose), True), ("balls", balls(dispose), False),
                                        ("field", balls(dispose, True), False)):
                result = check(kolvix, folder, name + "-" + dispose.lower(), args, one_map)
                print("%-16s %s" % (name + " " + dispose, result))
                faults += not result.startswith(("the last screen", "known: "))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
