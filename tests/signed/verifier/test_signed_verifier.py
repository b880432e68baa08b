"""The verifier written from docs/signed-format.md alone agrees with
lumisign-cli detect --verify on a table of images: signed in grey, grey with
alpha, colour and RGBA, and changed without the secret key."""

import hashlib
import json
import os
import struct
import subprocess

import nacl.signing
import numpy as np
import pytest

import signed_verifier as sv

CLI = os.environ["LUMISIGN_CLI"]


def run(*args, ok=(0,)):
    done = subprocess.run([CLI, *args], capture_output=True)
    assert done.returncode in ok, done.stderr.decode()
    return done


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    made = {}
    for name in ("news", "other"):
        key = str(folder / (name + ".key"))
        run("keygen", "--signing", key, "--name", name.title(), "--no-passphrase")
        made[name] = (key, str(folder / (name + ".pub")))
    return made


def picture(rows, cols, channels, seed):
    return np.random.default_rng(seed).integers(0, 256, (rows, cols, channels), dtype=np.uint8)


def signed(tmp_path, keys, samples, name, message="verifier"):
    plain = str(tmp_path / (name + ".in.png"))
    out = str(tmp_path / (name + ".png"))
    sv.write_png(plain, samples)
    run("embed", plain, out, "--text", message, "--sign", keys["news"][0])
    return sv.read_png(out)[0]


# Block (3, 24): a message block of every image of the table, the last
# column (with the right strip) of the narrowest.
def paint(s):
    s[8 * 3:8 * 3 + 8, 8 * 24:8 * 24 + 8, :] = 17
    return s


def paint_and_rewrite(s):
    s = paint(s)
    img = sv.Image(s)
    header = b"".join(img.stream(3, q) for q in range(sv.SIG_BLOCKS, sv.OVERHEAD))
    h = img.block_hash(header, 3, 24, False)
    bits = np.unpackbits(np.frombuffer(h[:8], dtype=np.uint8)).reshape(8, 8)
    core = s[24:32, 192:200, 0]
    s[24:32, 192:200, 0] = (core & 0xFE) | bits
    return s


def strip(s):
    img = sv.Image(s)
    s[:, :, 0] &= 0xFE
    s[:, :, img.stream_ch] &= (~img.stream_mask) & 0xFF
    return s


def first_copy_painted(s):
    s[0:8, 64:72, :] = 0  # block (0, 8): the first header block of tile (0, 0)
    return s


CASES = {
    "untouched": lambda s, other: s,
    "painted_block": lambda s, other: paint(s),
    "rewritten_hash": lambda s, other: paint_and_rewrite(s),
    "tile_from_other_image": lambda s, other: np.concatenate(
        [s[:16], other[16:24], s[24:]], axis=0),
    "stripped": lambda s, other: strip(s),
    "first_tiles_copy_painted": lambda s, other: first_copy_painted(s),
    "bottom_rows_cut": lambda s, other: s[:-8].copy(),
    "left_column_cut": lambda s, other: s[:, 8:].copy(),
    "unsigned": lambda s, other: picture(*s.shape, 5),
}


EXPECTED = {
    "untouched": {"authentic"},
    "painted_block": {"altered"},
    "rewritten_hash": {"altered"},
    "tile_from_other_image": {"altered"},
    "stripped": {"no_signature"},
    "first_tiles_copy_painted": {"altered"},
    "bottom_rows_cut": {"altered"},
    # The tiles no longer lie where they were signed: no copy is found, or
    # the copies found fail.
    "left_column_cut": {"no_signature", "altered"},
    "unsigned": {"no_signature"},
}


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("channels,size", [(1, (70, 300)), (2, (67, 517)), (3, (70, 300)),
                                           (4, (35, 206))])
def test_agrees_with_the_cli(tmp_path, keys, case, channels, size):
    rows, cols = size
    mine = signed(tmp_path, keys, picture(rows, cols, channels, 1), "a")
    other = signed(tmp_path, keys, picture(rows, cols, channels, 2), "b")
    changed = np.ascontiguousarray(CASES[case](mine.copy(), other))
    path = str(tmp_path / "checked.png")
    sv.write_png(path, changed)

    cli = json.loads(run("detect", path, "--json", "--verify", keys["news"][1],
                         ok=(0, 1)).stdout)
    key_id, pk, name = sv.read_public_key(keys["news"][1])
    samples, display = sv.read_png(path)
    mine_says = sv.verify(samples, display, {key_id: (pk, name)})

    assert cli["verdict"] == mine_says["verdict"]
    assert cli["signer_key_id"] == mine_says["key_id"]
    assert cli["message_authentic"] == mine_says["message_authentic"]
    assert cli["unverified_pixels"] == mine_says["unverified_pixels"]
    if cli["verdict"] in ("authentic", "altered"):
        assert {tuple(b) for b in cli["altered_blocks"]} == mine_says["altered_blocks"]
        img = sv.Image(samples)
        tiles = img.tiles()
        assert [(t["row"], t["first_col"]) for t in cli["altered_tiles"]] == [
            (i, tiles[t][0]) for i, t in mine_says["altered_tiles"]]
        assert cli["signer_name"] == mine_says["signer_name"]
        assert bytes.fromhex(cli["message_hex"] or "") == (mine_says["message"] or b"")
    # Both could agree on nonsense: each case's verdict is known.
    assert mine_says["verdict"] in EXPECTED[case], case
    if case == "untouched":
        assert mine_says["message"] == b"verifier"
    if case == "first_tiles_copy_painted":
        # Compared under the first copy of a later tile: located to the block.
        assert mine_says["altered_blocks"] == {(0, 8)}
        assert mine_says["message_authentic"]
    if case == "rewritten_hash":
        # Located to the tile: every block of it listed.
        assert cli["verdict_reason"] == "tiles_fail"
        first, width = next((f, w) for f, w in sv.Image(samples).tiles() if f <= 24 < f + w)
        assert mine_says["altered_blocks"] == {(3, j) for j in range(first, first + width)}


