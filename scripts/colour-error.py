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


def hue(size, saturation=("xc:white",), brightness=("xc:white",)):
    """A hue sweep across the picture; saturation and brightness as given (a colour or a gradient)."""
    w, h = size.split("x")
    return ["-size", h + "x" + w, "gradient:", "-rotate", "90", "(", "-size", size] + list(saturation) + [")",
            "(", "-size", size] + list(brightness) + [")", "-combine", "-set", "colorspace", "HSB",
            "-colorspace", "sRGB"]


# More of each kind, to check the goals hold beyond the pictures above: two-colour gradients of many
# pairs and directions, hue sweeps, plasma of other seeds and colours, noisy and smooth photo-like
# pictures, ImageMagick's built-in pictures at other sizes, pictures of few colours. Sizes from tiny
# to 1024 x 768; 241 to 350 rows wide of 320 columns and less are enlarged across (-f); none passes
# 819 rows, beyond which video memory wraps.
MORE = {
    "lin-yellow-navy": ["-size", "640x350", "gradient:yellow-navy"],
    "lin-orange-purple": ["-size", "640x350", "gradient:#ff8000-#6000c0"],
    "lin-cyan-magenta": ["-size", "640x350", "gradient:cyan-magenta"],
    "lin-white-darkgreen": ["-size", "500x300", "gradient:white-darkgreen"],
    "lin-pink-brown": ["-size", "640x350", "gradient:#ffb0c0-#603010"],
    "lin-skyblue-maroon": ["-size", "320x200", "gradient:skyblue-maroon"],
    "lin-grey-across": ["-size", "350x640", "gradient:black-white", "-rotate", "90"],
    "lin-teal-gold-across": ["-size", "200x640", "gradient:teal-gold", "-rotate", "-90"],
    "lin-small-red-yellow": ["-size", "64x48", "gradient:red-yellow"],
    "lin-large-blue-orange": ["-size", "800x600", "gradient:blue-orange"],
    "lin-tall-violet-lime": ["-size", "200x800", "gradient:violet-lime"],
    "lin-narrow-olive-grey": ["-size", "150x300", "gradient:olive-grey90"],
    "diag-red-cyan": ["-size", "640x350", "-define", "gradient:angle=45", "gradient:red-cyan"],
    "diag-navy-white": ["-size", "640x350", "-define", "gradient:angle=135", "gradient:navy-white"],
    "diag-green-pink": ["-size", "320x240", "-define", "gradient:angle=30", "gradient:#00a000-#ff80c0"],
    "diag-large-brown-sky": ["-size", "1024x768", "-define", "gradient:angle=60", "gradient:#804000-#80c0ff"],
    "radial-white-black": ["-size", "350x350", "radial-gradient:white-black"],
    "radial-red-green": ["-size", "640x350", "radial-gradient:red-green"],
    "radial-orange-navy": ["-size", "300x300", "radial-gradient:orange-navy"],
    "radial-small-cyan-purple": ["-size", "100x80", "radial-gradient:cyan-purple"],
    "hue-across": hue("640x350"),
    "hue-darkening": hue("640x350", brightness=["gradient:white-black"]),
    "hue-pastel": hue("480x300", saturation=["xc:gray40"]),
    "hue-fading": hue("640x200", saturation=["gradient:white-black"]),
    "hue-small": hue("96x64"),
    "plasma-rb-1": ["-seed", "1", "-size", "320x200", "plasma:red-blue"],
    "plasma-rb-8": ["-seed", "8", "-size", "640x350", "plasma:red-blue"],
    "plasma-gy-2": ["-seed", "2", "-size", "640x350", "plasma:green-yellow"],
    "plasma-gy-4": ["-seed", "4", "-size", "320x240", "plasma:green-yellow"],
    "plasma-fractal-12": ["-seed", "12", "-size", "640x350", "plasma:fractal"],
    "plasma-fractal-21": ["-seed", "21", "-size", "800x600", "plasma:fractal"],
    "plasma-bw-5": ["-seed", "5", "-size", "640x350", "plasma:black-white"],
    "plasma-navy-orange-6": ["-seed", "6", "-size", "640x350", "plasma:navy-orange"],
    "plasma-pink-teal-14": ["-seed", "14", "-size", "640x350", "plasma:pink-teal"],
    "plasma-13": ["-seed", "13", "-size", "300x300", "plasma:"],
    "plasma-small-17": ["-seed", "17", "-size", "80x60", "plasma:"],
    "plasma-smooth-15": ["-seed", "15", "-size", "640x350", "plasma:fractal", "-blur", "0x4"],
    "plasma-smooth-rb-16": ["-seed", "16", "-size", "640x350", "plasma:red-blue", "-blur", "0x3"],
    "photo-noisy-gy-18": ["-seed", "18", "-size", "640x350", "plasma:green-yellow", "-blur", "0x2",
                          "-attenuate", "0.5", "+noise", "Gaussian"],
    "photo-sky-19": ["-seed", "19", "-size", "640x350", "plasma:fractal", "-blur", "0x8", "(", "-size",
                     "640x350", "gradient:skyblue-white", ")", "-compose", "overlay", "-composite"],
    "photo-dusk-20": ["-seed", "20", "-size", "640x350", "plasma:navy-orange", "-blur", "0x2", "-attenuate",
                      "0.2", "+noise", "Gaussian"],
    "rose-noise": ["rose:", "-resize", "640x420!", "-attenuate", "0.5", "+noise", "Gaussian"],
    "rose-320": ["rose:", "-resize", "320x210!"],
    "wizard-small": ["wizard:", "-resize", "50%"],
    "logo-small": ["logo:", "-resize", "50%"],
    "logo-large": ["logo:", "-resize", "800x600!"],
    "netscape-large": ["netscape:", "-resize", "300%"],
    "granite-large": ["granite:", "-resize", "400%"],
    "granite-tinted": ["-size", "640x350", "tile:granite:", "-fill", "#c06020", "-tint", "80"],
    "hald-8": ["hald:8"],
    "pattern-hexagons": ["-size", "320x200", "pattern:hexagons", "+level-colors", "navy,gold"],
    "pattern-checkerboard": ["-size", "200x200", "pattern:checkerboard"],
    "drawing": ["-size", "640x350", "xc:white", "-fill", "#d02020", "-draw", "circle 200,170 200,40",
                "-fill", "#2040c0", "-draw", "rectangle 360,60 600,300", "-fill", "#f0c000",
                "-draw", "polygon 100,330 300,200 520,340", "-blur", "0x1"],
}
PICTURES.update(MORE)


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
