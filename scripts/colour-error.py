#!/usr/bin/python3
"""Measures how near KOLVIX's nearest and dithered colours come to a picture's own.

Each picture is shown headless with -f -o (the 640 x 350 mode, no enlargement,
every pixel drawn) and --colours=nearest and --colours=dither; the snapshot is
compared with the picture's own colours over what the screen shows of it, as
the mean RGB error per pixel, both as the Euclidean distance and as the mean
absolute channel difference. The anchors are ImageMagick's own 16 colours
(-colors 16, no dither), each moved to the nearest of the EGA's 64: the
picture in those colours for nearest, and ImageMagick's Floyd-Steinberg
dither to them for dither. Dithered pictures are compared after a Gaussian
blur of 1.5 pixels of both images. Prints one row per picture with the
ratios (KOLVIX's error over the anchor's) and a mean; the goals: nearest at
most 1.0 on every picture; dither at most 1.5 on any and 1.2 on average.

Usage:
  colour-error.py --make DIR            writes a varied set of 256-colour pictures to DIR
  colour-error.py KOLVIX PICTURE...     measures (KOLVIX: the built binary)

Needs /usr/bin/python3 with Pillow and numpy, and ImageMagick's convert.
"""
import os
import subprocess
import sys
import tempfile

import numpy
from PIL import Image, ImageFilter

SCREEN_W, SCREEN_H = 640, 350
LEVELS = numpy.array([0, 85, 170, 255], dtype=numpy.float64)
EGA = numpy.array([[r, g, b] for r in LEVELS for g in LEVELS for b in LEVELS])

# name: ImageMagick's arguments before the output (each made a 256-colour GIF).
PICTURES = {
    "logo": ["logo:"],
    "rose": ["rose:"],
    "rose-large": ["rose:", "-resize", "800%"],
    "wizard": ["wizard:"],
    "wizard-large": ["wizard:", "-resize", "125%"],
    "plasma-320": ["-seed", "7", "-size", "320x200", "plasma:fractal"],
    "plasma-640": ["-seed", "3", "-size", "640x350", "plasma:red-blue"],
    "plasma-1024": ["-seed", "11", "-size", "1024x768", "plasma:"],
    "gradient-red-blue": ["-size", "640x350", "gradient:red-blue"],
    "gradient-grey": ["-size", "256x256", "gradient:black-white"],
    "gradient-radial": ["-size", "400x300", "radial-gradient:yellow-navy"],
    "gradient-rainbow": ["-size", "600x60", "gradient:", "-rotate", "90", "-function", "sinusoid", "1,90",
                         "(", "-size", "60x600", "gradient:red-lime", ")", "-compose", "multiply", "-composite",
                         "-rotate", "-90"],
    "granite": ["-size", "400x300", "tile:granite:"],
    "netscape": ["netscape:"],
    "hald": ["hald:6"],
    "photo-noise": ["-seed", "5", "-size", "640x350", "plasma:", "-attenuate", "0.4", "+noise", "Gaussian",
                    "-blur", "0x1"],
    "photo-large": ["-seed", "9", "-size", "900x700", "plasma:green-yellow", "-attenuate", "0.3", "+noise",
                    "Gaussian"],
}


def make(directory):
    os.makedirs(directory, exist_ok=True)
    for name, arguments in PICTURES.items():
        path = os.path.join(directory, name + ".gif")
        subprocess.run(["convert"] + arguments + ["-colors", "256", path], check=True)
    print("wrote %d pictures to %s" % (len(PICTURES), directory))


