#!/usr/bin/python3
"""Draws the program's icon set (lumora-<size>.png) beside this script: an orange rounded square holding a white
speech bubble with three dots (needs Debian's python3-pil). Run it again after changing the drawing; the PNGs are committed."""
from pathlib import Path

from PIL import Image, ImageDraw

SIZES = (16, 32, 48, 64, 128, 256)
SCALE = 1024  # drawn large, then reduced, so the small sizes stay smooth
ORANGE = (232, 93, 42, 255)
DEEP = (190, 62, 22, 255)
WHITE = (255, 255, 255, 255)


def draw() -> Image.Image:
    image = Image.new("RGBA", (SCALE, SCALE), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    margin = SCALE * 0.04
    d.rounded_rectangle((margin, margin, SCALE - margin, SCALE - margin), radius=SCALE * 0.22, fill=ORANGE)
    # A darker band along the bottom gives the square some depth.
    band = Image.new("RGBA", (SCALE, SCALE), (0, 0, 0, 0))
    ImageDraw.Draw(band).rounded_rectangle((margin, SCALE * 0.55, SCALE - margin, SCALE - margin), radius=SCALE * 0.22, fill=DEEP)
    mask = Image.new("L", (SCALE, SCALE), 0)
    ImageDraw.Draw(mask).rounded_rectangle((margin, margin, SCALE - margin, SCALE - margin), radius=SCALE * 0.22, fill=90)
    image.paste(band, (0, 0), Image.composite(mask, Image.new("L", (SCALE, SCALE), 0), band.split()[3]))
    # The speech bubble and its tail.
    d.rounded_rectangle((SCALE * 0.2, SCALE * 0.24, SCALE * 0.8, SCALE * 0.68), radius=SCALE * 0.13, fill=WHITE)
    d.polygon([(SCALE * 0.3, SCALE * 0.62), (SCALE * 0.28, SCALE * 0.82), (SCALE * 0.48, SCALE * 0.66)], fill=WHITE)
    for cx in (0.36, 0.5, 0.64):
        r = SCALE * 0.055
        d.ellipse((SCALE * cx - r, SCALE * 0.46 - r, SCALE * cx + r, SCALE * 0.46 + r), fill=ORANGE)
    return image


def main() -> None:
    big = draw()
    here = Path(__file__).resolve().parent
    for size in SIZES:
        big.resize((size, size), Image.LANCZOS).save(here / f"lumora-{size}.png", optimize=True)


if __name__ == "__main__":
    main()
