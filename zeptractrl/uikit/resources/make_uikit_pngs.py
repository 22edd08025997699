#!/usr/bin/env python3
"""Draws the placeholder bitmaps of the control bar (plain shapes, no art)
and writes them as PNG files beside this script. Only the standard library
is used; run it again after changing a shape.

  bar230.png     background strip: 140 px left cap, 53 px middle, 20 px right cap, 32 high
  play233.png    play button, 4 frames of 27 x 27 (normal, hover, pressed, disabled)
  stop234.png    stop button, 4 frames of 18 x 18
  soundon232.png mute button for the sound-on state, 4 frames of 18 x 18
  soundoff235.png mute button for the sound-off state, 4 frames of 18 x 18
  thumb236.png   slider thumb, 4 frames of 9 x 9 on the key colour magenta
  track237.png   slider track: left half (the level) and right half, each 3 + 33 + 3 wide, 11 high
  cursor222.png  the buttons' cursor, 16 x 16 on magenta

The icon of every button frame is drawn in that frame's accent colour
(ACCENTS below) so tests can tell the frames apart.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = (255, 0, 255)
BAR = (32, 40, 56)
ACCENTS = [(200, 200, 200), (255, 255, 255), (120, 200, 255), (90, 90, 90)]


class Picture:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def save(self, name):
        raw = b''.join(b'\x00' + bytes(v for p in row for v in p) for row in self.px)

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

        head = struct.pack('>IIBBBBB', self.w, self.h, 8, 2, 0, 0, 0)
        data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(raw, 9)) +
                chunk(b'IEND', b''))
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)


def shade(c, k):
    return tuple(max(0, min(255, int(v * k))) for v in c)


def background():
    p = Picture(213, 32, BAR)
    for y in range(32):
        p.rect(0, y, 213, y + 1, shade(BAR, 1.25 - y / 64))
    p.rect(0, 0, 213, 1, (70, 80, 100))           # top edge
    p.rect(2, 4, 112, 28, shade(BAR, 0.7))         # well behind the buttons
    p.rect(208, 8, 211, 24, (70, 80, 100))         # right grip
    p.save('bar230.png')


def buttons(name, size, icon):
    p = Picture(size * 4, size, BAR)
    for i, accent in enumerate(ACCENTS):
        x0 = i * size
        p.disc(x0 + size / 2, size / 2, size / 2 - 0.5, shade(accent, 0.45))
        icon(p, x0, size, accent)
    p.save(name)


def play_icon(p, x0, s, c):
    for y in range(7, s - 7):
        half = min(y - 7, s - 8 - y)
        for x in range(x0 + 10, x0 + 10 + half + 1):
            p.set(x, y, c)
    p.rect(x0 + 10, 12, x0 + 16, 15, c)


def stop_icon(p, x0, s, c):
    p.rect(x0 + 5, 5, x0 + s - 5, s - 5, c)


def speaker(p, x0, c):
    p.rect(x0 + 4, 7, x0 + 7, 11, c)
    for i in range(4):
        p.rect(x0 + 7 + i, 6 - i // 2, x0 + 8 + i, 12 + i // 2, c)


def sound_on_icon(p, x0, s, c):
    speaker(p, x0, c)
    p.rect(x0 + 12, 8, x0 + 13, 10, c)
    p.rect(x0 + 14, 6, x0 + 15, 12, c)


def sound_off_icon(p, x0, s, c):
    speaker(p, x0, c)
    for i in range(5):
        p.set(x0 + 11 + i, 6 + i, c)
        p.set(x0 + 15 - i, 6 + i, c)


def thumb():
    p = Picture(36, 9, KEY)
    for i, accent in enumerate(ACCENTS):
        p.disc(i * 9 + 4.5, 4.5, 4.2, shade(accent, 0.6))
        p.disc(i * 9 + 4.5, 4.5, 2.5, accent)
    p.save('thumb236.png')


def track():
    p = Picture(78, 11, BAR)
    for half, colour in enumerate([(80, 170, 255), (90, 96, 110)]):
        x0 = half * 39
        p.rect(x0 + 1, 4, x0 + 38, 7, colour)        # the groove
        p.rect(x0, 5, x0 + 1, 6, shade(colour, 0.7))  # rounded cap ends
        p.rect(x0 + 38, 5, x0 + 39, 6, shade(colour, 0.7))
    p.save('track237.png')


def cursor():
    p = Picture(16, 16, KEY)
    for y in range(12):
        p.rect(0, y, y // 2 + 1, y + 1, (255, 255, 255))
    p.save('cursor222.png')


def main():
    background()
    buttons('play233.png', 27, play_icon)
    buttons('stop234.png', 18, stop_icon)
    buttons('soundon232.png', 18, sound_on_icon)
    buttons('soundoff235.png', 18, sound_off_icon)
    thumb()
    track()
    cursor()


if __name__ == '__main__':
    main()
