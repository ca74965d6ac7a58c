#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# tools/make-icon.py OUT.ico: draws the programs' icon, a page with a green
# check mark, at 16, 32 and 48 pixels (32-bit BGRA, 4x4 samples a pixel),
# into the .ico that cmake/windows/quenlo.ico holds. Run again only to
# change it; the build takes the file as committed.
import struct
import sys


def inside(x, y):
    """The colour (B, G, R, A) at (x, y) of the unit square, y downwards."""
    # The check mark: two strokes, over everything.
    def near(ax, ay, bx, by, width):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= width * width
    if near(0.30, 0.56, 0.46, 0.74, 0.085) or near(0.46, 0.74, 0.86, 0.26, 0.085):
        return (0x2E, 0x9E, 0x1B, 255)
    # The page, its top right corner folded.
    left, right, top, bottom, fold = 0.16, 0.78, 0.06, 0.94, 0.20
    if not (left <= x <= right and top <= y <= bottom) or x - (right - fold) > y - top:
        return (0, 0, 0, 0)
    edge = 0.045
    folded = x >= right - fold and y <= top + fold
    if folded or x < left + edge or x > right - edge or y < top + edge or y > bottom - edge or \
            x - (right - fold) > y - top - edge * 1.4:
        return (0x55, 0x55, 0x55, 255)
    return (0xFF, 0xFF, 0xFF, 255)


def image(size):
    """A BITMAPINFOHEADER icon image: BGRA rows bottom up, then the mask."""
    samples = 4
    rows = []
    for row in range(size):
        pixels = bytearray()
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    colour = inside((column + (sx + 0.5) / samples) / size,
                                    (row + (sy + 0.5) / samples) / size)
                    for i in range(3):
                        total[i] += colour[i] * colour[3]
                    total[3] += colour[3]
            alpha = total[3] / (samples * samples)
            if total[3]:
                pixels += bytes(round(total[i] / total[3]) for i in range(3))
            else:
                pixels += b'\0\0\0'
            pixels.append(round(alpha))
        rows.append(bytes(pixels))
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + b''.join(reversed(rows)) + mask


def main():
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], 'wb') as file:
        file.write(out + b''.join(images))


if __name__ == '__main__':
    main()
