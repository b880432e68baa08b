"""A verifier of signed images written from docs/signed-format.md alone:
PNG files read here (8-bit grey, grey with alpha, RGB, RGBA), samples in the
document's stored order, and the check of "Signatures in the pixels"."""

import hashlib
import struct
import zlib

import nacl.exceptions
import nacl.signing
import numpy as np

BLOCK = 8
MAX_TILE = 64
SIG_BLOCKS = 8
HEADER_BLOCKS = 15
OVERHEAD = SIG_BLOCKS + HEADER_BLOCKS
DISPLAY_KINDS = [b"iCCP", b"sRGB", b"gAMA", b"cHRM", b"cICP", b"mDCV", b"cLLI", b"eXIf"]


def blake2b32(data):
    return hashlib.blake2b(data, digest_size=32).digest()


def u32(v):
    return struct.pack("<I", v)


# --- PNG ---------------------------------------------------------------------

def _unfilter(raw, rows, stride, bpp):
    out = np.zeros((rows, stride), dtype=np.uint8)
    prev = np.zeros(stride, dtype=np.int32)
    pos = 0
    for y in range(rows):
        kind = raw[pos]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=pos + 1).astype(np.int32)
        pos += stride + 1
        cur = np.zeros(stride, dtype=np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + prev) & 0xFF
        else:
            for x in range(stride):
                a = cur[x - bpp] if x >= bpp else 0
                b = prev[x]
                c = prev[x - bpp] if x >= bpp else 0
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 0xFF
        out[y] = cur
        prev = cur
    return out


