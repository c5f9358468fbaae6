#!/usr/bin/env python3
"""Writes the alarm program's own sound and icon into vigilor/gui/resources/.

alarm.wav: a 0.3 s two-tone beep, 16-bit mono PCM at 22 050 Hz, faded in and out so
that it does not click. vigilor.png: a 32x32 bell on a round orange face.
Run it again only to change them; the results are committed.
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(HERE, "..", "vigilor", "gui", "resources")


def write_sound(path):
    rate = 22050
    count = int(rate * 0.3)
    fade = int(rate * 0.02)
    frames = bytearray()
    for i in range(count):
        tone = 880.0 if i < count // 2 else 1175.0
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        sample = int(0.6 * 32767 * envelope * math.sin(2 * math.pi * tone * i / rate))
        frames += struct.pack("<h", sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def bell_pixel(x, y):
    """RGBA of one pixel of the icon, sampled at the pixel's centre."""
    cx, cy = x + 0.5 - 16, y + 0.5 - 16
    if cx * cx + cy * cy > 15.5 * 15.5:
        return (0, 0, 0, 0)
    white = (255, 255, 255, 255)
    # The bell: a round dome over a flared skirt, a rim, a handle and the clapper.
    if -9 <= cy < -3:
        if cx * cx / 36.0 + (cy + 3) ** 2 / 36.0 <= 1.0:
            return white
    elif -3 <= cy <= 5:
        if abs(cx) <= 6 + (cy + 3) * 3.0 / 8.0:
            return white
    if 5 < cy <= 7 and abs(cx) <= 10:
        return white
    if (cx * cx + (cy - 9.5) ** 2) <= 2.2 * 2.2:
        return white
    if -12 <= cy < -9 and abs(cx) <= 1.5:
        return white
    return (232, 120, 24, 255)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_icon(path, size=32):
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # filter: none
        for x in range(size):
            rows += bytes(bell_pixel(x, y))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + \
        png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    os.makedirs(RESOURCES, exist_ok=True)
    write_sound(os.path.join(RESOURCES, "alarm.wav"))
    write_icon(os.path.join(RESOURCES, "vigilor.png"))
