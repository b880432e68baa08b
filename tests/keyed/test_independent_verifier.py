"""The command line and a verifier written from docs/keyed-format.md alone agree.

Images are signed by lumisign-cli, changed here without the key (crops, shifts,
collages, noise, alpha holes, a whole class of header runs), and checked by both:
verdict, detail, altered blocks in signed numbers, unverified pixels and message
must be the same, for grey, colour and RGBA files. The verifier also signs the
document's test vectors to the digests the document publishes.
"""

import json
import os
import pathlib
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import independent_verifier as iv  # noqa: E402

CLI = os.environ.get("LUMISIGN_CLI")
DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "keyed-format.md"
MESSAGE = b"harbour office 14:05"
ROWS, COLS = 136, 264  # 17 x 33 blocks, run shift 2


# -- files -------------------------------------------------------------------

def write_bmp(path, img):
    """8-bit with the grey palette for one channel, else 24-bit; bottom-up."""
    h, w, c = img.shape
    bits = 8 if c == 1 else 24
    stride = (w * bits // 8 + 3) & ~3
    palette = b"".join(bytes([v, v, v, 0]) for v in range(256)) if c == 1 else b""
    offset = 14 + 40 + len(palette)
    rows = b"".join(img[y].tobytes().ljust(stride, b"\0") for y in range(h - 1, -1, -1))
    head = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(rows), 2835, 2835,
                       256 if c == 1 else 0, 0)
    pathlib.Path(path).write_bytes(head + info + palette + rows)


