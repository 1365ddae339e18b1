#!/usr/bin/python3
"""The batch benchmark's other side: a plain Pillow script that converts
every .gif file of a folder to PNG, one after another, as a person would
write it. Files Pillow cannot read are counted and skipped.

    pillow_convert.py IN_DIR OUT_DIR
"""
import os
import sys

from PIL import Image, ImageFile

# A picture cut short is written as far as it goes, as kolvix draws it.
ImageFile.LOAD_TRUNCATED_IMAGES = True


def main():
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    written = skipped = 0
    for name in sorted(os.listdir(source)):
        if not name.lower().endswith(".gif"):
            continue
        try:
            with Image.open(os.path.join(source, name)) as picture:
                picture.save(os.path.join(target, name[:-4] + ".png"))
            written += 1
        except (OSError, ValueError, SyntaxError):
            skipped += 1
    print("%d written, %d skipped" % (written, skipped))


if __name__ == "__main__":
    main()
