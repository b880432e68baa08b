"""Keyed format version 2, written from docs/keyed-format.md alone.

A second reading of the document, kept apart from the C++ code: it signs and
verifies with nothing but the rules the document states, so that the tests can
hold the document and the command line to each other. Hashes come from
libsodium (SipHash through ctypes; hashlib's keyed BLAKE2b is the same
function). Images are numpy arrays of shape (H, W, C), 8-bit, samples in stored
order (grey; grey, alpha; blue, green, red; blue, green, red, alpha).

Version 1 is not read here: an image for which version 2 finds nothing is
reported as no_watermark_for_key, which is what the tool says for every image
that was never signed in version 1.

A file's display items (what viewers apply to the picture beside the pixels)
are (label, value, name) triples; png_display_items reads them from a PNG
file's bytes. Those of the other formats are not read here.
"""

import ctypes
import hashlib
import math
import struct
from fractions import Fraction

import numpy as np

_sodium = ctypes.CDLL("libsodium.so.23")
if _sodium.sodium_init() < 0:
    raise RuntimeError("libsodium cannot start")
_sodium.crypto_shorthash.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong,
                                     ctypes.c_char_p]

# The identifier code: libfec's Reed-Solomon codec over GF(2^8), as the
# document names it.
_fec = ctypes.CDLL("libfec.so.0")
_fec.init_rs_char.restype = ctypes.c_void_p
_fec.init_rs_char.argtypes = [ctypes.c_int] * 6
_fec.encode_rs_char.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
_fec.decode_rs_char.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                ctypes.c_int]
_RS = _fec.init_rs_char(8, 0x11D, 1, 1, 239, 0)

PARTS = 6
PAYLOAD = 5
ID_BYTES = 16
MESSAGE_TAG = 16
HEADER_TAG = 14


def siphash(key16, data):
    out = ctypes.create_string_buffer(8)
    _sodium.crypto_shorthash(out, bytes(data), len(data), key16)
    return out.raw


def keyed_hash(key, domain, data, size):
    return hashlib.blake2b(domain.encode("ascii") + bytes(data), key=key,
                           digest_size=size).digest()


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


# -- rules that follow from the signed size ---------------------------------

def carries_whole_id(br, bc):
    if br >= 16 or bc >= 16:
        return True
    return len({(i + 5 * j) % 16 for i in range(br) for j in range(bc)}) == 16