def read_png(path):
    """(samples H x W x C in stored order, display items) of an 8-bit PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos = 8
    idat = b""
    items = {kind: [] for kind in DISPLAY_KINDS}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (0, 2, 4, 6), path
        elif kind == b"IDAT":
            idat += body
        elif kind in items:
            items[kind].append(body)
        elif kind == b"IEND":
            break
    per_pixel = {0: 1, 4: 2, 2: 3, 6: 4}[colour]
    rows = _unfilter(zlib.decompress(idat), height, width * per_pixel, per_pixel)
    samples = rows.reshape(height, width, per_pixel)
    if per_pixel >= 3:  # stored order: blue, green, red (alpha)
        samples = samples[:, :, [2, 1, 0] + ([3] if per_pixel == 4 else [])]
    display = [(kind, value) for kind in DISPLAY_KINDS for value in items[kind]]
    return np.ascontiguousarray(samples), display


def write_png(path, samples, extra=()):
    """Writes samples (stored order) as an 8-bit PNG; extra: (type, data)
    chunks before the image data."""
    height, width, channels = samples.shape
    pixels = samples
    if channels >= 3:
        pixels = samples[:, :, [2, 1, 0] + ([3] if channels == 4 else [])]
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)))
        for kind, body in extra:
            out.write(chunk(kind, body))
        out.write(chunk(b"IDAT", zlib.compress(raw)))
        out.write(chunk(b"IEND", b""))


def display_digest(items):
    data = b"lumisign/keyed/v2/display"
    for label, value in items:
        data += label + u32(len(value)) + value
    return blake2b32(data)


# --- Keys --------------------------------------------------------------------

def read_public_key(path):
    """(key ID, public key, name) of a NAME.pub, as "Key files" gives it, its
    own signature checked."""
    import base64
    text = open(path, "rb").read()
    lines = text.split(b"\n")
    assert lines[0] == b"lumisign-public-key v1" and lines[1].startswith(b"name: "), path
    p = base64.b64decode(lines[2], validate=True)
    assert len(p) == 106 and p[:2] == b"Ed", path
    key_id, pk, sig = p[2:10], p[10:42], p[42:106]
    nacl.signing.VerifyKey(pk).verify(lines[0] + b"\n" + lines[1] + b"\n" + p[:42], sig)
    return key_id, pk, lines[1][6:].decode("utf-8")


# --- The format --------------------------------------------------------------

class Image:
    def __init__(self, samples):
        self.s = samples
        self.H, self.W, self.C = samples.shape
        self.BR, self.BC = self.H // BLOCK, self.W // BLOCK
        self.stream_ch = 0 if self.C <= 2 else 2
        self.stream_mask = 2 if self.C <= 2 else 1

    def tiles(self):
        n = -(-self.BC // MAX_TILE)
        w, e = self.BC // n, self.BC % n
        return [(t * w + min(t, e), w + (1 if t < e else 0)) for t in range(n)]

    def core_bytes(self, i, j, ch, mask):
        core = self.s[BLOCK * i:BLOCK * i + 8, BLOCK * j:BLOCK * j + 8, ch]
        bits = ((core & mask) != 0).astype(np.uint8)
        return np.packbits(bits, axis=1).reshape(8).tobytes()

    def stream(self, i, j):
        return self.core_bytes(i, j, self.stream_ch, self.stream_mask)

    def tag(self, i, j):
        return self.core_bytes(i, j, 0, 1)

    def area(self, i, j, signature_block):
        top, left = BLOCK * i, BLOCK * j
        bottom = self.H if i == self.BR - 1 else top + 8
        right = self.W if j == self.BC - 1 else left + 8
        a = self.s[top:bottom, left:right, :].copy()
        a[:8, :8, 0] &= 0xFE
        if signature_block:
            a[:8, :8, self.stream_ch] &= (~self.stream_mask) & 0xFF
        return a.tobytes()

    def block_hash(self, header, i, j, signature_block):
        return blake2b32(b"lumisign/signed/v1/block" + header + u32(i) + u32(j)
                         + self.area(i, j, signature_block))


def parse_header(h):
    if h[:4] != b"LSgn" or h[4] != 1:
        return None
    return {
        "C": h[5], "W": struct.unpack("<I", h[8:12])[0], "H": struct.unpack("<I", h[12:16])[0],
        "L": struct.unpack("<I", h[16:20])[0], "time": struct.unpack("<Q", h[24:32])[0],
        "key_id": h[32:40], "message_hash": h[56:88], "display": h[88:120],
    }


def verify(samples, display_items, trusted):
    """trusted: {key ID bytes: (public key bytes, name)}. The verdict as the
    document's "Checking" gives it."""
    img = Image(samples)
    result = {"verdict": "no_signature", "altered_blocks": set(), "altered_tiles": [],
              "key_id": None, "signer_name": None, "message": None,
              "message_authentic": False, "unverified_pixels": img.H * img.W}
    if img.BC < OVERHEAD + 1 or img.BR < 1:
        return result
    tiles = img.tiles()
    # Every tile's copy first: the first copy in tile order is known before
    # any tile is compared under it.
    copy_of = {}
    copies = []      # distinct copies, first seen first
    for i in range(img.BR):
        for t, (first, width) in enumerate(tiles):
            copy = b"".join(img.stream(i, first + q) for q in range(SIG_BLOCKS, OVERHEAD))
            copy_of[(i, t)] = copy
            if parse_header(copy) is not None and copy not in copies:
                copies.append(copy)
    found = {}       # (i, t) -> (copy index or -1, signature ok, own differ, first differ)
    for i in range(img.BR):
        for t, (first, width) in enumerate(tiles):
            copy = copy_of[(i, t)]
            header = parse_header(copy)
            index = copies.index(copy) if header is not None else -1
            ok = False
            own = first_differs = None
            if header is not None or copies:
                under = copy if header is not None else copies[0]
                hashes = [img.block_hash(under, i, first + q, q < SIG_BLOCKS) for q in range(width)]
                tags = [img.tag(i, first + q) for q in range(width)]
                own = [tags[q] != hashes[q][:8] for q in range(width)]
                if header is not None and index != 0:
                    firsts = [img.block_hash(copies[0], i, first + q, q < SIG_BLOCKS)
                              for q in range(width)]
                    first_differs = [tags[q] != firsts[q][:8] for q in range(width)]
                else:
                    first_differs = own
                if header is not None and header["key_id"] in trusted:
                    sig = b"".join(img.stream(i, first + q) for q in range(SIG_BLOCKS))
                    signed = (b"lumisign/signed/v1/tile" + copy + u32(i) + u32(t)
                              + b"".join(hashes))
                    try:
                        nacl.signing.VerifyKey(trusted[header["key_id"]][0]).verify(signed, sig)
                        ok = True
                    except nacl.exceptions.BadSignatureError:
                        ok = False
            found[(i, t)] = (index, ok, own, first_differs)

    def most(holding):
        counts = [0] * len(copies)
        for index, ok, _, _ in found.values():
            if index >= 0 and (ok or not holding):
                counts[index] += 1
        best = -1
        for c, n in enumerate(counts):
            if n > 0 and (best < 0 or n > counts[best]):
                best = c
        return best

    chosen = most(True)
    any_holds = chosen >= 0
    if not any_holds:
        chosen = most(False)
    if chosen < 0:
        return result
    X = parse_header(copies[chosen])
    result["key_id"] = X["key_id"].hex().upper()
    if not trusted:
        result["verdict"] = "needs_public_key"
        return result
    if X["key_id"] not in trusted:
        result["verdict"] = "signed_by_other_key"
        return result
    result["signer_name"] = trusted[X["key_id"]][1]
    unverified = 0
    reasons = set()
    for i in range(img.BR):
        for t, (first, width) in enumerate(tiles):
            index, ok, own, first_differs = found[(i, t)]
            holds = ok and index == chosen
            if index == chosen or (index < 0 and chosen == 0):
                differs = own
            elif chosen == 0:
                differs = first_differs
            else:
                differs = None
            any_differs = differs is not None and any(differs)
            if not holds:
                result["altered_tiles"].append((i, t))
                reasons.add("another" if ok else ("tiles" if not any_differs else "blocks"))
            for q in range(width):
                j = first + q
                if (differs is not None and differs[q]) or (not holds and not any_differs):
                    result["altered_blocks"].add((i, j))
                elif not holds:
                    rows = img.H - BLOCK * i if i == img.BR - 1 else 8
                    cols = img.W - BLOCK * j if j == img.BC - 1 else 8
                    unverified += rows * cols
    result["unverified_pixels"] = unverified
    capacity = 8 * img.BR * sum(w - OVERHEAD for _, w in tiles)
    if X["L"] <= capacity:
        stream = bytearray()
        for i in range(img.BR):
            for first, width in tiles:
                for q in range(OVERHEAD, width):
                    if len(stream) < X["L"]:
                        stream += img.stream(i, first + q)
        message = bytes(stream[:X["L"]])
        result["message"] = message
        result["message_authentic"] = any_holds and blake2b32(
            b"lumisign/signed/v1/message" + message) == X["message_hash"]
    if result["altered_blocks"]:
        result["verdict"] = "altered"
        result["reason"] = ("blocks_from_another_image" if "another" in reasons else
                            "tiles_fail" if reasons == {"tiles"} else "blocks_fail")
    elif (X["W"], X["H"]) != (img.W, img.H) or X["C"] != img.C \
            or display_digest(display_items) != X["display"] or not result["message_authentic"]:
        result["verdict"] = "altered"
    else:
        result["verdict"] = "authentic"
    return result


