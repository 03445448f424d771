"""Pillow's side of the screen benchmark: the same two paths on the same picture, timed per frame.

    pillow_peer.py DESKTOP.png ROUNDS POINTER_X POINTER_Y

Prints "frame <median ms> <jpeg bytes>" and "screenshot <median ms> <jpeg bytes>", medians of
processor time, as the C++ side measures.
frame: LANCZOS resize to 1280 wide, JPEG quality 55 with optimised tables, MD5.
screenshot: the same resize, the red grid with labels and the pointer marker blended through an RGBA
overlay (Pillow's way of drawing with alpha), JPEG quality 70 with optimised tables, MD5.
"""
import hashlib
import io
import statistics
import sys
import time

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"


def frame(desktop):
    small = desktop.resize((1280, 720), Image.LANCZOS)
    out = io.BytesIO()
    small.save(out, "JPEG", quality=55, optimize=True)
    data = out.getvalue()
    hashlib.md5(data).hexdigest()
    return data


def screenshot(desktop, font, pointer):
    w0, h0 = desktop.size
    scale = 1280 / w0
    small = desktop.resize((1280, max(1, int(h0 * scale))), Image.LANCZOS)
    w, h = small.size
    overlay = Image.new("RGBA", small.size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(overlay)
    step = 100 if w0 >= 1000 else 50
    for gx in range(step, w0, step):
        px = int(gx * scale)
        label = str(gx)
        draw.line([(px, 0), (px, h)], fill=(255, 40, 40, 60), width=1)
        draw.rectangle([px + 1, 0, px + 7 * len(label) + 3, 13], fill=(255, 255, 255, 190))
        draw.text((px + 2, 0), label, fill=(200, 0, 0, 255), font=font)
    for gy in range(step, h0, step):
        py = int(gy * scale)
        label = str(gy)
        draw.line([(0, py), (w, py)], fill=(255, 40, 40, 60), width=1)
        draw.rectangle([0, py + 1, 7 * len(label) + 3, py + 14], fill=(255, 255, 255, 190))
        draw.text((1, py + 1), label, fill=(200, 0, 0, 255), font=font)
    cx, cy = int(pointer[0] * scale), int(pointer[1] * scale)
    draw.ellipse([cx - 7, cy - 7, cx + 7, cy + 7], outline=(0, 140, 255, 255), width=2)
    draw.line([(cx - 10, cy), (cx + 10, cy)], fill=(0, 140, 255, 255), width=1)
    draw.line([(cx, cy - 10), (cx, cy + 10)], fill=(0, 140, 255, 255), width=1)
    marked = Image.alpha_composite(small.convert("RGBA"), overlay).convert("RGB")
    out = io.BytesIO()
    marked.save(out, "JPEG", quality=70, optimize=True)
    data = out.getvalue()
    hashlib.md5(data).hexdigest()
    return data


def timed(fn, rounds):
    times, data = [], b""
    for _ in range(rounds):
        start = time.process_time()
        data = fn()
        times.append((time.process_time() - start) * 1000)
    return statistics.median(times), len(data)


def main():
    path, rounds, px, py = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    desktop = Image.open(path).convert("RGB")
    desktop.load()
    font = ImageFont.truetype(FONT, 12)
    print("frame %.3f %d" % timed(lambda: frame(desktop), rounds))
    print("screenshot %.3f %d" % timed(lambda: screenshot(desktop, font, (px, py)), rounds))


if __name__ == "__main__":
    main()
