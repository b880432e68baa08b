"""Uncompressed BMP files for the tests: 8-bit grey with its palette, or 24-bit."""

import struct

import numpy as np


def write(path, pixels):
    """pixels: (h, w) grey or (h, w, 3) RGB, uint8."""
    height, width = pixels.shape[:2]
    grey = pixels.ndim == 2
    row = (width * (1 if grey else 3) + 3) & ~3
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if grey else b""
    offset = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + row * height, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8 if grey else 24, 0,
                       row * height, 2835, 2835, 256 if grey else 0, 0)
    body = bytearray()
    for y in range(height - 1, -1, -1):
        line = pixels[y] if grey else pixels[y, :, ::-1]
        data = np.ascontiguousarray(line).tobytes()
        body += data + b"\0" * (row - len(data))
    with open(path, "wb") as f:
        f.write(header + info + palette + bytes(body))


def read(path):
    """The pixels of a file that write() or the library wrote."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    channels = bits // 8
    row = (width * channels + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + y * row
        rows.append(np.frombuffer(data, np.uint8, width * channels, start))
    pixels = np.stack(rows if height < 0 else rows[::-1])
    return pixels if channels == 1 else pixels.reshape(abs(height), width, 3)[:, :, ::-1]