# --- Signing, for the test vectors -------------------------------------------

def _write_core(img, i, j, ch, mask, data):
    bits = np.unpackbits(np.frombuffer(data, dtype=np.uint8)).reshape(8, 8).astype(bool)
    core = img.s[BLOCK * i:BLOCK * i + 8, BLOCK * j:BLOCK * j + 8, ch]
    core[...] = np.where(bits, core | mask, core & ((~mask) & 0xFF))


def sign(samples, seed, key_id, image_id, signed_at, message, display_items=()):
    """The samples signed as "Block hashes and tile signatures" says."""
    img = Image(samples.copy())
    header = (b"LSgn" + bytes([1, img.C, 8, 0]) + u32(img.W) + u32(img.H) + u32(len(message))
              + u32(0) + struct.pack("<Q", signed_at) + key_id + image_id
              + blake2b32(b"lumisign/signed/v1/message" + message)
              + display_digest(display_items))
    assert len(header) == 120
    key = nacl.signing.SigningKey(seed)
    stream = bytearray(message)
    for i in range(img.BR):
        for t, (first, width) in enumerate(img.tiles()):
            for q in range(SIG_BLOCKS, width):
                if q < OVERHEAD:
                    data = header[8 * (q - SIG_BLOCKS):8 * (q - SIG_BLOCKS) + 8]
                else:
                    data = bytes(stream[:8]).ljust(8, b"\0")
                    del stream[:8]
                _write_core(img, i, first + q, img.stream_ch, img.stream_mask, data)
            hashes = [img.block_hash(header, i, first + q, q < SIG_BLOCKS) for q in range(width)]
            signature = key.sign(b"lumisign/signed/v1/tile" + header + u32(i) + u32(t)
                                 + b"".join(hashes)).signature
            for q in range(width):
                if q < SIG_BLOCKS:
                    _write_core(img, i, first + q, img.stream_ch, img.stream_mask,
                                signature[8 * q:8 * q + 8])
                _write_core(img, i, first + q, 0, 1, hashes[q][:8])
    return img.s
