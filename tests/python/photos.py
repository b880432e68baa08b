"""Pixels from the photo corpus (tests/data/photos), and TIFF files to hold them.

The corpus is stored as PNG; the few lines of PNG decoding here keep the tests
free of an imaging library. Only what the corpus holds is read: 8-bit grey or
RGB, not interlaced.
"""

import os
import pathlib
import struct
import zlib

import numpy as np

FOLDER = pathlib.Path(os.environ.get("LUMISIGN_CORPUS_DIR",
                                     pathlib.Path(__file__).resolve().parents[1] / "data"))
FOLDER = FOLDER / "photos"


def path(name):
    return FOLDER / name


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def crop(name, height, width):
    """The top left height x width pixels of a photo: (h, w) grey or (h, w, 3) RGB."""
    data = path(name).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    pos, idat = 8, []
    while pos < len(data):
        size, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            full_width, full_height, depth, colour, _, _, interlace = struct.unpack(
                ">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + size
    assert depth == 8 and colour in (0, 2) and interlace == 0, f"{name}: not a plain PNG"
    assert height <= full_height and width <= full_width, f"{name} is smaller"
    channels = 1 if colour == 0 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = full_width * channels
    # Unfiltering reads only bytes left of and above each one, so the crop suffices.
    span = width * channels
    rows, above = [], [0] * span
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:y * (stride + 1) + 1 + span]
        out = [0] * span
        for x in range(span):
            left = out[x - channels] if x >= channels else 0
            upper_left = above[x - channels] if x >= channels else 0
            predicted = (0, left, above[x], (left + above[x]) // 2,
                         _paeth(left, above[x], upper_left))[kind]
            out[x] = (line[x] + predicted) & 0xFF
        rows.append(out)
        above = out
    pixels = np.array(rows, dtype=np.uint8)
    return pixels if channels == 1 else pixels.reshape(height, width, 3)


def write_tiff(file, pixels):
    """An uncompressed little-endian TIFF, one strip: (h, w) grey or (h, w, 3) RGB."""
    height, width = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else 3
    body = np.ascontiguousarray(pixels).tobytes()
    entries = []  # (tag, type, count, value or offset)
    extra = b""
    first_extra = 8 + len(body)

    def later(blob):
        nonlocal extra
        offset = first_extra + len(extra)
        extra += blob
        return offset

    bits = 8 if channels == 1 else later(struct.pack("<3H", 8, 8, 8))
    entries = [
        (256, 4, 1, width),               # ImageWidth
        (257, 4, 1, height),              # ImageLength
        (258, 3, channels, bits),         # BitsPerSample
        (259, 3, 1, 1),                   # Compression: none
        (262, 3, 1, 1 if channels == 1 else 2),  # Photometric: black is zero, or RGB
        (273, 4, 1, 8),                   # StripOffsets: right after the header
        (277, 3, 1, channels),            # SamplesPerPixel
        (278, 4, 1, height),              # RowsPerStrip
        (279, 4, 1, len(body)),           # StripByteCounts
        (284, 3, 1, 1),                   # PlanarConfiguration: interleaved
    ]
    ifd_offset = first_extra + len(extra)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 and count == 1 else \
            struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    ifd += struct.pack("<I", 0)
    with open(file, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_offset) + body + extra + ifd)