def fewest(br, bc, s):
    runs = bc >> s
    return min((br // 6) * runs +
               sum(runs // 6 + (1 if (p - 5 * i) % 6 < runs % 6 else 0) for i in range(br % 6))
               for p in range(PARTS))


def run_shift(br, bc):
    if not carries_whole_id(br, bc):
        return 0
    for s in (3, 2, 1):
        if fewest(br, bc, s) >= 16:
            return s
    return 1 if fewest(br, bc, 1) >= 2 else 0


def capacity(h, w):
    if h < 8 or w < 8:
        return 0
    br, bc = h // 8, w // 8
    s = run_shift(br, bc)
    if s == 0:
        return 0
    return max(0, PAYLOAD * (br * bc - br * -(-bc // (1 << s))) - MESSAGE_TAG)


def message_block_count(length):
    return -(-(length + MESSAGE_TAG) // PAYLOAD)


# -- header ------------------------------------------------------------------

def id_codeword(ident):
    data = ctypes.create_string_buffer(bytes(ident), 16)
    parity = ctypes.create_string_buffer(239)
    _fec.encode_rs_char(_RS, data, parity)
    return bytes(ident) + parity.raw


def decode_id_votes(counts):
    """counts: 255 x 256 votes; the identifier, or None."""
    word = bytearray(255)
    erasures = []
    for p in range(255):
        order = np.argsort(-counts[p], kind="stable")
        top, runner = int(order[0]), int(order[1])
        word[p] = top
        if counts[p, top] == 0 or 2 * counts[p, runner] >= counts[p, top]:
            erasures.append(p)
    if len(erasures) > 239:
        return None
    buf = ctypes.create_string_buffer(bytes(word), 255)
    eras = (ctypes.c_int * 255)(*erasures)
    if _fec.decode_rs_char(_RS, buf, eras, len(erasures)) < 0:
        return None
    return buf.raw[:16]


def header_bytes(channels, width, height, length, ident):
    return bytes([2, 0, channels, 8]) + u32(width) + u32(height) + u32(length) + bytes(ident)


def parse(header):
    width, height, length = struct.unpack("<III", header[4:16])
    return dict(version=header[0], kind=header[1], channels=header[2], bits=header[3],
                width=width, height=height, length=length, id=header[16:32])


def plausible(h):
    return (h["version"] == 2 and h["kind"] == 0 and 1 <= h["channels"] <= 4 and h["bits"] == 8
            and h["width"] <= 2**31 - 1 and h["height"] <= 2**31 - 1
            and 1 <= h["length"] <= capacity(h["height"], h["width"]))


def header_tag(key, header, display=False):
    domain = "lumisign/keyed/v2/header+display" if display else "lumisign/keyed/v2/header"
    return keyed_hash(key, domain, header, HEADER_TAG)


def block_key(key, header):
    return keyed_hash(key, "lumisign/keyed/v2/block", header[:12] + header[16:32], 16)


def message_tag(key, header, message, digest=None):
    if digest is None:
        return keyed_hash(key, "lumisign/keyed/v2/message", header + bytes(message), MESSAGE_TAG)
    return keyed_hash(key, "lumisign/keyed/v2/message+display", header + bytes(message) + digest,
                      MESSAGE_TAG)


# -- display metadata --------------------------------------------------------

PNG_DISPLAY = [b"iCCP", b"sRGB", b"gAMA", b"cHRM", b"cICP", b"mDCV", b"cLLI", b"eXIf"]


def png_display_items(data):
    """The display chunks up to IEND, in the order of PNG_DISPLAY, then of the file."""
    found, pos = [], 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        if kind == b"IEND":
            break
        if kind in PNG_DISPLAY:
            found.append((PNG_DISPLAY.index(kind), len(found),
                          (kind, data[pos + 8:pos + 8 + length], kind.decode() + " chunk")))
        pos += 12 + length
    return [item for _, _, item in sorted(found)]


def display_digest(items):
    data = b"lumisign/keyed/v2/display"
    for label, value, _ in items:
        data += label + u32(len(value)) + value
    return hashlib.blake2b(data, digest_size=32).digest()


def _names(items):
    names = []
    for _, _, name in items:
        if name not in names:
            names.append(name)
    text = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
    return text, len(names) > 1


def _display_detail(display_signed, items):
    """The detail when the items alone make the image altered, else None."""
    if not display_signed and items:
        text, several = _names(items)
        return "the file's %s %s not signed" % (text, "were" if several else "was")
    if display_signed and not items:
        return "the file lacks the display metadata it was signed with"
    return None


class Places:
    """Carriers, parts and pads of one identifier."""

    def __init__(self, key, ident):
        ident = bytes(ident)
        self.place_key = keyed_hash(key, "lumisign/keyed/v2/place", ident, 16)
        self.pad_key = keyed_hash(key, "lumisign/keyed/v2/pad", ident, 16)
        self.rotation = keyed_hash(key, "lumisign/keyed/v2/rotation", ident, 1)[0] % PARTS

    def carrier(self, s, i, t):
        p = struct.unpack("<Q", siphash(self.place_key, u32(s) + u32(i) + u32(t)))[0]
        return (t << s) + (p & ((1 << s) - 1))

    def part(self, i, t):
        return (t + (5 * i + self.rotation) % PARTS) % PARTS

    def pad(self, i, j):
        return siphash(self.pad_key, u32(i) + u32(j))[:PAYLOAD]

    def message_blocks(self, s, br, bc, count):
        blocks = []
        for i in range(br):
            t = 0
            while (t << s) < bc and len(blocks) < count:
                c = self.carrier(s, i, t)
                for j in range(t << s, min(bc, (t + 1) << s)):
                    if j != c and len(blocks) < count:
                        blocks.append((i, j))
                t += 1
            if len(blocks) >= count:
                break
        return blocks


# -- bits in the samples -----------------------------------------------------

def bit_places(channels):
    """(tag channel, tag mask), (stream channel, stream mask)."""
    return (0, 1), ((2, 1) if channels >= 3 else (0, 2))


def window_bytes(img, gy, gx, channel, mask):
    """The 8 bytes of every full window from (gy, gx): shape (WR, WC, 8)."""
    h, w = img.shape[:2]
    wr, wc = (h - gy) // 8, (w - gx) // 8
    if wr <= 0 or wc <= 0:
        return np.zeros((max(wr, 0), max(wc, 0), 8), np.uint8)
    plane = (img[gy:gy + 8 * wr, gx:gx + 8 * wc, channel] & mask) != 0
    cores = plane.reshape(wr, 8, wc, 8).transpose(0, 2, 1, 3)
    return np.packbits(cores, axis=3)[..., 0]


def area_tag(img, tag_channel, bkey, i, j, y, x, y_end, x_end):
    area = img[y:y_end, x:x_end, :].copy()
    area[:8, :8, tag_channel] &= 0xFE
    return siphash(bkey, u32(i) + u32(j) + area.tobytes())


# -- signing (for the test vectors) ------------------------------------------

def sign(img, key, ident, message, display=(), open_identifier=False):
    """Signs for a file that holds the display items display; open_identifier:
    as signed before the identifier code."""
    img = np.array(img, dtype=np.uint8, copy=True)
    h, w, channels = img.shape
    br, bc = h // 8, w // 8
    s = run_shift(br, bc)
    if s == 0 or not 1 <= len(message) <= capacity(h, w):
        raise ValueError("cannot be signed")
    header = header_bytes(channels, w, h, len(message), ident)
    copy = header[:16] + header_tag(key, header, bool(display))
    places = Places(key, ident)
    count = message_block_count(len(message))
    digest = display_digest(display) if display else None
    stream = bytes(message) + message_tag(key, header, message, digest)
    stream += bytes(count * PAYLOAD - len(stream))
    message_at = {b: n for n, b in enumerate(places.message_blocks(s, br, bc, count))}
    (tag_ch, tag_mask), (st_ch, st_mask) = bit_places(channels)
    code = id_codeword(ident)
    for i in range(br):
        t = 0
        while (t << s) < bc:
            c = places.carrier(s, i, t)
            for j in range(t << s, min(bc, (t + 1) << s)):
                if j == c:
                    p = places.part(i, t)
                    payload = copy[PAYLOAD * p:PAYLOAD * (p + 1)]
                elif (i, j) in message_at:
                    n = message_at[(i, j)]
                    payload = stream[PAYLOAD * n:PAYLOAD * (n + 1)]
                else:
                    payload = bytes(PAYLOAD)
                carried = ident[(i + 5 * j) % 16] if open_identifier else code[(i + 7 * j) % 255]
                data = bytes([i & 0xFF, j & 0xFF, carried])
                data += bytes(a ^ b for a, b in zip(payload, places.pad(i, j)))
                _write_bits(img, 8 * i, 8 * j, st_ch, st_mask, data)
            t += 1
    bkey = block_key(key, header)
    for i in range(br):
        for j in range(bc):
            y_end = h if i == br - 1 else 8 * i + 8
            x_end = w if j == bc - 1 else 8 * j + 8
            tag = area_tag(img, tag_ch, bkey, i, j, 8 * i, 8 * j, y_end, x_end)
            _write_bits(img, 8 * i, 8 * j, tag_ch, tag_mask, tag)
    return img


def _write_bits(img, y, x, channel, mask, data):
    bits = np.unpackbits(np.frombuffer(bytes(data), np.uint8)).reshape(8, 8).astype(bool)
    core = img[y:y + 8, x:x + 8, channel]
    img[y:y + 8, x:x + 8, channel] = np.where(bits, core | mask, core & (0xFF ^ mask))


# -- verification ------------------------------------------------------------

class _Image:
    def __init__(self, img):
        self.img = np.ascontiguousarray(img, dtype=np.uint8)
        self.h, self.w, self.c = self.img.shape
        (self.tag_ch, self.tag_mask), (self.st_ch, self.st_mask) = bit_places(self.c)
        self._streams = {}

    def windows(self, gy, gx):
        return (self.h - gy) // 8, (self.w - gx) // 8

    def streams(self, gy, gx):
        if (gy, gx) not in self._streams:
            self._streams[(gy, gx)] = window_bytes(self.img, gy, gx, self.st_ch, self.st_mask)
        return self._streams[(gy, gx)]


def _locator_vote(im):
    best = None  # (count, sampled, gy, gx, (mr, mc))
    for gy in range(8):
        for gx in range(8):
            wr, wc = im.windows(gy, gx)
            if wr <= 0 or wc <= 0:
                continue
            stride = max(1, math.ceil(math.sqrt(wr * wc / 4096)))
            st = im.streams(gy, gx)[::stride, ::stride]
            a = np.arange(0, wr, stride)[:, None]
            b = np.arange(0, wc, stride)[None, :]
            keys = (((st[..., 0].astype(int) - a) % 256) * 256 +
                    (st[..., 1].astype(int) - b) % 256).ravel()
            values, first, counts = np.unique(keys, return_index=True, return_counts=True)
            top = counts.max()
            winner = values[np.argmin(np.where(counts == top, first, keys.size))]
            if best is None or top > best[0]:
                best = (int(top), keys.size, gy, gx, (int(winner) >> 8, int(winner) & 255))
    if best is None or best[0] < 4 or best[0] * 4 < best[1]:
        return None
    return best


def candidate_transforms(im):
    out = [(0, 0, 0, 0)]
    vote = _locator_vote(im)
    if vote is None:
        return out
    _, _, gy, gx, (mr, mc) = vote
    wr, wc = im.windows(gy, gx)

    def shifts(m, windows):
        n = m - 256 if m >= 128 else m
        return [c for c in (n, n + 256, n - 256, n + 512) if c + windows > 0]

    for rs in shifts(mr, wr):
        for cs in shifts(mc, wc):
            if (gy, gx, rs, cs) != (0, 0, 0, 0):
                out.append((gy, gx, rs, cs))
    return out


def _ranked(counts):
    top = int(np.argmax(counts))
    others = counts.copy()
    others[top] = -1
    return top, int(np.argmax(others))


def _id_votes(im, at):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    st = im.streams(gy, gx)
    i = np.arange(0, wr)[:, None] + rs + np.zeros(wc, int)[None, :]
    j = np.arange(0, wc)[None, :] + cs + np.zeros(wr, int)[:, None]
    signed = (i >= 0) & (j >= 0)
    speaks = signed & (st[..., 0] == i % 256) & (st[..., 1] == j % 256)
    places, values = ((i + 5 * j) % 16)[speaks], st[..., 2][speaks].astype(int)
    counts = np.zeros((ID_BYTES, 256), int)
    np.add.at(counts, (places, values), 1)
    unplaced = np.zeros((ID_BYTES, 256), int)
    moved = signed & ~speaks
    np.add.at(unplaced, (((i + 5 * j) % 16)[moved], st[..., 2][moved].astype(int)), 1)
    if sum(counts[p].max() > 0 for p in range(ID_BYTES)) >= 12:
        for p in range(ID_BYTES):
            if counts[p].max() == 0:
                counts[p] = unplaced[p]
    return counts, places, values, speaks, signed


def coded_ids(im, at):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    st = im.streams(gy, gx)
    i = np.arange(0, wr)[:, None] + rs + np.zeros(wc, int)[None, :]
    j = np.arange(0, wc)[None, :] + cs + np.zeros(wr, int)[:, None]
    speaks = (i >= 0) & (j >= 0) & (st[..., 0] == i % 256) & (st[..., 1] == j % 256)
    positions = ((i + 7 * j) % 255)[speaks]
    values = st[..., 2][speaks].astype(int)
    a = np.broadcast_to(np.arange(0, wr)[:, None], (wr, wc))[speaks]
    b = np.broadcast_to(np.arange(0, wc)[None, :], (wr, wc))[speaks]

    def decode(chosen):
        counts = np.zeros((255, 256), int)
        np.add.at(counts, (positions[chosen], values[chosen]), 1)
        return decode_id_votes(counts)

    ids = []
    everything = np.ones(positions.shape, bool)
    first = decode(everything)
    for ident in [first] + ([decode(values != np.frombuffer(id_codeword(first), np.uint8)[positions])]
                            if first is not None else []) + \
            [decode(h) for h in (2 * a < wr, 2 * a >= wr, 2 * b < wc, 2 * b >= wc)]:
        if ident is not None and ident not in ids:
            ids.append(ident)
    return ids


def vote_on_ids(im, at):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    if wr <= 0 or wc <= 0:
        return []
    ids = coded_ids(im, at)
    for ident in _place_ids(im, at):
        if ident not in ids:
            ids.append(ident)
    return ids


def _place_ids(im, at):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    counts, places, values, speaks, _ = _id_votes(im, at)
    first = []
    tied = []
    for p in range(ID_BYTES):
        top, runner = _ranked(counts[p])
        if counts[p, top] == 0:
            return []
        first.append(top)
        if counts[p, runner] == counts[p, top] and len(tied) < 4:
            tied.append((p, runner))
    ids = []
    for m in range(1 << len(tied)):
        ident = list(first)
        for k, (p, other) in enumerate(tied):
            if (m >> k) & 1:
                ident[p] = other
        ids.append(bytes(ident))
    others = np.zeros((ID_BYTES, 256), int)
    differ = values != np.array(first)[places]
    np.add.at(others, (places[differ], values[differ]), 1)
    second = list(first)
    for p in range(ID_BYTES):
        top = int(np.argmax(others[p]))
        if others[p, top] >= 2:
            second[p] = top
    if bytes(second) not in ids:
        ids.append(bytes(second))
    a = np.broadcast_to(np.arange(0, wr)[:, None], (wr, wc))[speaks]
    b = np.broadcast_to(np.arange(0, wc)[None, :], (wr, wc))[speaks]
    for half in (2 * a < wr, 2 * a >= wr, 2 * b < wc, 2 * b >= wc):
        part = np.zeros((ID_BYTES, 256), int)
        np.add.at(part, (places[half], values[half]), 1)
        if (part.max(axis=1) == 0).any():
            continue
        ident = bytes(int(np.argmax(part[p])) for p in range(ID_BYTES))
        if ident not in ids:
            ids.append(ident)
    return ids


def repair_ids(im, at):
    counts, _, _, speaks, signed = _id_votes(im, at)
    first, contested = [], []
    for p in range(ID_BYTES):
        top, runner = _ranked(counts[p])
        if counts[p, top] == 0:
            return []
        first.append(top)
        if counts[p, runner] >= 2 and 8 * counts[p, runner] >= counts[p, top]:
            contested.append((p, runner, int(counts[p, runner]), int(counts[p, top])))
    # Largest share of the top's votes first, the lower place on equal shares.
    contested.sort(key=lambda c: Fraction(c[2], c[3]), reverse=True)
    contested = contested[:8]
    ids = []
    for m in range(1, 1 << len(contested)):
        ident = list(first)
        for k, (p, other, _, _) in enumerate(contested):
            if (m >> k) & 1:
                ident[p] = other
        ids.append(bytes(ident))
    for p in range(ID_BYTES):
        for value in range(256):
            if value != first[p]:
                ident = list(first)
                ident[p] = value
                ids.append(bytes(ident))
    return ids


def most_windows_speak(im, at):
    _, _, _, speaks, signed = _id_votes(im, at)
    return signed.sum() > 0 and 2 * speaks.sum() >= signed.sum()


def probe_rows(im, key, at):
    gy, gx, rs, cs = at
    wr, _ = im.windows(gy, gx)
    probe_key = keyed_hash(key, "lumisign/keyed/v2/probe", b"", 16)
    rows = sorted((struct.unpack("<Q", siphash(probe_key, u32(a + rs)))[0], a + rs)
                  for a in range(wr) if a + rs >= 0)
    return rows[:16]


def probe(im, at, places, s, rows):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    st = im.streams(gy, gx)
    t0, t1 = max(0, cs) >> s, (cs + wc - 1) >> s
    n = t1 - t0 + 1
    if n <= 0:
        return False
    seen = set()
    for h, i in rows:
        picked = []
        for k in range(4):
            t = t0 + ((h >> (16 * k)) & 0xFFFF) % n
            if t in picked:
                continue
            picked.append(t)
            j = places.carrier(s, i, t)
            a, b = i - rs, j - cs
            if not 0 <= b < wc or st[a, b, 0] != i % 256 or st[a, b, 1] != j % 256:
                continue
            value = (places.part(i, t),
                     bytes(x ^ y for x, y in zip(st[a, b, 3:8].tobytes(), places.pad(i, j))))
            if value in seen:
                return True
            seen.add(value)
    return False


def _holding_headers(im, key, at, ident, places, s):
    gy, gx, rs, cs = at
    wr, wc = im.windows(gy, gx)
    st = im.streams(gy, gx)
    votes = [dict() for _ in range(PARTS)]
    for a in range(wr):
        i = a + rs
        if i < 0:
            continue
        for t in range(max(0, cs) >> s, ((cs + wc - 1) >> s) + 1):
            j = places.carrier(s, i, t)
            b = j - cs
            if not 0 <= b < wc or st[a, b, 0] != i % 256 or st[a, b, 1] != j % 256:
                continue
            value = bytes(x ^ y for x, y in zip(st[a, b, 3:8].tobytes(), places.pad(i, j)))
            part = votes[places.part(i, t)]
            part[value] = part.get(value, 0) + 1
    if any(not v for v in votes):
        return []
    best = [sorted(v.items(), key=lambda kv: (-kv[1], kv[0]))[:2] for v in votes]
    holding = []
    for c in range(math.prod(len(b) for b in best)):
        rest, copy, total = c, b"", 0
        for p in range(PARTS):
            value, n = best[p][rest % len(best[p])]
            rest //= len(best[p])
            copy += value
            total += n
        header = copy[:16] + bytes(ident)
        forms = [form for form in (False, True) if header_tag(key, header, form) == copy[16:]]
        if not forms:
            continue
        h = parse(header)
        if plausible(h) and run_shift(h["height"] // 8, h["width"] // 8) == s:
            holding.append((total, (header, forms[0])))
    return holding


def find_headers(im, key):
    for at in candidate_transforms(im):
        gy, gx, rs, cs = at
        if min(im.windows(gy, gx)) <= 0:
            continue
        rows = probe_rows(im, key, at)
        holding = []
        for ident in vote_on_ids(im, at):
            places = Places(key, ident)
            for s in (3, 2, 1):
                if not probe(im, at, places, s, rows):
                    continue
                found = _holding_headers(im, key, at, ident, places, s)
                if found:
                    holding += found
                    break
        if not holding and rs == 0 and cs == 0 and most_windows_speak(im, at):
            s = run_shift(*im.windows(gy, gx))
            for ident in (repair_ids(im, at) if s > 0 else []):
                places = Places(key, ident)
                if probe(im, at, places, s, rows):
                    holding += _holding_headers(im, key, at, ident, places, s)
                if holding:
                    break
        if holding:
            holding.sort(key=lambda vh: -vh[0])  # stable: equal sums keep their order
            return at, [header for _, header in holding]
    return None


def check_blocks(im, key, at, header, only_rows=None):
    """Failing signed blocks in raster order of the windows, and covered pixels."""
    gy, gx, rs, cs = at
    h = parse(header)
    wr, wc = im.windows(gy, gx)
    brs, bcs = h["height"] // 8, h["width"] // 8
    off_y, off_x = 8 * rs - gy, 8 * cs - gx
    bkey = block_key(key, header)
    tags = window_bytes(im.img, gy, gx, im.tag_ch, im.tag_mask)
    failing, covered, passing = [], 0, 0
    for a in range(wr):
        for b in range(wc):
            i, j = a + rs, b + cs
            if not (0 <= i < brs and 0 <= j < bcs) or (only_rows is not None and
                                                        i not in only_rows):
                continue
            y, x = gy + 8 * a, gx + 8 * b
            y_end = h["height"] - off_y if i == brs - 1 else y + 8
            x_end = h["width"] - off_x if j == bcs - 1 else x + 8
            if y_end > im.h or x_end > im.w:
                continue
            if area_tag(im.img, im.tag_ch, bkey, i, j, y, x, y_end, x_end) != tags[a, b].tobytes():
                failing.append([i, j])
            else:
                passing += 1
            covered += (y_end - y) * (x_end - x)
    return failing, covered, passing


def read_message(im, key, at, header, digest=None):
    gy, gx, rs, cs = at
    h = parse(header)
    wr, wc = im.windows(gy, gx)
    s = run_shift(h["height"] // 8, h["width"] // 8)
    places = Places(key, h["id"])
    st = im.streams(gy, gx)
    stream = b""
    for i, j in places.message_blocks(s, h["height"] // 8, h["width"] // 8,
                                      message_block_count(h["length"])):
        a, b = i - rs, j - cs
        if not (0 <= a < wr and 0 <= b < wc):
            return None
        stream += bytes(x ^ y for x, y in zip(st[a, b, 3:8].tobytes(), places.pad(i, j)))
    message = stream[:h["length"]]
    tag = stream[h["length"]:h["length"] + MESSAGE_TAG]
    return message, message_tag(key, header, message, digest) == tag


def _failing_text(n):
    return "1 block fails its tag" if n == 1 else "%d blocks fail their tags" % n


def verify(img, key, display=()):
    """The report: verdict, detail, altered_blocks, unverified_pixels, message, authentic;
    display is the display items of the file img was read from."""
    im = _Image(img)
    found = find_headers(im, key)
    if found is not None:
        return _from_header(im, key, *found, list(display))
    own = (0, 0, 0, 0)
    ids = vote_on_ids(im, own) if min(im.windows(0, 0)) > 0 else []
    if ids:
        header = header_bytes(im.c, im.w, im.h, 0, ids[0])
        rows = {i for _, i in probe_rows(im, key, own)}
        if check_blocks(im, key, own, header, rows)[2]:
            failing, covered, passing = check_blocks(im, key, own, header)
            if passing:
                return _report("altered", "no header copy holds; " + _failing_text(len(failing)),
                               failing, im.h * im.w - covered, None, False)
    for at in candidate_transforms(im):
        gy, gx, rs, cs = at
        wr, wc = im.windows(gy, gx)
        if wr <= 0 or wc <= 0:
            continue
        st = im.streams(gy, gx)
        rows = probe_rows(im, key, at)
        for ident in vote_on_ids(im, at):
            places = Places(key, ident)
            matching, looked = 0, 0
            for _, i in rows:
                for b in range(wc):
                    j = b + cs
                    if j < 0 or looked >= 256 or matching >= 2:
                        continue
                    looked += 1
                    if st[i - rs, b, 3:8].tobytes() == places.pad(i, j):
                        matching += 1
            if matching >= 2:
                return _report("altered", "a keyed watermark of this key is present, "
                               "but too damaged to check", [], im.h * im.w, None, False)
    return _report("no_watermark_for_key", "no keyed watermark for this key", None,
                   im.h * im.w, None, False)


def _from_header(im, key, at, headers, display):
    chosen = None
    for header, display_signed in headers:
        failing, covered, _ = check_blocks(im, key, at, header)
        if chosen is None or len(failing) < len(chosen[1]):
            chosen = (header, failing, covered, display_signed)
    header, failing, covered, display_signed = chosen
    h = parse(header)
    gy, gx, rs, cs = at
    message = read_message(im, key, at, header,
                           display_digest(display) if display_signed else None)
    display_detail = _display_detail(display_signed, display)
    off_y, off_x = 8 * rs - gy, 8 * cs - gx
    same = h["width"] == im.w and h["height"] == im.h
    inside = off_y >= 0 and off_x >= 0 and off_y + im.h <= h["height"] and \
        off_x + im.w <= h["width"]
    if h["channels"] != im.c:
        verdict = ("altered", "signed with %d channels, the image has %d" % (h["channels"], im.c))
    elif not inside:
        verdict = ("altered", "the image is shifted against its signed block grid" if same
                   else "the image reaches past the signed image")
    elif len(headers) > 1:
        verdict = ("altered", "blocks from another image")
    elif failing:
        verdict = ("altered", _failing_text(len(failing)))
    elif display_detail is not None:
        verdict = ("altered", display_detail)
    elif message is not None and not message[1]:
        verdict = ("altered", "the file's display metadata (%s) is not what was signed"
                   % _names(display)[0] if display_signed else "message is not authentic")
    elif not same:
        verdict = ("resized_or_cropped", "size differs from the signed size")
    else:
        verdict = ("authentic", None)
    return _report(verdict[0], verdict[1], failing, im.h * im.w - covered,
                   message[0] if message else None, bool(message and message[1]))


def _report(verdict, detail, altered, unverified, message, authentic):
    return dict(verdict=verdict, verdict_detail=detail, altered_blocks=altered,
                unverified_pixels=unverified, message=message, message_authentic=authentic)