def scale_factors(w, h):
    """What -f gives: no enlargement, but pictures 241 to 350 rows high take the 350-line mode's own factors."""
    if 240 < h <= SCREEN_H:
        return max(1, SCREEN_W // w) if w < SCREEN_W else 1, 1
    return 1, 1


def on_screen(rgb, xs, ys):
    """A picture as the screen shows it: enlarged by whole factors, cut at the screen's edges."""
    enlarged = rgb.repeat(ys, axis=0).repeat(xs, axis=1)
    return enlarged[:SCREEN_H, :SCREEN_W]


def own_colours(path):
    """The picture's first image over its logical screen, as RGB, as the screen shows it, and its factors."""
    image = Image.open(path)
    rgb = numpy.asarray(image.convert("RGB"), dtype=numpy.float64)
    xs, ys = scale_factors(rgb.shape[1], rgb.shape[0])
    return on_screen(rgb, xs, ys), xs, ys


def shown(kolvix, path, colours, scratch):
    prefix = os.path.join(scratch, "shot")
    for stale in (prefix + "-001.png",):
        if os.path.exists(stale):
            os.remove(stale)
    subprocess.run([kolvix, "--display=headless", "--gif89a", "--colours=" + colours, "--keys=q",
                    "--snapshot=" + prefix, "-f", "-o", path], check=True, stdout=subprocess.DEVNULL)
    return numpy.asarray(Image.open(prefix + "-001.png").convert("RGB"), dtype=numpy.float64)


def nearest_ega(rgb):
    flat = rgb.reshape(-1, 3)
    d = ((flat[:, None, :] - EGA[None, :, :]) ** 2).sum(axis=2)
    return EGA[d.argmin(axis=1)].reshape(rgb.shape)


def anchors(path, scratch):
    """ImageMagick's 16 colours moved to the EGA's: the picture in them, and its Floyd-Steinberg dither to them."""
    quantized = os.path.join(scratch, "im16.png")
    subprocess.run(["convert", path + "[0]", "+dither", "-colors", "16", "PNG24:" + quantized], check=True)
    q = numpy.asarray(Image.open(quantized).convert("RGB"), dtype=numpy.float64)
    colours = numpy.unique(q.reshape(-1, 3), axis=0)
    moved = nearest_ega(colours)
    lookup = {tuple(c): m for c, m in zip(colours, moved)}
    flat = q.reshape(-1, 3)
    nearest = numpy.array([lookup[tuple(c)] for c in flat]).reshape(q.shape)
    palette = numpy.unique(moved, axis=0).astype(numpy.uint8)
    palette_path = os.path.join(scratch, "palette.png")
    Image.fromarray(palette.reshape(1, -1, 3)).save(palette_path)
    dithered_path = os.path.join(scratch, "im-fs.png")
    subprocess.run(["convert", path + "[0]", "-dither", "FloydSteinberg", "-remap", palette_path,
                    "PNG24:" + dithered_path], check=True)
    dithered = numpy.asarray(Image.open(dithered_path).convert("RGB"), dtype=numpy.float64)
    return nearest, dithered


def blurred(rgb):
    image = Image.fromarray(numpy.clip(rgb, 0, 255).astype(numpy.uint8))
    return numpy.asarray(image.filter(ImageFilter.GaussianBlur(1.5)), dtype=numpy.float64)


def errors(a, b):
    """Mean Euclidean distance and mean absolute channel difference per pixel."""
    d = a - b
    return numpy.sqrt((d * d).sum(axis=2)).mean(), numpy.abs(d).mean()


def measure(kolvix, paths):
    header = "%-20s %9s %9s %9s %9s   %9s %9s %9s %9s" % (
        "picture", "near/IM", "(abs)", "near", "IM", "dith/FS", "(abs)", "dith", "FS")
    print(header)
    ratios = {"nearest": [], "nearest_abs": [], "dither": [], "dither_abs": []}
    with tempfile.TemporaryDirectory() as scratch:
        for path in paths:
            own, xs, ys = own_colours(path)
            h, w = own.shape[0], own.shape[1]
            im_nearest, im_dithered = (on_screen(a, xs, ys) for a in anchors(path, scratch))
            near = shown(kolvix, path, "nearest", scratch)[:h, :w]
            dith = shown(kolvix, path, "dither", scratch)[:h, :w]
            n_e, n_a = errors(near, own)
            a_e, a_a = errors(im_nearest[:h, :w], own)
            own_b = blurred(own)
            d_e, d_a = errors(blurred(dith), own_b)
            f_e, f_a = errors(blurred(im_dithered[:h, :w]), own_b)
            row = [n_e / a_e if a_e else 1.0, n_a / a_a if a_a else 1.0, d_e / f_e if f_e else 1.0,
                   d_a / f_a if f_a else 1.0]
            for key, value in zip(("nearest", "nearest_abs", "dither", "dither_abs"), row):
                ratios[key].append(value)
            print("%-20s %9.3f %9.3f %9.2f %9.2f   %9.3f %9.3f %9.2f %9.2f" % (
                os.path.splitext(os.path.basename(path))[0], row[0], row[1], n_e, a_e, row[2], row[3], d_e, f_e))
    mean = {k: sum(v) / len(v) for k, v in ratios.items()}
    worst = {k: max(v) for k, v in ratios.items()}
    print("%-20s %9.3f %9.3f %19s   %9.3f %9.3f" % ("mean", mean["nearest"], mean["nearest_abs"], "",
                                                    mean["dither"], mean["dither_abs"]))
    print("%-20s %9.3f %9.3f %19s   %9.3f %9.3f" % ("worst", worst["nearest"], worst["nearest_abs"], "",
                                                    worst["dither"], worst["dither_abs"]))
    met = (worst["nearest"] <= 1.0 and worst["nearest_abs"] <= 1.0 and worst["dither"] <= 1.5 and
           worst["dither_abs"] <= 1.5 and mean["dither"] <= 1.2 and mean["dither_abs"] <= 1.2)
    print("goals %s" % ("met" if met else "NOT met"))
    return 0 if met else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--make":
        make(argv[2])
        return 0
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return measure(argv[1], argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
