#!/usr/bin/env python3
"""Writes the small PNG files of the picture library's tests and fuzz seeds.

Run from anywhere; the files land beside this script (tests/resources) and
in ../fuzz/png_corpus. Only the standard library is used."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour_type, rows, extra=b''):
    """rows: list of bytes objects, each a filtered-less scanline."""
    raw = b''.join(b'\x00' + r for r in rows)
    head = struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra + chunk(b'IDAT', zlib.compress(raw, 9)) +
            chunk(b'IEND', b''))


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def main():
    res = os.path.join(HERE, 'resources')
    corpus = os.path.join(HERE, '..', 'fuzz', 'png_corpus')
    os.makedirs(res, exist_ok=True)
    os.makedirs(corpus, exist_ok=True)
    # 4 x 2 RGB: red, green, blue, magenta / white, black, grey, yellow.
    strip = png(4, 2, 8, 2, [bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255]),
                             bytes([255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 255, 0])])
    write(os.path.join(res, 'strip.png'), strip)
    # 3 x 1 RGBA: opaque red, transparent green, half-opaque blue.
    alpha = png(3, 1, 8, 6, [bytes([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128])])
    write(os.path.join(res, 'alpha.png'), alpha)
    # 2 x 2 palette: index 0 red, 1 blue.
    plte = chunk(b'PLTE', bytes([255, 0, 0, 0, 0, 255]))
    palette = png(2, 2, 8, 3, [bytes([0, 1]), bytes([1, 0])], plte)
    write(os.path.join(res, 'palette.png'), palette)
    # 2 x 1 grey, 16 bits: black, white.
    grey16 = png(2, 1, 16, 0, [bytes([0, 0, 255, 255])])
    write(os.path.join(res, 'grey16.png'), grey16)
    # A header that claims a picture too wide to accept.
    wide = png(5000, 1, 8, 0, [bytes(5000)])
    write(os.path.join(res, 'toowide.png'), wide)
    for name, data in [('strip.png', strip), ('alpha.png', alpha), ('palette.png', palette),
                       ('grey16.png', grey16), ('toowide.png', wide), ('truncated.png', strip[:40])]:
        write(os.path.join(corpus, name), data)


if __name__ == '__main__':
    main()