def test_display_items_of_the_signed_file_are_signed(tmp_path, keys):
    plain = str(tmp_path / "gamma.in.png")
    out = str(tmp_path / "gamma.png")
    sv.write_png(plain, picture(70, 300, 3, 1), extra=[(b"gAMA", struct.pack(">I", 45455))])
    run("embed", plain, out, "--text", "gamma", "--sign", keys["news"][0])
    samples, display = sv.read_png(out)
    assert display == [(b"gAMA", struct.pack(">I", 45455))]
    key_id, pk, name = sv.read_public_key(keys["news"][1])
    assert sv.verify(samples, display, {key_id: (pk, name)})["verdict"] == "authentic"
    cli = json.loads(run("detect", out, "--json", "--verify", keys["news"][1]).stdout)
    assert cli["verdict"] == "authentic"
    # Without the chunk the same samples are not the file signed.
    assert sv.verify(samples, [], {key_id: (pk, name)})["verdict"] == "altered"


def test_display_items_added_after_signing_are_not_authentic(tmp_path, keys):
    mine = signed(tmp_path, keys, picture(70, 300, 3, 1), "a")
    path = str(tmp_path / "checked.png")
    sv.write_png(path, mine, extra=[(b"gAMA", struct.pack(">I", 45455))])
    cli = json.loads(run("detect", path, "--json", "--verify", keys["news"][1], ok=(1,)).stdout)
    key_id, pk, name = sv.read_public_key(keys["news"][1])
    samples, display = sv.read_png(path)
    assert display == [(b"gAMA", struct.pack(">I", 45455))]
    mine_says = sv.verify(samples, display, {key_id: (pk, name)})
    assert cli["verdict"] == mine_says["verdict"] == "altered"
    assert cli["verdict_reason"] == "display_changed"
    assert cli["altered_blocks"] == [] and not mine_says["altered_blocks"]
    # The pixels and the message are still the signed ones.
    assert cli["message_authentic"] and mine_says["message_authentic"]


def test_another_key_is_named_not_trusted(tmp_path, keys):
    mine = signed(tmp_path, keys, picture(70, 300, 3, 1), "a")
    path = str(tmp_path / "checked.png")
    sv.write_png(path, mine)
    cli = json.loads(run("detect", path, "--json", "--verify", keys["other"][1], ok=(1,)).stdout)
    key_id, pk, name = sv.read_public_key(keys["other"][1])
    mine_says = sv.verify(*sv.read_png(path), {key_id: (pk, name)})
    assert cli["verdict"] == mine_says["verdict"] == "signed_by_other_key"
    assert cli["signer_key_id"] == mine_says["key_id"] == sv.read_public_key(
        keys["news"][1])[0].hex().upper()


def formula(rows, cols, channels):
    y, x = np.mgrid[0:rows, 0:cols]
    planes = [(7 * y + 13 * x + 50 * c + (x * y) % 11) % 256 if c < 3 else (x + 2 * y) % 256
              for c in range(channels)]
    return np.stack(planes, axis=2).astype(np.uint8)


# The document's test vectors, signed here from the document alone.
@pytest.mark.parametrize("channels,digest", [
    (1, "48fb5d901b89696d2c4f136054929a4759985096852a2461ee670f16a196ad62"),
    (3, "e549c9fea48d8c870cb7a6364f3fd4779009995426c16af1cd9b709a4e6d9a1f"),
    (4, "4ae962603119048d8443ad0732cec47719b2072f233338eae626be190273cfb8"),
])
def test_signs_the_documents_vectors(channels, digest):
    out = sv.sign(formula(67, 517, channels), bytes(range(32)), bytes(range(0xa0, 0xa8)),
                  bytes(range(0xb0, 0xc0)), 1700000000, b"Lumisign signed v1")
    assert hashlib.sha256(out.tobytes()).hexdigest() == digest
    pk = bytes(nacl.signing.SigningKey(bytes(range(32))).verify_key)
    checked = sv.verify(out, [], {bytes(range(0xa0, 0xa8)): (pk, "")})
    assert checked["verdict"] == "authentic"
    assert checked["message"] == b"Lumisign signed v1"