def read_bmp(path):
    data = pathlib.Path(path).read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    size, w, h, _, bits = struct.unpack_from("<IiiHH", data, 14)
    stride = (w * bits // 8 + 3) & ~3
    order = range(h - 1, -1, -1) if h > 0 else range(-h)
    h = abs(h)
    rows = [np.frombuffer(data, np.uint8, w * bits // 8, offset + stride * y) for y in order]
    img = np.stack(rows)
    if bits == 24:
        return img.reshape(h, w, 3).copy()
    assert bits == 8, bits
    palette = np.frombuffer(data, np.uint8, 1024, 14 + size).reshape(256, 4)
    assert (palette[:, 0] == np.arange(256)).all() and (palette[:, 0] == palette[:, 2]).all()
    return palette[img, 0][..., None].copy()


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, img, before=b"", after=b""):
    """8-bit grey, RGB or RGBA from samples in stored (B, G, R, A) order, with
    chunks before and after the image data."""
    h, w, c = img.shape
    if c >= 3:
        img = img[..., [2, 1, 0] + ([3] if c == 4 else [])]
    raw = b"".join(b"\0" + np.ascontiguousarray(img[y]).tobytes() for y in range(h))
    header = struct.pack(">IIBBBBB", w, h, 8, {1: 0, 3: 2, 4: 6}[c], 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + before +
                                   chunk(b"IDAT", zlib.compress(raw)) + after +
                                   chunk(b"IEND", b""))


def read_png(path):
    data = pathlib.Path(path).read_bytes()
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (0, 2, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    c = {0: 1, 2: 3, 6: 4}[colour]
    raw = zlib.decompress(idat)
    line = w * c
    out = np.zeros((h, line), np.uint8)
    prior = [0] * line
    for y in range(h):
        kind = raw[y * (line + 1)]
        row = raw[y * (line + 1) + 1:(y + 1) * (line + 1)]
        cur = [0] * line
        for x in range(line):
            left = cur[x - c] if x >= c else 0
            up = prior[x]
            if kind == 0:
                add = 0
            elif kind == 1:
                add = left
            elif kind == 2:
                add = up
            elif kind == 3:
                add = (left + up) // 2
            else:
                corner = prior[x - c] if x >= c else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                add = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            cur[x] = (row[x] + add) & 255
        out[y] = prior = cur
    img = out.reshape(h, w, c)
    return img[..., [2, 1, 0] + ([3] if c == 4 else [])].copy() if c >= 3 else img


FORMATS = {1: (".bmp", write_bmp, read_bmp), 3: (".bmp", write_bmp, read_bmp),
           4: (".png", write_png, read_png)}


def cli(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, timeout=60)


# -- signed images -----------------------------------------------------------

@pytest.fixture(scope="module")
def key(tmp_path_factory):
    material = bytes(np.random.default_rng(19).integers(0, 256, 32, dtype=np.uint8))
    path = tmp_path_factory.mktemp("key") / "k.key"
    path.write_text("lumisign-key v1\n" + material.hex() + "\n")
    path.chmod(0o600)
    return material, path


def signed_image(workdir, key_path, channels, seed, text):
    ext, write, read = FORMATS[channels]
    rng = np.random.default_rng(seed)
    original = rng.integers(0, 256, (ROWS, COLS, channels), dtype=np.uint8)
    if channels == 4:
        original[..., 3] = rng.integers(128, 256, (ROWS, COLS), dtype=np.uint8)
    source, out = workdir / ("plain%d%s" % (seed, ext)), workdir / ("signed%d%s" % (seed, ext))
    write(source, original)
    done = cli("embed", source, out, "--text", text, "--key", key_path)
    assert done.returncode == 0, done.stderr
    img = read(out)
    assert img.shape == original.shape
    if channels == 4:
        assert (img[..., 3] == original[..., 3]).all(), "alpha is signed, never changed"
    return img


def blocks(rows, cols):
    return [[i, j] for i in rows for j in cols]


def twelve_blocks(img):
    out = img.copy()
    out[40:64, 80:112, :3] += 37  # block rows 5..7, columns 10..13
    return out, blocks(range(5, 8), range(10, 14))


def alpha_hole(img):
    out = img.copy()
    out[40:60, 100:140, 3] = 0  # block rows 5..7, columns 12..17
    return out, blocks(range(5, 8), range(12, 18))


def shifted(img):
    out = np.random.default_rng(3).integers(0, 256, img.shape, dtype=np.uint8)
    out[5:, 3:] = img[:-5, :-3]
    return out, None


def noise_and_edit(img):
    """One low bit of a random sample in 5% of the blocks, and twelve blocks."""
    out, changed = twelve_blocks(img)
    rng = np.random.default_rng(5)
    picks = rng.choice(17 * 33, size=28, replace=False)
    for n in picks:
        i, j = divmod(int(n), 33)
        y, x = 8 * i + int(rng.integers(8)), 8 * j + int(rng.integers(8))
        out[y, x, int(rng.integers(min(3, img.shape[2])))] ^= 1
        if [i, j] not in changed:
            changed.append([i, j])
    return out, sorted(changed)


def header_run_class(img):
    """Every block of the runs with (t + 5i) mod 6 = 0: all carriers of one part,
    whatever the key, since the run shift follows from the public size."""
    out = img.copy()
    s = iv.run_shift(17, 33)
    changed = []
    channel = 2 if img.shape[2] >= 3 else 0
    mask = 1 if img.shape[2] >= 3 else 2
    for i in range(17):
        for j in range(33):
            if ((j >> s) + 5 * i) % 6 == 0:
                out[8 * i, 8 * j, channel] ^= mask  # the row locator's top bit
                changed.append([i, j])
    return out, changed


def rewrite_place(img, place, row, change):
    """Stream byte row (0, 1: the locators; 2: the identifier byte) of every
    block of one identifier place, (i + 5j) mod 16 = place, set to
    change(old byte): the document says which blocks those are."""
    out = img.copy()
    channel, mask = (2, 1) if img.shape[2] >= 3 else (0, 2)
    shift = mask.bit_length() - 1
    changed = []
    for i in range(img.shape[0] // 8):
        for j in range(img.shape[1] // 8):
            if (i + 5 * j) % 16 != place:
                continue
            line = out[8 * i + row, 8 * j:8 * j + 8, channel]
            old = sum(((int(v) & mask) >> shift) << (7 - k) for k, v in enumerate(line))
            new = change(old)
            for k in range(8):
                line[k] = (int(line[k]) & ~mask) | (((new >> (7 - k)) & 1) << shift)
            changed.append([i, j])
    return out, changed


class Case:
    """An edit made without the key, and what it must come to: verdict, the
    detail's start (None: any), and the message read (ANY: whatever is read)."""

    def __init__(self, name, edit, verdict, detail, message, channels=(1, 3, 4)):
        self.name, self.edit, self.verdict, self.detail = name, edit, verdict, detail
        self.message, self.channels = message, channels


ANY = object()

# edit: (signed image, another signed under the same key) -> (image, changed blocks or None)
CASES = [
    Case("untouched", lambda a, b: (a, []), "authentic", None, MESSAGE),
    Case("twelve_blocks", lambda a, b: twelve_blocks(a), "altered", "12 blocks fail", MESSAGE),
    Case("alpha_hole", lambda a, b: alpha_hole(a), "altered", "18 blocks fail", MESSAGE,
         channels=(4,)),
    # The message's blocks lie in signed block row 0: a top crop takes them away.
    Case("crop_top", lambda a, b: (a[3:], None), "resized_or_cropped", "size", None),
    Case("crop_left", lambda a, b: (a[:, 11:], None), "resized_or_cropped", "size", None),
    Case("crop_bottom", lambda a, b: (a[:-5], None), "resized_or_cropped", "size", MESSAGE),
    Case("crop_right", lambda a, b: (a[:, :-2], None), "resized_or_cropped", "size", MESSAGE),
    Case("crop_all_sides", lambda a, b: (a[19:-13, 21:-10], None), "resized_or_cropped", "size",
         None),
    Case("same_size_shift", lambda a, b: shifted(a), "altered", "the image is shifted", ANY),
    Case("collage", lambda a, b: (np.concatenate([a[:, :128], b[:, 128:]], axis=1), None),
         "altered", "blocks from another image", ANY),
    # Halves: the votes of the whole image mix the two identifiers; each
    # half's votes name one.
    Case("collage_halves_top_bottom",
         lambda a, b: (np.concatenate([a[:a.shape[0] // 16 * 8], b[a.shape[0] // 16 * 8:]]), None),
         "altered", "blocks from another image", ANY),
    Case("collage_halves_left_right",
         lambda a, b: (np.concatenate([a[:, :a.shape[1] // 16 * 8], b[:, a.shape[1] // 16 * 8:]],
                                      axis=1), None),
         "altered", "blocks from another image", ANY),
    Case("noise_5_percent_and_edit", lambda a, b: noise_and_edit(a), "altered", None, ANY),
    Case("one_class_of_header_runs", lambda a, b: header_run_class(a), "altered",
         "no header copy holds", None),
    # Cropped as well, the blocks are no longer on the image's own grid; the
    # filler still shows that the key signed it.
    Case("one_class_of_header_runs_and_crop", lambda a, b: (header_run_class(a)[0][3:, 11:], None),
         "altered", "a keyed watermark of this key is present", None),
    # Every block of one identifier place: its locators, or its identifier
    # byte, rewritten. The grid and the identifier are still found.
    Case("locators_of_one_place", lambda a, b: rewrite_place(a, 3, 1, lambda v: v ^ 1),
         "altered", None, MESSAGE),
    Case("identifier_bytes_of_one_place", lambda a, b: rewrite_place(a, 5, 2, lambda v: v ^ 0x33),
         "altered", None, MESSAGE),
    # 5 x 6 blocks: more than the 16 symbols the identifier code needs, too
    # few for every part of the header.
    Case("small_piece", lambda a, b: (a[45:85, 61:109], None), "altered",
         "a keyed watermark of this key is present", None),
]


@pytest.fixture(scope="module")
def signed(key, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("signed")
    return {c: (signed_image(workdir, key[1], c, 10 + c, MESSAGE.decode()),
                signed_image(workdir, key[1], c, 20 + c, "another image"))
            for c in (1, 3, 4)}


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
@pytest.mark.parametrize("channels", [1, 3, 4], ids=["grey", "colour", "rgba"])
@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_cli_and_document_agree(signed, key, tmp_path, channels, case):
    if channels not in case.channels:
        pytest.skip("%s needs %s channels" % (case.name, case.channels))
    image, changed = case.edit(*signed[channels])
    image = np.ascontiguousarray(image)
    ext, write, read = FORMATS[channels]
    path = tmp_path / (case.name + ext)
    write(path, image)
    assert (read(path) == image).all()

    done = cli("detect", path, "--key", key[1], "--json")
    assert done.returncode in (0, 1), done.stderr
    tool = json.loads(done.stdout)
    ours = iv.verify(image, key[0])

    assert ours["verdict"] == tool["verdict"]
    assert ours["verdict_detail"] == tool["verdict_detail"]
    assert ours["altered_blocks"] == tool["altered_blocks"]
    assert ours["unverified_pixels"] == tool["unverified_pixels"]
    message = ours["message"]
    assert (message.hex() if message is not None else None) == tool["message_hex"]
    assert ours["message_authentic"] == tool["message_authentic"]
    assert done.returncode == (0 if tool["verdict"] == "authentic" else 1)

    # What the edit must come to, whoever reads it.
    assert tool["verdict"] == case.verdict
    if case.detail is not None:
        assert tool["verdict_detail"].startswith(case.detail)
    if changed is not None:
        assert tool["altered_blocks"] == sorted(changed)
    if case.message is not ANY:
        assert message == case.message
        assert tool["message_authentic"] == (case.message is not None)


TALL = 1003  # the command line reads 264 columns in bands of 496 rows: 496, then 507


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
@pytest.mark.parametrize("channels", [1, 3], ids=["grey", "colour"])
@pytest.mark.parametrize("edit", ["untouched", "across_bands", "bottom_strip", "crop_bottom",
                                  "forged_identifier_rows"])
def test_cli_and_document_agree_over_several_bands(key, tmp_path, channels, edit):
    """The command line checks an image at its signed size band by band; the
    document knows no bands. A change that straddles two bands, one in the
    strip that joins the last band, and a crop that sends the image to the
    whole-image check must all read alike."""
    ext, write, read = FORMATS[channels]
    rng = np.random.default_rng(40 + channels)
    source, out = tmp_path / ("tall" + ext), tmp_path / ("tall-signed" + ext)
    write(source, rng.integers(0, 256, (TALL, COLS, channels), dtype=np.uint8))
    done = cli("embed", source, out, "--text", MESSAGE.decode(), "--key", key[1])
    assert done.returncode == 0, done.stderr
    image = read(out)
    changed = []
    if edit == "across_bands":
        image[490:502, 40:50] ^= 0x10  # block rows 61 and 62, columns 5 and 6
        changed = blocks(range(61, 63), range(5, 7))
    elif edit == "bottom_strip":
        image[TALL - 2, 100] ^= 0x40  # the strip below block row 124
        changed = [[124, 12]]
    elif edit == "crop_bottom":
        image = image[:-9]
        changed = None
    elif edit == "forged_identifier_rows":
        # The document says where every block carries its identifier byte in
        # the open: write another one into the first 40 block rows, which the
        # band-wise check reads first.
        original = image.copy()
        channel, bit = (2, 0) if channels >= 3 else (0, 1)
        for x in range(8):
            value = (0x5A >> (7 - x)) & 1
            column = image[2:40 * 8:8, x::8, channel]
            image[2:40 * 8:8, x::8, channel] = (column & ~(1 << bit)) | (value << bit)
        rows_changed = (image != original).any(axis=2)
        changed = [[i, j] for i in range(TALL // 8) for j in range(COLS // 8)
                   if rows_changed[8 * i:8 * i + 8, 8 * j:8 * j + 8].any()]
        assert len(changed) > 1000
    image = np.ascontiguousarray(image)
    path = tmp_path / ("checked" + ext)
    write(path, image)
    done = cli("detect", path, "--key", key[1], "--json")
    assert done.returncode in (0, 1), done.stderr
    tool = json.loads(done.stdout)
    ours = iv.verify(image, key[0])
    for field in ("verdict", "verdict_detail", "altered_blocks", "unverified_pixels",
                  "message_authentic"):
        assert ours[field] == tool[field], field
    assert (ours["message"].hex() if ours["message"] is not None else None) == tool["message_hex"]
    if changed is not None:
        assert tool["altered_blocks"] == changed
    assert tool["verdict"] == {"untouched": "authentic",
                               "crop_bottom": "resized_or_cropped"}.get(edit, "altered")


def published_v2_digests():
    """channels: (signed now, signed before the identifier code)."""
    text = DOC.read_text()
    table = text[text.index("**Version 2**"):text.index("The same key, identifier, message")]
    return {int(c): (now, before) for c, now, before in re.findall(
        r"\((\d)\)\s*\|\s*`([0-9a-f]{64})`\s*\|\s*`([0-9a-f]{64})`", table)}


def test_signs_the_published_vector_at_a_size_the_lattice_missed():
    """2048 x 2056 colour: 65,792 windows, where a vote on every other window
    read only half of the identifier places."""
    import hashlib
    text = DOC.read_text()
    table = text[text.index("The same key, identifier, message"):text.index("**Version 1**")]
    digest = re.search(r"colour \(3\), 2048 × 2056\s*\|\s*`([0-9a-f]{64})`", table).group(1)
    key, ident = bytes(range(32)), bytes(range(0xA0, 0xB0))
    y, x = np.mgrid[0:2048, 0:2056]
    img = np.zeros((2048, 2056, 3), np.uint8)
    for c in range(3):
        img[..., c] = (7 * y + 13 * x + 50 * c + (x * y) % 11) % 256
    signed = iv.sign(img, key, ident, b"Lumisign keyed v2")
    assert hashlib.sha256(signed.tobytes()).hexdigest() == digest
    report = iv.verify(signed, key)
    assert report["verdict"] == "authentic"
    assert report["message"] == b"Lumisign keyed v2"


def test_signs_the_published_vectors():
    import hashlib
    digests = published_v2_digests()
    assert sorted(digests) == [1, 3, 4]
    key, ident = bytes(range(32)), bytes(range(0xA0, 0xB0))
    y, x = np.mgrid[0:67, 0:83]
    for channels, (digest, before) in digests.items():
        img = np.zeros((67, 83, channels), np.uint8)
        for c in range(min(channels, 3)):
            img[..., c] = (7 * y + 13 * x + 50 * c + (x * y) % 11) % 256
        if channels == 4:
            img[..., 3] = (x + 2 * y) % 256
        for open_identifier, expected in ((False, digest), (True, before)):
            signed = iv.sign(img, key, ident, b"Lumisign keyed v2",
                             open_identifier=open_identifier)
            assert hashlib.sha256(signed.tobytes()).hexdigest() == expected, channels
            report = iv.verify(signed, key)
            assert (report["verdict"], report["message"]) == ("authentic", b"Lumisign keyed v2")


GAMMA = chunk(b"gAMA", struct.pack(">I", 45455))
OTHER_GAMMA = chunk(b"gAMA", struct.pack(">I", 50000))
PROFILE = chunk(b"iCCP", b"camera\0\0" + zlib.compress(b"a profile"))
EXIF = chunk(b"eXIf", b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06" + bytes(6))


# signed with, checked with (chunks before, after the image data), verdict, detail
DISPLAY_CASES = {
    "none": (b"", (b"", b""), "authentic", None),
    "gamma_added": (b"", (GAMMA, b""), "altered", "the file's gAMA chunk was not signed"),
    "two_added": (b"", (GAMMA, EXIF), "altered",
                  "the file's gAMA chunk and eXIf chunk were not signed"),
    "as_signed": (GAMMA + PROFILE, (PROFILE + GAMMA, b""), "authentic", None),
    "exif_moved_after": (GAMMA + EXIF, (GAMMA, EXIF), "authentic", None),
    "gamma_changed": (GAMMA + PROFILE, (OTHER_GAMMA + PROFILE, b""), "altered",
                      "the file's display metadata (iCCP chunk and gAMA chunk) "
                      "is not what was signed"),
    "all_removed": (GAMMA, (b"", b""), "altered",
                    "the file lacks the display metadata it was signed with"),
}


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
@pytest.mark.parametrize("case", sorted(DISPLAY_CASES))
def test_cli_and_document_agree_on_display_metadata(key, tmp_path, case):
    """The tool signs what the file it writes holds that viewers apply to the
    picture; the document says how, and which chunks, and what a check of a
    file with other ones says."""
    signed_with, (before, after), verdict, detail = DISPLAY_CASES[case]
    rng = np.random.default_rng(61)
    original = rng.integers(0, 256, (ROWS, COLS, 3), dtype=np.uint8)
    source, out = tmp_path / "source.png", tmp_path / "signed.png"
    write_png(source, original, signed_with)
    done = cli("embed", source, out, "--text", MESSAGE.decode(), "--key", key[1])
    assert done.returncode == 0, done.stderr
    signed = read_png(out)
    # The signed file holds the items signed, and they are what makes it hold.
    items = iv.png_display_items(out.read_bytes())
    assert items == iv.png_display_items(b"\x89PNG\r\n\x1a\n" + signed_with)
    assert iv.verify(signed, key[0], items)["verdict"] == "authentic"

    path = tmp_path / "checked.png"
    write_png(path, signed, before, after)
    done = cli("detect", path, "--key", key[1], "--json")
    assert done.returncode == (0 if verdict == "authentic" else 1), done.stderr
    tool = json.loads(done.stdout)
    ours = iv.verify(signed, key[0], iv.png_display_items(path.read_bytes()))
    for field in ("verdict", "verdict_detail", "altered_blocks", "message_authentic"):
        assert ours[field] == tool[field], field
    assert (tool["verdict"], tool["verdict_detail"]) == (verdict, detail)


@pytest.mark.skipif(not CLI, reason="LUMISIGN_CLI names the command line")
def test_the_tool_checks_what_the_document_signs_for_display_metadata(key, tmp_path):
    rng = np.random.default_rng(62)
    img = rng.integers(0, 256, (ROWS, COLS, 3), dtype=np.uint8)
    items = iv.png_display_items(b"\x89PNG\r\n\x1a\n" + PROFILE + GAMMA)
    assert [label for label, _, _ in items] == [b"iCCP", b"gAMA"]
    signed = iv.sign(img, key[0], bytes(range(16)), MESSAGE, items)
    for chunks, verdict in ((PROFILE + GAMMA, "authentic"), (GAMMA, "altered"), (b"", "altered")):
        path = tmp_path / "signed.png"
        write_png(path, signed, chunks)
        done = cli("detect", path, "--key", key[1], "--json")
        assert json.loads(done.stdout)["verdict"] == verdict, chunks
